#pragma once

#include "editor/EmbeddedScripts.h"
#include "editor/PageInjections.h"
#include "editor/PageMessages.h"
#include "webview/client/HelperProcess.h"
#include "webview/client/WebViewHost.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace webviewtest
{
juce::File fixtureDirectory();
juce::String fixtureFileUrl (const juce::String& name);

/** Runs the JUCE message loop until the condition holds or the time-out passes. */
bool runUntil (const std::function<bool()>& condition, int timeoutMs = 30000);
void runFor (int milliseconds);

/** The whole X screen (ImageMagick's import), written to `file` and read back; an empty
    image when it could not be taken. */
juce::Image takeScreenshot (const juce::File& file);

/** Standard error of this process and its helpers goes to a file (see main); tests
        read the log lines written after a mark. */
struct Log
{
    static void install();
    static void dumpToOriginalStderr();
    static juce::int64 mark();
    static juce::String since (juce::int64 mark);
    static int count (const juce::String& text, juce::int64 mark);
    static bool waitFor (const juce::String& text, juce::int64 mark, int timeoutMs = 30000);
};

/** Loopback HTTP server for the fixture folder; remembers the User-Agent headers. */
class HttpServer
{
public:
    HttpServer();
    ~HttpServer();

    int getPort() const { return port; }
    juce::String url (const juce::String& name) const;
    juce::StringArray userAgents() const;

private:
    void serve (juce::StreamingSocket& connection);

    juce::StreamingSocket listener;
    int port = 0;
    std::thread thread;
    std::atomic<bool> stopping { false };
    mutable std::mutex mutex;
    juce::StringArray agents;
};

/** What the registered callbacks received, in order. */
struct Delivery
{
    juce::String messageName;
    juce::String text; // text messages
    juce::String port; // raw MIDI
    std::vector<unsigned char> bytes; // raw MIDI
    int count = -1; // raw MIDI
    void* userData = nullptr;
};

std::vector<Delivery>& deliveries();
int countDeliveries (const juce::String& messageName, void* userData = nullptr);

/** Registers every callback (the recorders) for the web view. */
void registerRecorders (WebViewHandle webView, void* userData);

/** Evaluates a JavaScript expression through executeJavaScript and returns
        JSON.stringify of its value, read back from the result log line; "<error>" when
        the script failed, "<timeout>" when no answer came. */
juce::String query (WebViewHandle webView, const juce::String& expression);

/** Posts to a message handler from the page. */
void post (WebViewHandle webView, const juce::String& handler, const juce::String& argument);

/** Returns once every message the page posted before it has been handled (a sentinel
        scale message, which it removes from the deliveries, comes back). */
void flush (WebViewHandle webView, void* userData);

/** Broken helpers for the failure tests, in a folder of their own that goes away with
        the object. Each is a shell script unless said otherwise. */
class StandInHelpers
{
public:
    StandInHelpers();
    ~StandInHelpers();

    juce::File missing() const;
    /** The real helper's bytes without execute permission. */
    juce::File notExecutable() const;
    /** The real helper, at another path. */
    juce::File copyOfTheRealHelper() const;
    /** Executable, but no program the system can run. */
    juce::File notAProgram() const;
    /** Prints what the loader prints when WebKitGTK's library is missing, exits with 127. */
    juce::File missingLibrary() const;
    /** Prints about 100 KB, then the loader's message, and exits. */
    juce::File talkative() const;
    /** Never answers. */
    juce::File silent() const;
    /** Prints a line, then creates printedMarker() and never answers. */
    juce::File printsThenWaits() const;
    juce::File printedMarker() const;
    /** Answers its create request, but first posts a page message naming the web view
        created just before its own (another helper's); posts one naming its own once the
        next request has arrived. */
    juce::File reportsForAnotherView() const;
    /** Answers its create request; once an eval request has arrived, writes messageCount
        page messages ("<index> <200 zeros>") without reading meanwhile, then reads the next
        line and posts "took <its length in bytes>". */
    juce::File floodsBeforeReading (int messageCount) const;
    /** Answers its create request; once the next request has arrived, closes its connection
        and exits with status 7 when leaveMarker() exists. */
    juce::File leavesWhenTold() const;
    juce::File leaveMarker() const;

    static constexpr const char* loaderMessage =
        "overdeck-webview-helper: error while loading shared libraries: libwebkit2gtk-4.1.so.0: "
        "cannot open shared object file: No such file or directory";

private:
    juce::File script (const juce::String& name, const juce::String& body) const;
    juce::File folder;
};

/** The real helper started with startHelper and driven over its socket by the test itself:
        requests are written as given, reports read back one line at a time. What it prints
        goes to this process's standard error. Kills and reaps the helper when destroyed,
        when it is a child of this process. */
class RawHelper
{
public:
    explicit RawHelper (const overdeck::webview::StartedHelper& started, bool ownsProcess = true);
    ~RawHelper();
    RawHelper (const RawHelper&) = delete;
    RawHelper& operator= (const RawHelper&) = delete;

    pid_t getPid() const { return pid; }

    /** Writes the line and a newline without reading meanwhile; false when the helper took
        none of it for stallMs or the connection failed. */
    bool write (const std::string& line, int stallMs = 20000);

    /** The next report that is a JSON object; undefined at end of file or after timeoutMs. */
    juce::var read (int timeoutMs = 30000);

    /** Reads until a report of that type (and, when given, that "event") arrives; the
        reports before it are appended to skipped when given. Undefined when none came. */
    juce::var readUntil (const juce::String& type, const juce::String& event = {}, std::vector<juce::var>* skipped = nullptr,
                         int timeoutMs = 30000);

    /** A create request for view 1 with one message handler, on a local page. */
    static std::string createRequest (const juce::String& url, const juce::String& handler);

private:
    void passOnOutput();

    pid_t pid = -1;
    int fd = -1;
    int stderrFd = -1;
    bool ownsProcess = true;
    std::string buffer;
};

/** Whether the process has ended: gone, or a zombie its parent has not reaped. */
bool processHasEnded (pid_t pid);

/** Sets an environment variable for the life of the object. */
struct ScopedEnvironment
{
    ScopedEnvironment (const char* name, const char* value);
    ~ScopedEnvironment();
    std::string name, previous;
    bool hadValue = false;
};

/** Process ids below pid whose name starts with prefix (WebKit's processes run below the
        helper, some inside a sandbox process). */
std::vector<int> descendantsNamed (int pid, const juce::String& prefix);

/** Creates a web view and waits until its first page load finished. */
WebViewHandle createLoaded (const juce::String& url, int width = 640, int height = 480);

struct ScopedWebView
{
    explicit ScopedWebView (WebViewHandle h) :
        handle (h) {}
    ~ScopedWebView()
    {
        if (handle != nullptr)
            destroyWebView (handle);
    }
    ScopedWebView (const ScopedWebView&) = delete;
    ScopedWebView& operator= (const ScopedWebView&) = delete;
    WebViewHandle handle;
};
} // namespace webviewtest
