#include "webview/client/WebViews.h"

#include "common/UntrustedText.h"
#include "webview/client/HelperProcess.h"
#include "webview/client/PageDialogs.h"
#include "webview/client/ScriptInjection.h"
#include "webview/client/WebViewLog.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <utility>

#include <poll.h>
#include <unistd.h>

namespace overdeck::webview
{
namespace
{
// The helper's exit status when it cannot open the X display (PROTOCOL.md).
constexpr int noDisplayExitCode = 3;

// How long createWebView, which waits anyway, gives a helper whose connection ended to
// finish exiting and writing.
constexpr int exitGraceMs = 300;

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

/** Gives up on the helper of a web view started without waiting. Owned by the view, so
    nothing is left pending once the view is gone; the check itself runs from the message
    queue, outside the timer's own callback, because ending the helper may end the view. */
class ReadyTimeout final : public juce::Timer
{
public:
    ReadyTimeout (juce::uint64 serialIn, std::function<void (juce::uint64)> onTimeoutIn) :
        serial (serialIn), onTimeout (std::move (onTimeoutIn)) {}

    void timerCallback() override
    {
        stopTimer();
        juce::MessageManager::callAsync ([s = serial, f = onTimeout]
                                         { f (s); });
    }

private:
    juce::uint64 serial;
    std::function<void (juce::uint64)> onTimeout;
};
} // namespace

WebViews& WebViews::instance()
{
    static WebViews views;
    return views;
}

//==============================================================================
// What the helper reports

void WebViews::handleNavigation (WebView& view, const juce::var& report)
{
    const auto event = report["event"].toString();

    if (event == "started")
        logLine ("[WebViewWrapper] didStartProvisionalNavigation");
    else if (event == "committed")
        logLine ("[WebViewWrapper] didCommitNavigation");
    else if (event == "failed")
        logLine (((bool) report["provisional"] ? "[WebViewWrapper] didFailProvisionalNavigation: "
                                               : "[WebViewWrapper] didFailNavigation: ")
                 + report["error"].toString());
    else if (event == "finished")
    {
        logLine ("[WebViewWrapper] didFinishNavigation - page loaded successfully!");
        loaded.insert (&view);

        for (const auto& script : pageSetup.loadedPageScripts)
            sendScript (view, script.source, script.log);
    }
}

/** Hands a page message to the callback registered for its name. The callback may destroy
    the view, so it is called from a copy. */
void WebViews::deliverPageMessage (WebView& view, const juce::var& report)
{
    const auto name = report["name"].toString();
    const auto found = view.messageCallbacks.find (name);
    if (found == view.messageCallbacks.end() || ! found->second)
        return;

    const auto callback = found->second;
    callback ({ name, report["kind"].toString(), report["body"] });
}

void WebViews::handleReport (WebView& view, const juce::var& report)
{
    switch (helperMessageTypeOf (report["type"].toString().toRawUTF8()))
    {
        case helperMessage_message:
            deliverPageMessage (view, report);
            break;
        case helperMessage_evalResult:
            completeScript (view, report);
            break;
        case helperMessage_state:
            view.loading = (bool) report["loading"];
            // WebKit reports an empty URL where there is none.
            view.url = report["uri"].toString();
            view.hasUrl = view.url.isNotEmpty();
            break;
        case helperMessage_nav:
            handleNavigation (view, report);
            break;
        case helperMessage_log:
            logLine (report["text"].toString());
            break;
        case helperMessage_embedded:
            logLine ("[WebViewWrapper] Web view embedded");
            [[fallthrough]];
        case helperMessage_ready:
            view.plugWindowId = (unsigned long) (juce::int64) report["plug"];
            if (! std::exchange (view.ready, true) && view.startedWithoutWaiting)
                announceReady (view);
            break;
        case helperMessage_dialog:
            showPageDialog (view, report, liveViews);
            break;
        case helperMessage_pageEnded:
            if (view.failure.kind != WebViewFailureKind::none)
                break;
            logLine ("[WebViewWrapper] The page's web process " + report["reason"].toString());
            failPendingScripts (view);
            view.loading = false;
            view.failure.kind = WebViewFailureKind::pageEnded;
            view.failure.helperPath = view.helper->path;
            view.failure.systemError = report["reason"].toString();
            break;
        case helperMessage_create:
        case helperMessage_destroy:
        case helperMessage_eval:
        case helperMessage_addHandler:
        case helperMessage_embed:
        case helperMessage_scale:
        case helperMessage_dialogAnswer:
        case helperMessageTypeCount:
        case helperMessageUnknown:
            break; // requests go the other way; nothing else is a report
    }
}

/** Hands the helper's queued lines, one at a time, to the views they name; a callback may
    destroy any view, or end the helper. A line may only name a view of its own helper. */
void WebViews::processLines (juce::uint64 helperSerial)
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

        const auto report = UntrustedText::parseJson (text);
        if (! UntrustedText::isJsonObject (report))
            continue;

        if (! report.hasProperty ("view"))
        {
            if (helperMessageTypeOf (report["type"].toString().toRawUTF8()) == helperMessage_log)
                logLine (report["text"].toString());
            continue;
        }

        const auto viewSerial = (juce::uint64) (juce::int64) report["view"];
        if (auto* view = liveViews.find (viewSerial); view != nullptr && view->helper == helper)
            handleReport (*view, report);
    }
}

/** Tells each view of a helper whose connection ended how it ended, with the last of what
    it wrote. */
void WebViews::reportHelperEnd (SharedHelper& helper, const HelperExit& exit)
{
    helper.exitPending = false;
    helper.exit = exit;
    helper.output.read();

    logLine ("[WebViewWrapper] Web view helper ended: exit code " + juce::String (exit.exitCode)
             + ", signal " + juce::String (exit.signal));

    for (const auto serial : std::vector<juce::uint64> (helper.views))
    {
        auto* view = liveViews.find (serial);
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
void WebViews::onHelperEnded (const std::shared_ptr<SharedHelper>& helper, bool waitHere)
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
                      [this, weak = std::weak_ptr<SharedHelper> (helper)] (HelperExit reaped)
                      {
                          juce::MessageManager::callAsync ([this, weak, reaped]
                                                           {
                              if (auto ended = weak.lock())
                                  reportHelperEnd (*ended, reaped); });
                      });
}

void WebViews::onHelperReadable (juce::uint64 helperSerial)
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
void WebViews::watchHelper (const std::shared_ptr<SharedHelper>& helper)
{
    const auto serial = helper->serial;
    helper->connection.watch ([this, serial]
                              { onHelperReadable (serial); });
    helper->output.watch ([weak = std::weak_ptr<SharedHelper> (helper)]
                          {
        if (auto live = weak.lock())
            live->output.read(); });
}

//==============================================================================
// Creation

/** The request that builds the web view: its size and address, and the page setup (user
    agent, the scripts every document gets before its own, the handlers installed at
    creation); website data is kept unless the page is a local file. */
void WebViews::sendCreate (WebView& view, int width, int height, const juce::String& url, bool isLocalFile)
{
    juce::Array<juce::var> scripts;
    for (const auto& script : pageSetup.documentStartScripts)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("topFrameOnly", script.topFrameOnly);
        entry->setProperty ("source", script.source);
        scripts.add (juce::var (entry));
    }

    juce::Array<juce::var> handlers;
    for (const auto& name : pageSetup.messageHandlers)
        handlers.add (name);

    view.request (helperMessage_create, {
                                            { "width", width },
                                            { "height", height },
                                            { "url", url },
                                            { "userAgent", pageSetup.userAgent },
                                            { "ephemeral", isLocalFile },
                                            { "allowFileAccess", isLocalFile },
                                            { "dataDir", websiteDataFolder() },
                                            { "cacheDir", websiteCacheFolder() },
                                            { "scripts", scripts },
                                            { "handlers", handlers },
                                        });
}

WebView* WebViews::launch (int width, int height, const char* urlUtf8)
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
    const auto executable = getHelperExecutable();

    const auto fail = [this, &executable] (WebViewFailureKind kind, const juce::String& systemError = {})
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

    auto* view = liveViews.add (std::move (helper));
    sendCreate (*view, width, height, url, isLocalFile);

    if (isLocalFile)
    {
        auto folder = url.upToLastOccurrenceOf ("/", false, false).upToLastOccurrenceOf ("/", false, false);
        logLine ("[WebViewWrapper] Loading local file: " + url);
        logLine ("[WebViewWrapper] Granting read access to: " + folder);
    }

    return view;
}

WebView* WebViews::waitUntilReady (WebView* view)
{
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
        if (liveViews.find (serial) == nullptr)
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
        free (view);
        return nullptr;
    }

    // Lines that arrived together with the ready report.
    if (helper->connection.hasLines())
        juce::MessageManager::callAsync ([this, helperSerial = helper->serial]
                                         { processLines (helperSerial); });

    announceReady (*view);
    return view;
}

void WebViews::expectReadyLater (WebView& view)
{
    view.startedWithoutWaiting = true;
    view.readyTimeout = std::make_unique<ReadyTimeout> (view.serial, [this] (juce::uint64 serial)
                                                        {
        if (auto* late = liveViews.find (serial); late != nullptr && ! late->ready && ! late->helper->ended)
            giveUpOnHelper (*late); });
    view.readyTimeout->startTimer (readyTimeoutMs);
}

void WebViews::announceReady (const WebView& view) const
{
    logLine ("[WebViewWrapper] WebView created: " + juce::String::toHexString ((juce::pointer_sized_int) &view)
             + " (helper pid " + juce::String ((int) view.helper->pid) + ", window 0x"
             + juce::String::toHexString ((juce::int64) view.plugWindowId) + ")");
}

/** The helper did not report the web view's window in time: it is ended, and with it
    every view it served. */
void WebViews::giveUpOnHelper (WebView& view)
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

void WebViews::free (WebView* view)
{
    liveViews.remove (view);
    loaded.erase (view);
    closePageDialogs (*view);

    if (view->helper->connection.isOpen())
        view->helper->connection.send (helperMessage_destroy, { { "view", (juce::int64) view->serial } });

    releaseHelper (*view->helper, view->serial);
    delete view;
}
} // namespace overdeck::webview
