#include "WebViewTestSupport.h"

#include <cstdint>
#include <map>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace juce
{
// JUCE's message pump step on Linux (modal loops are not compiled in).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

// Present only in sanitizer builds.
extern "C" void __sanitizer_set_report_fd (void* fd) __attribute__ ((weak));

namespace webviewtest
{
juce::File fixtureDirectory()
{
    return juce::File (OVERDECK_WEBVIEW_FIXTURE_DIR);
}

juce::String fixtureFileUrl (const juce::String& name)
{
    return "file://" + fixtureDirectory().getChildFile (name).getFullPathName();
}

// The condition is always false, so this pumps messages for the whole time instead of returning
// early.
void runFor (int milliseconds)
{
    runUntil ([]
              { return false; },
              milliseconds);
}

juce::Image takeScreenshot (const juce::File& file)
{
    // Deleting first means a failed or slow capture cannot hand back an image left over from an
    // earlier call.
    file.deleteFile();
    juce::ChildProcess import;
    // Captures the whole root window of the display in DISPLAY; if the tool cannot be started, an
    // empty image is returned.
    if (! import.start (juce::StringArray { "/usr/bin/import", "-window", "root", file.getFullPathName() }))
        return {};
    import.waitForProcessToFinish (20000);
    return juce::ImageFileFormat::loadFrom (file);
}

bool runUntil (const std::function<bool()>& condition, int timeoutMs)
{
    // A fixed deadline in milliseconds, taken once, so time spent inside the condition and in
    // message dispatch counts against the timeout.
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        // The condition is checked before the deadline, so a condition that is already true
        // returns true even with a timeout of zero.
        if (condition())
            return true;

        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return false;

        // Dispatches at most one pending message per pass; when none is pending, a short sleep
        // keeps the loop from spinning.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    }
}

//==============================================================================
namespace
{
// The temporary file that standard error is redirected into; mark and since read it by byte
// offset.
juce::File logFile;
// A duplicate of the process's standard error taken before redirection, or -1 while install has
// not run.
int originalStderr = -1;
} // namespace

void Log::install()
{
    logFile = juce::File::createTempFile ("webview-test-log");
    // O_APPEND makes every write, from any thread or code that writes to standard error, land at
    // the current end of the file.
    const int fd = ::open (logFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    // The duplicate is taken before dup2 replaces descriptor 2, so the real standard error stays
    // reachable for the dump and for sanitizer reports.
    originalStderr = ::dup (STDERR_FILENO);
    ::dup2 (fd, STDERR_FILENO);
    ::close (fd);

    // A sanitizer's report ends the process before the log is dumped: it goes to the real
    // standard error, where ctest shows it.
    if (__sanitizer_set_report_fd != nullptr)
        __sanitizer_set_report_fd (reinterpret_cast<void*> (static_cast<std::intptr_t> (originalStderr)));
}

void Log::dumpToOriginalStderr()
{
    // Without install there is no saved descriptor and no log file, so there is nothing to dump.
    if (originalStderr < 0)
        return;

    const auto text = logFile.loadFileAsString().toStdString();
    [[maybe_unused]] auto written = ::write (originalStderr, text.data(), text.size());
    // The file is removed after the dump; since and count read nothing useful from it afterwards.
    logFile.deleteFile();
}

juce::int64 Log::mark()
{
    // The current size in bytes marks a position; since later returns only what was appended after
    // it.
    return logFile.getSize();
}

juce::String Log::since (juce::int64 mark)
{
    juce::FileInputStream in (logFile);
    if (! in.openedOk())
        return {};

    // Skipping to the mark leaves out earlier output; for example, with a mark of 120, only bytes
    // from offset 120 on are returned.
    in.setPosition (mark);
    return in.readEntireStreamAsString();
}

int Log::count (const juce::String& text, juce::int64 mark)
{
    const auto log = Log::since (mark);
    int found = 0;

    // The search resumes after the end of each match, so matches never overlap: counting "aa" in
    // "aaaa" gives 2, not 3.
    for (int index = log.indexOf (text); index >= 0; index = log.indexOf (index + text.length(), text))
        ++found;

    return found;
}

bool Log::waitFor (const juce::String& text, juce::int64 mark, int timeoutMs)
{
    // The log is reread from the mark on every pass, so text that appears while messages are
    // pumped is seen on the next check.
    return runUntil ([&]
                     { return since (mark).contains (text); },
                     timeoutMs);
}

//==============================================================================
HttpServer::HttpServer()
{
    // Port 0 lets the system choose a free port, which is then read back, so parallel test runs do
    // not collide.
    if (! listener.createListener (0, "127.0.0.1"))
        throw std::runtime_error ("cannot listen on loopback");

    port = listener.getBoundPort();

    // A single thread handles connections one after another, so a slow response, such as the
    // stalled page, holds back every later connection until it ends.
    thread = std::thread ([this]
                          {
            while (! stopping)
            {
                std::unique_ptr<juce::StreamingSocket> connection (listener.waitForNextConnection());
                // stopping is checked again after the wait because closing the listener from the
                // destructor is what wakes this call.
                if (connection == nullptr || stopping)
                    break;

                serve (*connection);
            } });
}

HttpServer::~HttpServer()
{
    // stopping is set before the listener is closed, so the serving thread sees it when its wait
    // returns and leaves the loop instead of serving.
    stopping = true;
    listener.close();
    thread.join();
}

juce::String HttpServer::url (const juce::String& name) const
{
    return "http://127.0.0.1:" + juce::String (port) + "/" + name;
}

juce::StringArray HttpServer::userAgents() const
{
    // The serving thread appends to agents under the same mutex, so a copy is returned rather than
    // a reference.
    std::lock_guard<std::mutex> lock (mutex);
    return agents;
}

void HttpServer::serve (juce::StreamingSocket& connection)
{
    std::string request;
    char buffer[4096];

    // Reads until the blank line that ends the request head, or until 64 KiB have arrived; a
    // request body is never read.
    while (request.find ("\r\n\r\n") == std::string::npos && request.size() < 65536)
    {
        // A client that sends nothing for five seconds, or closes the connection, gets no response
        // at all.
        if (connection.waitUntilReady (true, 5000) <= 0)
            return;

        const int count = connection.read (buffer, sizeof (buffer), false);
        if (count <= 0)
            return;

        request.append (buffer, (size_t) count);
    }

    const auto head = juce::String::fromUTF8 (request.data(), (int) request.size());
    const auto lines = juce::StringArray::fromLines (head);
    // "GET /page.html?x=1 HTTP/1.1" gives "page.html": the text after the first slash, cut at the
    // space and then at the query.
    auto path = lines[0].fromFirstOccurrenceOf ("/", false, false).upToFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf ("?", false, false);

    for (const auto& line : lines)
        if (line.startsWithIgnoreCase ("User-Agent:"))
        {
            std::lock_guard<std::mutex> lock (mutex);
            // Every User-Agent header is kept, in arrival order, so tests can check what the web
            // view sent.
            agents.add (line.fromFirstOccurrenceOf (":", false, false).trim());
        }

    // Declares 100000 bytes of content but sends only the start, then holds the connection open
    // for up to 400 × 25 ms, about ten seconds, or until the server is stopping.
    if (path == "stalled.html")
    {
        // Starts the page, then sends nothing more until the server stops.
        const juce::String partial = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000\r\n\r\n"
                                     "<!DOCTYPE html><html><body><p>partial</p>"
                                     + juce::String::repeatedString (" ", 4096);
        connection.write (partial.toRawUTF8(), (int) partial.getNumBytesAsUTF8());
        for (int i = 0; i < 400 && ! stopping; ++i)
            juce::Thread::sleep (25);
        return;
    }

    // The allowed characters include no slash, so a name can only reach an entry directly inside
    // the fixture directory; anything else, or an empty path, gets a 404 with an empty body.
    const bool safeName = path.isNotEmpty() && path.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-");
    const auto file = fixtureDirectory().getChildFile (path);

    juce::MemoryBlock body;
    juce::String status = "404 Not Found", type = "text/plain";

    if (safeName && file.existsAsFile() && file.loadFileAsData (body))
    {
        status = "200 OK";
        // The content type comes from the extension alone; an unknown extension is served as
        // octet-stream.
        type = path.endsWith (".html")   ? "text/html; charset=utf-8"
               : path.endsWith (".js")   ? "text/javascript"
               : path.endsWith (".json") ? "application/json"
                                         : "application/octet-stream";
    }

    // Connection: close tells the client that each connection carries one response, matching the
    // serving loop, which handles one request per connection.
    const auto header = "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: "
                        + juce::String ((int) body.getSize()) + "\r\nConnection: close\r\n\r\n";
    connection.write (header.toRawUTF8(), (int) header.getNumBytesAsUTF8());
    if (body.getSize() > 0)
        connection.write (body.getData(), (int) body.getSize());
}

//==============================================================================
std::vector<Delivery>& deliveries()
{
    // A function-local static, so the list exists on first use and is shared by every recorder and
    // every test in the process.
    static std::vector<Delivery> all;
    return all;
}

int countDeliveries (const juce::String& messageName, void* userData)
{
    int count = 0;
    for (const auto& delivery : deliveries())
        if (delivery.messageName == messageName && (userData == nullptr || delivery.userData == userData))
            ++count;
    return count;
}

namespace
{
// Each message name gives a distinct instantiation, so one function pointer per callback type
// records its own name without any captured state.
template <const char* name>
void recordText (const char* utf8, void* userData)
{
    Delivery delivery;
    delivery.messageName = name;
    delivery.text = juce::String::fromUTF8 (utf8);
    delivery.userData = userData;
    deliveries().push_back (delivery);
}

void recordMidi (const char* port, const unsigned char* bytes, int count, void* userData)
{
    Delivery delivery;
    delivery.messageName = "midiOutput";
    delivery.port = juce::String::fromUTF8 (port);
    // Copies the bytes, because the pointer passed to the callback is not kept after the call
    // returns.
    delivery.bytes.assign (bytes, bytes + count);
    delivery.count = count;
    delivery.userData = userData;
    deliveries().push_back (delivery);
}

// Template arguments of type const char* need arrays with static storage, which these constants
// provide; their text is what ends up in messageName.
constexpr char scaleChanged[] = "scaleChanged";
constexpr char chordChanged[] = "chordChanged";
constexpr char midiOutputsChanged[] = "midiOutputsChanged";
constexpr char nextChordSettingsChanged[] = "nextChordSettingsChanged";
constexpr char tablatureChanged[] = "tablatureChanged";
constexpr char availableChordsChanged[] = "availableChordsChanged";
constexpr char availableScalesChanged[] = "availableScalesChanged";
constexpr char availablePivotModulationsChanged[] = "availablePivotModulationsChanged";
constexpr char sketchpadNodesChanged[] = "sketchpadNodesChanged";
constexpr char sketchpadNodeSelected[] = "sketchpadNodeSelected";
constexpr char allNotesOff[] = "allNotesOff";
constexpr char playSettingsChanged[] = "playSettingsChanged";
constexpr char exportMidi[] = "exportMidi";
constexpr char openExportFolder[] = "openExportFolder";
} // namespace

void registerRecorders (WebViewHandle webView, void* userData)
{
    // Every callback gets the same userData, so deliveries from several web views can be told
    // apart by that pointer.
    setMidiOutputCallback (webView, recordMidi, userData);
    setScaleChangedCallback (webView, recordText<scaleChanged>, userData);
    setChordChangedCallback (webView, recordText<chordChanged>, userData);
    setMidiOutputsChangedCallback (webView, recordText<midiOutputsChanged>, userData);
    setAvailableChordsChangedCallback (webView, recordText<availableChordsChanged>, userData);
    setAvailableScalesChangedCallback (webView, recordText<availableScalesChanged>, userData);
    setAvailablePivotModulationsChangedCallback (webView, recordText<availablePivotModulationsChanged>, userData);
    setNextChordSettingsChangedCallback (webView, recordText<nextChordSettingsChanged>, userData);
    setTablatureChangedCallback (webView, recordText<tablatureChanged>, userData);
    setSketchpadNodesChangedCallback (webView, recordText<sketchpadNodesChanged>, userData);
    setSketchpadNodeSelectedCallback (webView, recordText<sketchpadNodeSelected>, userData);
    setAllNotesOffCallback (webView, recordText<allNotesOff>, userData);
    setPlaySettingsChangedCallback (webView, recordText<playSettingsChanged>, userData);
    setExportMidiCallback (webView, recordText<exportMidi>, userData);
    setOpenExportFolderCallback (webView, recordText<openExportFolder>, userData);
}

//==============================================================================
juce::String query (WebViewHandle webView, const juce::String& expression)
{
    static int counter = 0;
    // A tag that is new on every call keeps a result left in the log by an earlier query from
    // matching this one.
    const auto tag = "Q" + juce::String (++counter) + ":";
    const auto mark = Log::mark();

    // The expression is wrapped in a function and stringified, so the tag and a single JSON value
    // arrive in the log together.
    const auto script = "'" + tag + "' + JSON.stringify((function () { return (" + expression + "); })())";
    executeJavaScript (webView, script.toRawUTF8());

    const juce::String resultPrefix = "[WebViewWrapper] JavaScript result: " + tag;
    juce::String answer = "<timeout>";

    runUntil ([&]
              {
            const auto log = Log::since (mark);
            const int start = log.indexOf (resultPrefix);

            if (start >= 0)
            {
                // The answer is the rest of that log line after the tag, so a value whose JSON
                // runs past the end of the line is cut there.
                answer = log.substring (start + resultPrefix.length()).upToFirstOccurrenceOf ("\n", false, false);
                return true;
            }

            // Any JavaScript error logged after the mark ends the wait with "<error>", even one
            // that comes from another script.
            if (log.contains ("[WebViewWrapper] JavaScript error: "))
            {
                answer = "<error>";
                return true;
            }

            return false; });

    // Stays "<timeout>" when neither a result nor an error appears before runUntil gives up.
    return answer;
}

void post (WebViewHandle webView, const juce::String& handler, const juce::String& argument)
{
    // The argument is inserted as JavaScript source, so strings have to arrive already quoted, as
    // flush does with its sentinel.
    evaluateJavaScript (webView, ("window.webkit.messageHandlers." + handler + ".postMessage(" + argument + ")").toRawUTF8());
}

void flush (WebViewHandle webView, void* userData)
{
    static int counter = 0;
    // The sentinel is numbered per call so one flush never mistakes the sentinel of an earlier
    // call for its own.
    const auto sentinel = "sentinel-" + juce::String (++counter);
    post (webView, "scaleChanged", "'" + sentinel + "'");

    // Pumps messages until this web view's sentinel is recorded, which gives messages posted
    // before it the same chance to be delivered.
    const bool arrived = runUntil ([&]
                                   {
            for (const auto& delivery : deliveries())
                if (delivery.text == sentinel && delivery.userData == userData)
                    return true;
            return false; });

    if (! arrived)
        ADD_FAILURE() << "sentinel message never arrived";

    auto& all = deliveries();
    // Every sentinel is removed, whatever its userData, so later counts and searches never see
    // one.
    all.erase (std::remove_if (all.begin(), all.end(), [&] (const Delivery& d)
                               { return d.text == sentinel; }),
               all.end());
}

std::vector<int> descendantsNamed (int pid, const juce::String& prefix)
{
    std::map<int, std::vector<int>> children;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        // The parent id is read from the fields after the last closing parenthesis, because the
        // command name in between may itself contain spaces or parentheses.
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
        // Only numeric directories are processes; the second field after the name is the parent
        // id, following the one-letter state.
        if (entry.getFile().getFileName().containsOnly ("0123456789") && afterName.isNotEmpty())
            children[juce::StringArray::fromTokens (afterName, " ", "")[1].getIntValue()].push_back (entry.getFile().getFileName().getIntValue());
    }

    // A stack-based walk over the parent-to-children map; the starting process itself is never in
    // the result, only its descendants at any depth.
    std::vector<int> found, queue { (int) pid };
    while (! queue.empty())
    {
        const auto parent = queue.back();
        queue.pop_back();
        for (const auto child : children[parent])
        {
            queue.push_back (child);
            const auto name = juce::File ("/proc/" + juce::String (child) + "/comm").loadFileAsString().trim();
            // Names are read from comm, and a descendant whose name does not match is still walked
            // so its own children are found.
            if (name.startsWith (prefix))
                found.push_back (child);
        }
    }
    return found;
}

WebViewHandle createLoaded (const juce::String& url, int width, int height)
{
    // A null handle from creation is passed straight back, with no failure recorded.
    auto* webView = createWebView (width, height, url.toRawUTF8());
    if (webView == nullptr)
        return nullptr;

    // A page that does not finish loading is recorded as a test failure, but the handle is still
    // returned so the caller can destroy it.
    if (! runUntil ([webView]
                    { return isInLoadedWebViews (webView); }))
        ADD_FAILURE() << "page did not finish loading: " << url;

    return webView;
}

StandInHelpers::StandInHelpers() :
    folder (juce::File::createTempFile ("stand-in-helpers"))
{
    folder.createDirectory();
}

StandInHelpers::~StandInHelpers()
{
    folder.deleteRecursively();
}

juce::File StandInHelpers::script (const juce::String& name, const juce::String& body) const
{
    const auto file = folder.getChildFile (name);
    // An existing script is kept as it is, so a second call with the same name returns the first
    // body even when the body differs.
    if (! file.existsAsFile())
    {
        file.replaceWithText ("#!/bin/sh\n" + body + "\n", false, false, "\n");
        file.setExecutePermission (true);
    }
    return file;
}

juce::File StandInHelpers::missing() const
{
    // The parent directory "gone" is never created, so this path can never exist.
    return folder.getChildFile ("gone/overdeck-webview-helper");
}

juce::File StandInHelpers::notExecutable() const
{
    // A copy of the real helper with execute permission cleared, so only the permission, not the
    // content, differs from the real one.
    const auto file = folder.getChildFile ("no-permission/overdeck-webview-helper");
    file.getParentDirectory().createDirectory();
    juce::File (OVERDECK_WEBVIEW_HELPER_PATH).copyFileTo (file);
    file.setExecutePermission (false);
    return file;
}

juce::File StandInHelpers::copyOfTheRealHelper() const
{
    const auto file = folder.getChildFile ("copy/overdeck-webview-helper");
    file.getParentDirectory().createDirectory();
    juce::File (OVERDECK_WEBVIEW_HELPER_PATH).copyFileTo (file);
    file.setExecutePermission (true);
    return file;
}

juce::File StandInHelpers::notAProgram() const
{
    const auto file = folder.getChildFile ("not-a-program");
    // The file is marked executable but holds text with no interpreter line and no executable
    // format.
    file.replaceWithText ("\x01\x02 this is no program");
    file.setExecutePermission (true);
    return file;
}

juce::File StandInHelpers::missingLibrary() const
{
    // Prints loaderMessage to standard error and exits with 127, the status a shell uses for a
    // command it could not run.
    return script ("missing-library", "echo '" + juce::String (loaderMessage) + "' >&2\nexit 127");
}

juce::File StandInHelpers::talkative() const
{
    // Writes 2000 lines to standard error before the same loader message and exit status, so the
    // message arrives only after a large amount of other output.
    return script ("talkative", "i=0\nwhile [ $i -lt 2000 ]; do echo \"line $i of what a talkative helper prints\" >&2; i=$((i+1)); done\n"
                                "echo '"
                                    + juce::String (loaderMessage) + "' >&2\nexit 127");
}

juce::File StandInHelpers::silent() const
{
    // exec replaces the shell, so the sleeping process keeps the helper's process id and prints
    // nothing for a minute.
    return script ("silent", "exec sleep 60");
}

juce::File StandInHelpers::printsThenWaits() const
{
    // The marker file is touched only after the line has been printed, so a test that sees the
    // marker knows the output was already written.
    return script ("prints-then-waits", "echo 'starting up' >&2\ntouch '" + printedMarker().getFullPathName() + "'\nexec sleep 60");
}

juce::File StandInHelpers::reportsForAnotherView() const
{
    // Uses the protocol on descriptor 3: it takes the view id from the create request, first sends
    // a message for view id − 1, then reports ready, and only after a second request sends a
    // message for its own view.
    return script ("reports-for-another-view",
                   "read -r request <&3\n"
                   "id=$(printf '%s' \"$request\" | sed -n 's/^{\"type\":\"create\",\"view\":\\([0-9]*\\).*/\\1/p')\n"
                   "message='{\"type\":\"message\",\"view\":%s,\"name\":\"chordChanged\",\"kind\":\"text\",\"body\":\"%s\"}\\n'\n"
                   "printf \"$message\" $((id - 1)) 'from another helper' >&3\n"
                   "printf '{\"type\":\"ready\",\"view\":%s,\"plug\":0}\\n' \"$id\" >&3\n"
                   "read -r request <&3\n"
                   "printf \"$message\" \"$id\" 'its own' >&3\n"
                   "exec sleep 60");
}

namespace
{
// Reads the create request and answers it with its view's window.
const juce::String answersItsCreateRequest = "read -r request <&3\n"
                                             "id=$(printf '%s' \"$request\" | sed -n 's/^{\"type\":\"create\",\"view\":\\([0-9]*\\).*/\\1/p')\n"
                                             "printf '{\"type\":\"ready\",\"view\":%s,\"plug\":0}\\n' \"$id\" >&3\n";
} // namespace

// Skips requests until an eval request, then sends messageCount messages padded with 200 zeros
// each without reading, then reads one line and reports its byte count through "took N".
juce::File StandInHelpers::floodsBeforeReading (int messageCount) const
{
    const juce::String flood = "while read -r request <&3; do case \"$request\" in *'\"type\":\"eval\"'*) break ;; esac; done\n"
                               "pad=$(printf '%0200d' 0)\n"
                               "i=0\n"
                               "while [ $i -lt COUNT ]; do\n"
                               "  printf '{\"type\":\"message\",\"view\":%s,\"name\":\"chordChanged\",\"kind\":\"text\",\"body\":\"%s %s\"}\\n' \"$id\" \"$i\" \"$pad\" >&3\n"
                               "  i=$((i+1))\n"
                               "done\n"
                               "size=$(head -n 1 <&3 | wc -c)\n"
                               "printf '{\"type\":\"message\",\"view\":%s,\"name\":\"chordChanged\",\"kind\":\"text\",\"body\":\"took %s\"}\\n' \"$id\" \"$size\" >&3\n"
                               "exec sleep 60";
    // The count is part of the name because script keeps the first body for a name; different
    // counts need different files.
    return script ("floods-before-reading-" + juce::String (messageCount),
                   answersItsCreateRequest + flood.replace ("COUNT", juce::String (messageCount)));
}

// After its create request and one more request, it closes descriptor 3, waits for the leave
// marker to exist, then exits with status 7.
juce::File StandInHelpers::leavesWhenTold() const
{
    const juce::String leave = "read -r request <&3\n"
                               "exec 3>&-\n"
                               "while [ ! -e 'MARKER' ]; do sleep 0.01; done\n"
                               "exit 7";
    return script ("leaves-when-told", answersItsCreateRequest + leave.replace ("MARKER", leaveMarker().getFullPathName()));
}

juce::File StandInHelpers::leaveMarker() const
{
    return folder.getChildFile ("leave");
}

juce::File StandInHelpers::printedMarker() const
{
    return folder.getChildFile ("printed");
}

//==============================================================================
RawHelper::RawHelper (const overdeck::webview::StartedHelper& started, bool owns) :
    pid (started.pid), fd (started.fd), stderrFd (started.stderrFd), ownsProcess (owns)
{
}

// Closes the socket first, then kills and reaps an owned process, and drains its standard error
// only after that.
RawHelper::~RawHelper()
{
    if (fd >= 0)
        ::close (fd);

    // Only a helper this object owns is killed; otherwise the process is left running.
    if (ownsProcess && pid > 0)
    {
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
    }

    if (stderrFd >= 0)
    {
        passOnOutput();
        ::close (stderrFd);
    }
}

void RawHelper::passOnOutput()
{
    char chunk[4096];
    for (;;)
    {
        // Reads until read returns zero or an error; each chunk read is copied to this process's
        // standard error, which install may have redirected to the log.
        const auto count = ::read (stderrFd, chunk, sizeof (chunk));
        if (count <= 0)
            return;
        [[maybe_unused]] auto written = ::write (STDERR_FILENO, chunk, (size_t) count);
    }
}

// Appends the newline that ends a protocol line. stallMs bounds each wait, not the whole call: if
// neither descriptor becomes ready within it, false is returned.
bool RawHelper::write (const std::string& line, int stallMs)
{
    const auto data = line + "\n";
    size_t done = 0;

    while (done < data.size())
    {
        pollfd fds[] = { { fd, POLLOUT, 0 }, { stderrFd, POLLIN, 0 } };
        // Also waiting on the helper's standard error keeps that pipe drained while the socket is
        // full.
        const int ready = poll (fds, stderrFd >= 0 ? 2 : 1, stallMs);
        if (ready <= 0)
            return false;

        if (stderrFd >= 0 && fds[1].revents != 0)
            passOnOutput();

        if (fds[0].revents == 0)
            continue;

        // MSG_NOSIGNAL turns a write to a closed socket into an error instead of SIGPIPE; a
        // partial send advances done and the loop sends the rest.
        const auto written = ::send (fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (written <= 0)
            return false;
        done += (size_t) written;
    }

    return true;
}

juce::var RawHelper::read (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        // Complete lines are taken from the front of the buffer; a line that does not parse to an
        // object is dropped, and any bytes after the returned line wait for the next call.
        for (auto newline = buffer.find ('\n'); newline != std::string::npos; newline = buffer.find ('\n'))
        {
            const auto line = buffer.substr (0, newline);
            buffer.erase (0, newline + 1);
            auto report = juce::JSON::parse (juce::String::fromUTF8 (line.data(), (int) line.size()));
            if (report.isObject())
                return report;
        }

        const auto remaining = deadline - juce::Time::getMillisecondCounterHiRes();
        if (remaining <= 0)
            return {};

        pollfd fds[] = { { fd, POLLIN, 0 }, { stderrFd, POLLIN, 0 } };
        // One is added to the truncated remaining time so a fraction such as 0.4 ms becomes a 1 ms
        // poll rather than a zero-timeout busy check.
        if (poll (fds, stderrFd >= 0 ? 2 : 1, (int) remaining + 1) <= 0)
            continue;

        if (stderrFd >= 0 && fds[1].revents != 0)
            passOnOutput();

        if (fds[0].revents == 0)
            continue;

        char chunk[65536];
        const auto count = ::recv (fd, chunk, sizeof (chunk), MSG_DONTWAIT);
        if (count < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // A closed socket or a failed receive returns a void var, the same as a timeout.
        if (count <= 0)
            return {};
        buffer.append (chunk, (size_t) count);
    }
}

// timeoutMs covers the whole search; reports of other types or events are collected in skipped, in
// order, when it is not null.
juce::var RawHelper::readUntil (const juce::String& type, const juce::String& event, std::vector<juce::var>* skipped, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        const auto remaining = deadline - juce::Time::getMillisecondCounterHiRes();
        if (remaining <= 0)
            return {};

        const auto report = read ((int) remaining + 1);
        if (! report.isObject())
            return {};

        // An empty event matches a report of the right type whatever its event.
        if (report["type"].toString() == type && (event.isEmpty() || report["event"].toString() == event))
            return report;

        if (skipped != nullptr)
            skipped->push_back (report);
    }
}

std::string RawHelper::createRequest (const juce::String& url, const juce::String& handler)
{
    // The object is owned by the var it is wrapped in below, which frees it.
    auto* request = new juce::DynamicObject();
    request->setProperty ("type", "create");
    request->setProperty ("view", 1);
    request->setProperty ("width", 640);
    request->setProperty ("height", 480);
    request->setProperty ("url", url);
    request->setProperty ("ephemeral", true);
    request->setProperty ("allowFileAccess", true);
    request->setProperty ("handlers", juce::Array<juce::var> { handler });
    // true writes the JSON on one line, which the newline-delimited protocol needs.
    return juce::JSON::toString (juce::var (request), true).toStdString();
}

bool processHasEnded (pid_t pid)
{
    const auto stat = juce::File ("/proc/" + juce::String ((int) pid) + "/stat").loadFileAsString();
    // A missing stat file, for a reaped or unknown process, or a zombie state counts as ended.
    return stat.isEmpty() || stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
}

ScopedEnvironment::ScopedEnvironment (const char* n, const char* value) :
    name (n)
{
    // The earlier value is copied because the pointer from getenv is not kept valid across later
    // setenv calls.
    if (const char* old = getenv (n))
    {
        hadValue = true;
        previous = old;
    }
    setenv (n, value, 1);
}

ScopedEnvironment::~ScopedEnvironment()
{
    // Restores the earlier value, or removes the variable if it was unset before construction.
    if (hadValue)
        setenv (name.c_str(), previous.c_str(), 1);
    else
        unsetenv (name.c_str());
}
} // namespace webviewtest
