// The free functions of the web view host: each checks its handle against the live table
// and hands the work to WebViews, which owns every web view's state.

#include "webview/client/WebViewHost.h"

#include "webview/client/ScriptInjection.h"
#include "webview/client/WebViewLog.h"
#include "webview/client/WebViews.h"

#include <juce_events/juce_events.h>

using namespace overdeck::webview;

namespace
{
// Every host function reaches its state through this single WebViews instance.
WebViews& views()
{
    return WebViews::instance();
}

// A handle counts as live only while the table maps it to a non-zero serial. A stale or null
// pointer fails here before anything dereferences it.
bool isLive (WebViewHandle view)
{
    return views().live().contains (view);
}

void runScript (WebViewHandle view, const juce::String& script, bool logScript)
{
    if (! isLive (view))
        return;

    // Only executeJavaScript echoes the script itself. Both variants log errors, but only the
    // executed variant logs results.
    if (logScript)
        logLine ("[WebViewWrapper] executeJavaScript: " + script);

    sendScript (*view, script, logScript ? executedScriptLog() : evaluatedScriptLog());
}

void runScriptFromAnyThread (WebViewHandle view, const char* scriptUtf8, bool logScript)
{
    if (view == nullptr || scriptUtf8 == nullptr)
        return;

    auto script = juce::String::fromUTF8 (scriptUtf8);

    // On the message thread the script is sent at once; from any other thread it is posted to the
    // message thread.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        runScript (view, script, logScript);
        return;
    }

    // Posted in call order; a web view destroyed in the meantime is not reached.
    const auto serial = views().live().serialOf (view);
    // A view that is not live at posting time is dropped without queuing anything.
    if (serial == 0)
        return;

    juce::MessageManager::callAsync ([serial, script, logScript]
                                     {
        // Captures the serial rather than the pointer, so an address reused by a newer view is not
        // reached by a script meant for the old one.
        if (auto* live = views().live().find (serial))
            runScript (live, script, logScript); });
}
} // namespace

//==============================================================================
void setWebViewHelperExecutable (const juce::File& helperExecutable)
{
    views().setHelperExecutable (helperExecutable);
}

juce::File getWebViewHelperExecutable()
{
    return views().getHelperExecutable();
}

void setWebViewPageSetup (WebViewPageSetup setup)
{
    views().setPageSetup (std::move (setup));
}

WebViewHandle createWebView (int width, int height, const char* urlUtf8)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* view = views().launch (width, height, urlUtf8);
    // createWebView waits here for readiness and returns what waitUntilReady gives.
    return view != nullptr ? views().waitUntilReady (view) : nullptr;
}

WebViewHandle beginWebView (int width, int height, const char* urlUtf8)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* view = views().launch (width, height, urlUtf8);
    // beginWebView returns at once; the helper's answer arrives later through the event loop.
    if (view != nullptr)
        views().expectReadyLater (*view);
    return view;
}

bool isWebViewLive (WebViewHandle view)
{
    return isLive (view);
}

bool isWebViewReady (WebViewHandle view)
{
    return isLive (view) && view->ready;
}

WebViewFailure getLastWebViewCreationFailure()
{
    return views().getLastCreationFailure();
}

WebViewFailure getWebViewFailure (WebViewHandle view)
{
    return isLive (view) ? view->failure : WebViewFailure();
}

void setWebViewHelperWarmTime (int milliseconds)
{
    setSharedHelperWarmTime (milliseconds);
}

void setWebViewReadyTimeout (int milliseconds)
{
    views().setReadyTimeout (milliseconds);
}

int getWebViewHelperProcessId (WebViewHandle view)
{
    // Gives -1 once the helper's connection is closed, even while the view itself is still live.
    return isLive (view) && view->helper->connection.isOpen() ? (int) view->helper->pid : -1;
}

void destroyWebView (WebViewHandle view)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (isLive (view))
        views().free (view);
}

bool attachWebViewToWindow (WebViewHandle view, unsigned long socketWindowId)
{
    // A zero socket window id is rejected without sending anything.
    if (! isLive (view) || socketWindowId == 0)
        return false;

    return view->request (helperMessage_embed, { { "socket", (juce::int64) socketWindowId } });
}

bool setWebViewScale (WebViewHandle view, double factor)
{
    if (! isLive (view))
        return false;

    return view->request (helperMessage_scale, { { "factor", factor } });
}

unsigned long getWebViewPlugWindowId (WebViewHandle view)
{
    return isLive (view) ? view->plugWindowId : 0;
}

bool isWebViewHelperRunning (WebViewHandle view)
{
    // A view with a recorded failure never counts as running, whatever the state of its
    // connection.
    if (! isLive (view) || view->failure.kind != WebViewFailureKind::none)
        return false;

    // Until its views know how it ended, a helper whose connection ended still counts.
    return view->helper->connection.isOpen() || view->helper->exitPending;
}

//==============================================================================
bool isInLoadedWebViews (WebViewHandle view)
{
    return views().isLoaded (view);
}

bool isWebViewLoaded (WebViewHandle view)
{
    if (! isLive (view))
        return false;

    if (views().isLoaded (view))
        return true;

    // Falls back to the view's loading flag: a finished load with a known URL is recorded as
    // loaded, so later calls succeed through the loaded set.
    if (! view->loading && view->hasUrl)
    {
        logLine ("[WebViewWrapper] isWebViewLoaded: detected via native isLoading=NO (URL: " + view->url + ")");
        views().markLoaded (view);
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

//==============================================================================
void executeJavaScript (WebViewHandle view, const char* scriptUtf8)
{
    runScriptFromAnyThread (view, scriptUtf8, true);
}

void evaluateJavaScript (WebViewHandle view, const char* scriptUtf8)
{
    runScriptFromAnyThread (view, scriptUtf8, false);
}

void runWebViewScript (WebViewHandle view, const juce::String& script, const WebViewScriptLog& log)
{
    // Sends directly with the caller's log settings; unlike execute and evaluate, it is not posted
    // from other threads.
    if (isLive (view))
        sendScript (*view, script, log);
}

//==============================================================================
void setWebViewMessageCallback (WebViewHandle view, const juce::String& name, WebViewMessageCallback callback)
{
    // Replaces any earlier callback with the same name; nothing is sent to the helper.
    if (isLive (view))
        view->messageCallbacks[name] = std::move (callback);
}

void addWebViewMessageHandler (WebViewHandle view, const juce::String& name)
{
    if (! isLive (view))
        return;

    // A name is sent to the helper only the first time it is registered for this view; repeats are
    // logged and dropped.
    if (! view->addedHandlers.insert (name).second)
    {
        logLine ("[WebViewWrapper] " + name + " handler already registered");
        return;
    }

    view->request (helperMessage_addHandler, { { "name", name } });
}
