#pragma once

// Scripts sent to the page, and the log line each one's outcome gets. The public calls
// (executeJavaScript, runWebViewScript, ...) are declared in WebViewHost.h.

#include "webview/client/WebViewHandle.h"
#include "webview/client/WebViewTypes.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace overdeck::webview
{
/** How executeJavaScript and evaluateJavaScript log what they run. */
WebViewScriptLog executedScriptLog();
WebViewScriptLog evaluatedScriptLog();

/** Sends a script; its outcome is logged as asked. */
void sendScript (WebView& view, const juce::String& script, WebViewScriptLog log);

/** Logs the outcome of an earlier script (an "evalResult" from the helper). */
void completeScript (WebView& view, const juce::var& evalResult);

/** Logs every waiting script as failed: the helper is gone. */
void failPendingScripts (WebView& view);
} // namespace overdeck::webview
