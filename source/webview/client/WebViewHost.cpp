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

// How long createWebView, which waits anyway, gives a helper whose connection ended to
// finish exiting and writing.
constexpr int exitGraceMs = 300;

WebViewFailure lastCreationFailure;

void giveUpOnHelper (WebView& view);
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

void handleMessage (WebView& view, const juce::var& message)
{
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
    else if (type == "pageEnded" && view.failure.kind == WebViewFailureKind::none)
    {
        logLine ("[WebViewWrapper] The page's web process " + message["reason"].toString());
        failPendingScripts (view);
        view.loading = false;
        view.failure.kind = WebViewFailureKind::pageEnded;
        view.failure.helperPath = view.helper->path;
        view.failure.systemError = message["reason"].toString();
    }
}

/** Hands the helper's queued lines, one at a time, to the views they name; a callback may
    destroy any view, or end the helper. A line may only name a view of its own helper. */
void processLines (juce::uint64 helperSerial)
{
    for (;;)
    {
        auto helper = findHelper (helperSerial);
        std::string line;
        if (helper == nullptr || ! helper->connection.takeLine (line))
            return;

        juce::String text;
        if (! UntrustedText::readUtf8 (line.data(), line.size(), text))
            continue;

        const auto message = UntrustedText::parseJson (text);
        if (! UntrustedText::isJsonObject (message))
            continue;

        if (! message.hasProperty ("view"))
        {
            if (message["type"].toString() == "log")
                logLine (message["text"].toString());
            continue;
        }

        const auto viewSerial = (juce::uint64) (juce::int64) message["view"];
        if (auto* view = findLive (viewSerial); view != nullptr && view->helper == helper)
            handleMessage (*view, message);
    }
}

/** The view stops: its waiting scripts fail, and it says why. */
void failView (WebView& view, const SharedHelper& helper, WebViewFailureKind kind, const HelperExit& exit)
{
    failPendingScripts (view);
    view.loading = false;
    view.readyTimeout.reset();

    auto& failure = view.failure;
    failure.kind = kind;
    failure.helperPath = helper.path;
    failure.helperOutput = helper.output.text();
    failure.exitCode = exit.exitCode;
    failure.signal = exit.signal;
}

/** Tells each view of a helper whose connection ended how it ended, with the last of what
    it wrote. */
void reportHelperEnd (SharedHelper& helper, const HelperExit& exit)
{
    helper.exitPending = false;
    helper.exit = exit;
    helper.output.read();

    logLine ("[WebViewWrapper] Web view helper ended: exit code " + juce::String (exit.exitCode)
             + ", signal " + juce::String (exit.signal));

    for (const auto serial : std::vector<juce::uint64> (helper.views))
    {
        auto* view = findLive (serial);
        if (view == nullptr || view->failure.kind != WebViewFailureKind::none)
            continue;

        auto kind = view->ready ? WebViewFailureKind::exitedLater : WebViewFailureKind::exitedAtStart;
        if (! view->ready && exit.exitCode == noDisplayExitCode)
            kind = WebViewFailureKind::noDisplay;
        failView (*view, helper, kind, exit);

        if (! view->ready)
            logLine ("[WebViewWrapper] The web view helper did not start");
    }

    helper.output.close();
}

/** The helper's connection ended: no new view joins it. Its views learn how it ended once
    it is reaped, which happens whenever it leaves (the reaper kills it after a second).
    waitHere: for a caller that waits for the helper anyway (createWebView), waits up to
    exitGraceMs for it to leave and reports at once. */
void onHelperEnded (const std::shared_ptr<SharedHelper>& helper, bool waitHere = false)
{
    if (helper->ended)
        return;

    helper->ended = true;
    retireHelper (*helper);
    helper->connection.close();
    logLine ("[WebViewWrapper] Web view helper exited");

    const auto exit = waitForHelperExit (helper->pid, waitHere ? exitGraceMs : 0);
    if (exit.reaped || waitHere)
    {
        if (! exit.reaped)
            endHelperProcess (helper->pid);
        helper->pid = -1;
        helper->output.drain (exit.reaped ? 50 : exitGraceMs);
        reportHelperEnd (*helper, exit);
        return;
    }

    helper->exitPending = true;
    endHelperProcess (std::exchange (helper->pid, -1),
                      [weak = std::weak_ptr<SharedHelper> (helper)] (HelperExit reaped)
                      {
                          juce::MessageManager::callAsync ([weak, reaped]
                                                           {
                              if (auto ended = weak.lock())
                                  reportHelperEnd (*ended, reaped); });
                      });
}

void onHelperReadable (juce::uint64 helperSerial)
{
    auto helper = findHelper (helperSerial);
    if (helper == nullptr)
        return;

    const bool open = helper->connection.read();
    processLines (helperSerial);

    if (! open)
        onHelperEnded (helper);
}

/** The event loop may call a watcher once more after its helper is gone (it collects every
    ready callback before calling the first, and an earlier one may end the helper), so the
    watchers find their helper again instead of holding on to it. The output is read until
    the helper's end has been reported, after it left the table of running helpers. */
void watchHelper (const std::shared_ptr<SharedHelper>& helper)
{
    const auto serial = helper->serial;
    helper->connection.watch ([serial]
                              { onHelperReadable (serial); });
    helper->output.watch ([weak = std::weak_ptr<SharedHelper> (helper)]
                          {
        if (auto live = weak.lock())
            live->output.read(); });
}

//==============================================================================
WebView* makeLive (std::shared_ptr<SharedHelper> helper)
{
    auto* view = new WebView();
    view->helper = std::move (helper);

    std::lock_guard<std::mutex> lock (liveMutex);
    view->serial = ++lastSerial;
    liveBySerial[view->serial] = view;
    liveByPointer[view] = view->serial;
    view->helper->views.push_back (view->serial);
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

    if (view->helper->connection.isOpen())
        view->helper->connection.send ("destroy", { { "view", (juce::int64) view->serial } });

    releaseHelper (*view->helper, view->serial);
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

    sendRequest (view, "create", {
                                     { "width", width },
                                     { "height", height },
                                     { "url", url },
                                     { "userAgent", userAgent },
                                     { "ephemeral", isLocalFile },
                                     { "allowFileAccess", isLocalFile },
                                     { "dataDir", websiteDataFolder() },
                                     { "cacheDir", websiteCacheFolder() },
                                     { "scripts", scripts },
                                     { "handlers", pageMessageHandlersAtCreation() },
                                 });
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

bool sendRequest (WebView& view, const char* type, std::vector<HelperConnection::Field> fields)
{
    fields.insert (fields.begin(), { "view", (juce::int64) view.serial });
    return view.helper->connection.send (type, fields);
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

    bool startedNow = false;
    juce::String error;
    auto helper = acquireHelper (executable, startedNow, error);
    if (helper == nullptr)
        return fail (WebViewFailureKind::cannotStart, error);

    if (startedNow)
        watchHelper (helper);
    else
        logLine ("[WebViewWrapper] Using the running web view helper (pid " + juce::String ((int) helper->pid) + ")");

    auto* view = makeLive (std::move (helper));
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
             + " (helper pid " + juce::String ((int) view.helper->pid) + ", window 0x"
             + juce::String::toHexString ((juce::int64) view.plugWindowId) + ")");
}

/** The helper did not report the web view's window in time: it is ended, and with it
    every view it served. */
void giveUpOnHelper (WebView& view)
{
    logLine ("[WebViewWrapper] The web view helper did not answer within " + juce::String (readyTimeoutMs) + " ms");

    const auto helper = view.helper;
    if (helper->pid > 0)
        kill (helper->pid, SIGKILL);
    onHelperEnded (helper);

    // It was ended here: how it ended says nothing.
    helper->output.read();
    failView (view, *helper, WebViewFailureKind::noAnswer, {});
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
    const auto helper = view->helper;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + readyTimeoutMs;

    while (! view->ready && helper->connection.isOpen())
    {
        const auto remaining = deadline - juce::Time::getMillisecondCounterHiRes();
        if (remaining <= 0)
            break;

        // Requests that wait to be written are written as the helper reads (in read()).
        const short connectionEvents = POLLIN | (helper->connection.hasPendingOutput() ? POLLOUT : 0);
        pollfd fds[] = { { helper->connection.getFd(), connectionEvents, 0 }, { helper->output.getFd(), POLLIN, 0 } };
        if (poll (fds, helper->output.getFd() >= 0 ? 2 : 1, (int) std::ceil (remaining)) <= 0)
            continue;

        if (fds[1].revents != 0)
            helper->output.read();

        if (fds[0].revents == 0)
            continue;

        const bool open = helper->connection.read();
        processLines (helper->serial);

        if (! open)
            onHelperEnded (helper, true);

        // A page message's callback may have ended the view already.
        if (findLive (serial) == nullptr)
        {
            lastCreationFailure = {};
            lastCreationFailure.kind = WebViewFailureKind::exitedAtStart;
            lastCreationFailure.helperPath = helper->path;
            return nullptr;
        }
    }

    if (! view->ready || helper->ended)
    {
        if (! helper->ended)
            giveUpOnHelper (*view);

        lastCreationFailure = view->failure;
        freeWebView (view);
        return nullptr;
    }

    // Lines that arrived together with the ready report.
    if (helper->connection.hasLines())
        juce::MessageManager::callAsync ([helperSerial = helper->serial]
                                         { processLines (helperSerial); });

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
            if (auto* late = findLive (s); late != nullptr && ! late->ready && ! late->helper->ended)
                giveUpOnHelper (*late); });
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

    return view->failure;
}

void setWebViewHelperWarmTime (int milliseconds)
{
    setSharedHelperWarmTime (milliseconds);
}

void setWebViewReadyTimeout (int milliseconds)
{
    readyTimeoutMs = juce::jmax (1, milliseconds);
}

int getWebViewHelperProcessId (WebViewHandle view)
{
    return isLive (view) && view->helper->connection.isOpen() ? (int) view->helper->pid : -1;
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

    return sendRequest (*view, "embed", { { "socket", (juce::int64) socketWindowId } });
}

unsigned long getWebViewPlugWindowId (WebViewHandle view)
{
    return isLive (view) ? view->plugWindowId : 0;
}

bool isWebViewHelperRunning (WebViewHandle view)
{
    if (! isLive (view) || view->failure.kind != WebViewFailureKind::none)
        return false;

    // Until its views know how it ended, a helper whose connection ended still counts.
    return view->helper->connection.isOpen() || view->helper->exitPending;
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
