// The web view's life: creating it (helper, connection, the request that builds it),
// what the helper reports about it, embedding, load state and destruction. Page messages,
// scripts and dialogs are handed to their own parts.

#include "webview/client/WebViewHost.h"

#include "common/UntrustedText.h"
#include "webview/client/HelperProcess.h"
#include "webview/client/WebViewInternals.h"
#include "webview/client/WebViewLog.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include <poll.h>
#include <unistd.h>

using namespace overdeck::webview;

namespace
{
constexpr const char* userAgent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 "
                                  "(KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 VeltranePlugin/1.0";

int readyTimeoutMs = 15000;

// The helper's exit status when it cannot open the X display (PROTOCOL.md).
constexpr int noDisplayExitCode = 3;

// How long a helper whose connection ended is given to finish exiting and writing.
constexpr int exitGraceMs = 300;

WebViewFailure lastCreationFailure;

void failStart (WebView& view, WebViewFailureKind kind);
void announceReady (const WebView& view);

//==============================================================================
// Process-wide state. The loaded set is used on the message thread only; the live
// table is also read by threads that post scripts.

std::set<const WebView*> loadedWebViews;

std::mutex liveMutex;
std::unordered_map<juce::uint64, WebView*> liveBySerial;
std::unordered_map<const WebView*, juce::uint64> liveByPointer;
juce::uint64 lastSerial = 0;

//==============================================================================
// What the helper reports

void handleNavigation (WebView& view, const juce::var& message)
{
    const auto event = message["event"].toString();

    if (event == "started")
        logLine ("[WebViewWrapper] didStartProvisionalNavigation");
    else if (event == "committed")
        logLine ("[WebViewWrapper] didCommitNavigation");
    else if (event == "failed")
        logLine (((bool) message["provisional"] ? "[WebViewWrapper] didFailProvisionalNavigation: "
                                                : "[WebViewWrapper] didFailNavigation: ")
                 + message["error"].toString());
    else if (event == "finished")
    {
        logLine ("[WebViewWrapper] didFinishNavigation - page loaded successfully!");
        loadedWebViews.insert (&view);
        runLoadedPageScripts (view);
    }
}

void handleLine (WebView& view, const std::string& line)
{
    juce::String text;
    if (! UntrustedText::readUtf8 (line.data(), line.size(), text))
        return;

    const auto message = UntrustedText::parseJson (text);
    if (! UntrustedText::isJsonObject (message))
        return;

    const auto type = message["type"].toString();

    if (type == "message")
        deliverPageMessage (view, message);
    else if (type == "evalResult")
        completeScript (view, message);
    else if (type == "state")
    {
        view.loading = (bool) message["loading"];
        // WebKit reports an empty URL where there is none.
        view.url = message["uri"].toString();
        view.hasUrl = view.url.isNotEmpty();
    }
    else if (type == "nav")
        handleNavigation (view, message);
    else if (type == "log")
        logLine (message["text"].toString());
    else if (type == "ready" || type == "embedded")
    {
        view.plugWindowId = (unsigned long) (juce::int64) message["plug"];
        if (type == "embedded")
            logLine ("[WebViewWrapper] Web view embedded");
        if (! std::exchange (view.ready, true) && view.startedWithoutWaiting)
            announceReady (view);
    }
    else if (type == "dialog")
        showPageDialog (view, message);
}

/** Handles queued lines one at a time; a callback may destroy the web view. */
void processLines (juce::uint64 serial)
{
    for (;;)
    {
        auto* view = findLive (serial);
        std::string line;
        if (view == nullptr || ! view->connection.takeLine (line))
            return;

        handleLine (*view, line);
    }
}

/** Reaps a helper whose connection ended and keeps how it ended and what it wrote last. */
void noteHelperEnded (WebView& view, WebViewFailureKind kind)
{
    const auto ended = waitForHelperExit (view.pid, exitGraceMs);
    if (ended.reaped)
        view.pid = -1;

    view.output.drain (ended.reaped ? 50 : exitGraceMs);

    view.failure.kind = kind;
    view.failure.helperPath = view.helperPath;
    view.failure.helperOutput = view.output.text();
    view.failure.exitCode = ended.exitCode;
    view.failure.signal = ended.signal;

    logLine ("[WebViewWrapper] Web view helper ended: exit code " + juce::String (ended.exitCode)
             + ", signal " + juce::String (ended.signal));
}

void onHelperDisconnected (WebView& view)
{
    logLine ("[WebViewWrapper] Web view helper exited");

    if (! view.ready && view.startedWithoutWaiting)
    {
        failStart (view, WebViewFailureKind::exitedAtStart);
        return;
    }

    view.connection.close();
    failPendingScripts (view);
    view.loading = false;

    if (view.ready)
        noteHelperEnded (view, WebViewFailureKind::exitedLater);
}

void onHelperReadable (juce::uint64 serial)
{
    auto* view = findLive (serial);
    if (view == nullptr)
        return;

    const bool open = view->connection.read();
    processLines (serial);

    if (! open)
        if (auto* stillThere = findLive (serial))
            onHelperDisconnected (*stillThere);
}

/** The event loop may call a watcher once more after its view is gone (it collects every
    ready callback before calling the first, and an earlier one may end the view), so the
    watchers find their view by serial. */
void watchHelper (WebView& view)
{
    const auto serial = view.serial;
    view.connection.watch ([serial]
                           { onHelperReadable (serial); });
    view.output.watch ([serial]
                       {
        if (auto* live = findLive (serial))
            live->output.read(); });
}

//==============================================================================
WebView* makeLive (StartedHelper helper)
{
    auto* view = new WebView();
    view->pid = helper.pid;
    view->connection.open (helper.fd);
    view->output.open (helper.stderrFd);

    std::lock_guard<std::mutex> lock (liveMutex);
    view->serial = ++lastSerial;
    liveBySerial[view->serial] = view;
    liveByPointer[view] = view->serial;
    return view;
}

void freeWebView (WebView* view)
{
    {
        std::lock_guard<std::mutex> lock (liveMutex);
        liveBySerial.erase (view->serial);
        liveByPointer.erase (view);
    }

    forgetPageMessageCallbacks (view);
    loadedWebViews.erase (view);
    closePageDialogs (*view);

    view->connection.close();
    view->output.close();
    endHelperProcess (view->pid);
    delete view;
}

/** The request that builds the web view: its size and address, the user agent,
        website data, the scripts every page gets before its own, and the handlers of
        the page messages installed at creation. */
void sendCreate (WebView& view, int width, int height, const juce::String& url, bool isLocalFile)
{
    const auto script = [] (bool topFrameOnly, const char* name)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("topFrameOnly", topFrameOnly);
        entry->setProperty ("source", getInjectedScript (name));
        return juce::var (entry);
    };

    const juce::Array<juce::var> scripts { script (true, "plugin-mode"), script (false, "midi-shim") };

    view.connection.send ("create", { { "width", width },
                                      { "height", height },
                                      { "url", url },
                                      { "userAgent", userAgent },
                                      { "ephemeral", isLocalFile },
                                      { "allowFileAccess", isLocalFile },
                                      { "dataDir", websiteDataFolder() },
                                      { "cacheDir", websiteCacheFolder() },
                                      { "scripts", scripts },
                                      { "handlers", pageMessageHandlersAtCreation() } });
}
} // namespace

//==============================================================================
namespace overdeck::webview
{
WebView* findLive (juce::uint64 serial)
{
    std::lock_guard<std::mutex> lock (liveMutex);
    const auto found = liveBySerial.find (serial);
    return found != liveBySerial.end() ? found->second : nullptr;
}

juce::uint64 serialOf (const WebView* view)
{
    std::lock_guard<std::mutex> lock (liveMutex);
    const auto found = liveByPointer.find (view);
    return found != liveByPointer.end() ? found->second : 0;
}

bool isLive (const WebView* view)
{
    return view != nullptr && serialOf (view) != 0;
}
} // namespace overdeck::webview

//==============================================================================
namespace
{
/** Everything creation does before the helper's answer: the checks, the process and the
        create request. Returns nullptr, with the reason in lastCreationFailure, when no
        helper could be started. */
WebView* launchWebView (int width, int height, const char* urlUtf8)
{
    const auto url = urlUtf8 != nullptr ? juce::String::fromUTF8 (urlUtf8) : juce::String();
    logLine ("[WebViewWrapper] createWebView called: " + juce::String (width) + "x" + juce::String (height)
             + ", url=" + (urlUtf8 != nullptr ? url : juce::String ("(null)")));

    const bool isLocalFile = urlUtf8 != nullptr && std::strncmp (urlUtf8, "file://", 7) == 0;

    if (isLocalFile)
    {
        logLine ("[WebViewWrapper] Using non-persistent data store for local file mode");
        // Only file-to-file access: the local app reads its scripts and data from beside
        // it. Universal access (reading any site) stays off.
        logLine ("[WebViewWrapper] Enabled allowFileAccessFromFileURLs");
    }
    else
    {
        logLine ("[WebViewWrapper] Using persistent data store for login persistence");
    }

    lastCreationFailure = {};
    const auto executable = getWebViewHelperExecutable();

    const auto fail = [&executable] (WebViewFailureKind kind, const juce::String& systemError = {})
    {
        lastCreationFailure = {};
        lastCreationFailure.kind = kind;
        lastCreationFailure.helperPath = executable.getFullPathName();
        lastCreationFailure.systemError = systemError;
        return nullptr;
    };

    if (! executable.existsAsFile())
    {
        logLine ("[WebViewWrapper] Web view helper not found: " + executable.getFullPathName());
        return fail (WebViewFailureKind::helperMissing);
    }

    if (access (executable.getFullPathName().toRawUTF8(), X_OK) != 0)
    {
        logLine ("[WebViewWrapper] Web view helper is not executable: " + executable.getFullPathName());
        return fail (WebViewFailureKind::helperNotExecutable, std::strerror (errno));
    }

    const auto helper = startHelper (executable);
    if (helper.pid < 0)
        return fail (WebViewFailureKind::cannotStart, helper.error);

    auto* view = makeLive (helper);
    view->helperPath = executable.getFullPathName();
    sendCreate (*view, width, height, url, isLocalFile);

    if (isLocalFile)
    {
        auto folder = url.upToLastOccurrenceOf ("/", false, false).upToLastOccurrenceOf ("/", false, false);
        logLine ("[WebViewWrapper] Loading local file: " + url);
        logLine ("[WebViewWrapper] Granting read access to: " + folder);
    }

    return view;
}

void announceReady (const WebView& view)
{
    logLine ("[WebViewWrapper] WebView created: " + juce::String::toHexString ((juce::pointer_sized_int) &view)
             + " (helper pid " + juce::String ((int) view.pid) + ", window 0x"
             + juce::String::toHexString ((juce::int64) view.plugWindowId) + ")");
}

/** The helper of a web view started by beginWebView ended, or was given up, before it
        reported its window. */
void failStart (WebView& view, WebViewFailureKind kind)
{
    view.connection.close();
    failPendingScripts (view);
    view.loading = false;

    if (kind == WebViewFailureKind::noAnswer)
    {
        logLine ("[WebViewWrapper] The web view helper did not answer within " + juce::String (readyTimeoutMs) + " ms");
        if (view.pid > 0)
            kill (view.pid, SIGKILL);
        noteHelperEnded (view, kind);
        // It was ended here: how it ended says nothing.
        view.failure.exitCode = -1;
        view.failure.signal = 0;
        return;
    }

    noteHelperEnded (view, kind);
    if (view.failure.exitCode == noDisplayExitCode)
        view.failure.kind = WebViewFailureKind::noDisplay;
    logLine ("[WebViewWrapper] The web view helper did not start");
}
} // namespace

WebViewHandle createWebView (int width, int height, const char* urlUtf8)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* view = launchWebView (width, height, urlUtf8);
    if (view == nullptr)
        return nullptr;

    // Wait for the helper's window; everything it reports meanwhile is handled in order,
    // and what it writes to standard error is kept.
    const auto serial = view->serial;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + readyTimeoutMs;

    while (! view->ready && view->connection.isOpen())
    {
        const auto remaining = deadline - juce::Time::getMillisecondCounterHiRes();
        if (remaining <= 0)
            break;

        pollfd fds[] = { { view->connection.getFd(), POLLIN, 0 }, { view->output.getFd(), POLLIN, 0 } };
        if (poll (fds, view->output.getFd() >= 0 ? 2 : 1, (int) std::ceil (remaining)) <= 0)
            continue;

        if (fds[1].revents != 0)
            view->output.read();

        if (fds[0].revents == 0)
            continue;

        const bool open = view->connection.read();
        processLines (serial);

        if (! open)
        {
            view->connection.close();
            failPendingScripts (*view);
        }
    }

    if (! view->ready || ! view->connection.isOpen())
    {
        if (! view->connection.isOpen())
        {
            noteHelperEnded (*view, WebViewFailureKind::exitedAtStart);
            if (view->failure.exitCode == noDisplayExitCode)
                view->failure.kind = WebViewFailureKind::noDisplay;
            logLine ("[WebViewWrapper] The web view helper did not start");
        }
        else
        {
            logLine ("[WebViewWrapper] The web view helper did not answer within " + juce::String (readyTimeoutMs) + " ms");
            view->output.read();
            view->failure.kind = WebViewFailureKind::noAnswer;
            view->failure.helperPath = view->helperPath;
            view->failure.helperOutput = view->output.text();
        }

        lastCreationFailure = view->failure;
        freeWebView (view);
        return nullptr;
    }

    watchHelper (*view);

    // Lines that arrived together with the ready report.
    if (view->connection.hasLines())
        juce::MessageManager::callAsync ([serial]
                                         { processLines (serial); });

    announceReady (*view);
    return view;
}

namespace
{
/** Gives up on the helper of a web view started without waiting. Owned by the view, so
    nothing is left pending once the view is gone; the check itself runs from the message
    queue, outside the timer's own callback, because ending the helper may end the view. */
class ReadyTimeout final : public juce::Timer
{
public:
    explicit ReadyTimeout (juce::uint64 serialIn) :
        serial (serialIn) {}

    void timerCallback() override
    {
        stopTimer();
        juce::MessageManager::callAsync ([s = serial]
                                         {
            if (auto* late = findLive (s); late != nullptr && ! late->ready && late->connection.isOpen())
                failStart (*late, WebViewFailureKind::noAnswer); });
    }

private:
    juce::uint64 serial;
};
} // namespace

WebViewHandle beginWebView (int width, int height, const char* urlUtf8)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* view = launchWebView (width, height, urlUtf8);
    if (view == nullptr)
        return nullptr;

    view->startedWithoutWaiting = true;

    // A helper that ends at once may already have refused the create request.
    if (! view->connection.isOpen())
    {
        failStart (*view, WebViewFailureKind::exitedAtStart);
        return view;
    }

    watchHelper (*view);

    view->readyTimeout = std::make_unique<ReadyTimeout> (view->serial);
    view->readyTimeout->startTimer (readyTimeoutMs);

    return view;
}

bool isWebViewReady (WebViewHandle view)
{
    return isLive (view) && view->ready;
}

WebViewFailure getLastWebViewCreationFailure()
{
    return lastCreationFailure;
}

WebViewFailure getWebViewFailure (WebViewHandle view)
{
    if (! isLive (view))
        return {};

    // A request that could not be written closes the connection before the helper's end
    // is reported (a helper that dies at once can beat the first requests): find out now
    // how it ended.
    if (view->failure.kind == WebViewFailureKind::none && ! view->connection.isOpen() && view->pid > 0)
    {
        if (view->ready)
            noteHelperEnded (*view, WebViewFailureKind::exitedLater);
        else
            failStart (*view, WebViewFailureKind::exitedAtStart);
    }

    return view->failure;
}

void setWebViewReadyTimeout (int milliseconds)
{
    readyTimeoutMs = juce::jmax (1, milliseconds);
}

int getWebViewHelperProcessId (WebViewHandle view)
{
    return isLive (view) && view->connection.isOpen() ? (int) view->pid : -1;
}

void destroyWebView (WebViewHandle view)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (isLive (view))
        freeWebView (view);
}

bool attachWebViewToWindow (WebViewHandle view, unsigned long socketWindowId)
{
    if (! isLive (view) || socketWindowId == 0)
        return false;

    return view->connection.send ("embed", { { "socket", (juce::int64) socketWindowId } });
}

unsigned long getWebViewPlugWindowId (WebViewHandle view)
{
    return isLive (view) ? view->plugWindowId : 0;
}

bool isWebViewHelperRunning (WebViewHandle view)
{
    return isLive (view) && view->connection.isOpen();
}

bool isInLoadedWebViews (WebViewHandle view)
{
    return view != nullptr && loadedWebViews.count (view) != 0;
}

bool isWebViewLoaded (WebViewHandle view)
{
    if (! isLive (view))
        return false;

    if (loadedWebViews.count (view) != 0)
        return true;

    if (! view->loading && view->hasUrl)
    {
        logLine ("[WebViewWrapper] isWebViewLoaded: detected via native isLoading=NO (URL: " + view->url + ")");
        loadedWebViews.insert (view);
        return true;
    }

    return false;
}

bool isWebViewLoading (WebViewHandle view)
{
    return isLive (view) && view->loading;
}

juce::String getWebViewUrl (WebViewHandle view)
{
    return isLive (view) ? view->url : juce::String();
}
