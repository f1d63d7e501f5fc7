#pragma once

// Scripts sent to the page and the log line each one's result gets. The public calls
// (executeJavaScript, the restores, ...) are declared in WebViewHost.h.

#include "webview/client/WebViewHandle.h"

#include <juce_core/juce_core.h>

#include <map>

namespace overdeck::webview
{
enum class CompletionKind
{
    execute,
    evaluate,
    inject,
    userAgentProbe,
    midiTypeProbe,
    forceMidiEnable
};

/** What a script's result is logged as. */
struct Completion
{
    CompletionKind kind;
    juce::String operation; // inject: its name
};

/** The scripts of one web view that wait for their result. */
struct PendingScripts
{
    int nextId = 1;
    std::map<int, Completion> byId;
};

/** Sends a script; its result is logged as the completion says. */
void sendScript (WebView& view, const juce::String& script, Completion completion);

/** Logs the result of an earlier script (an "evalResult" from the helper). */
void completeScript (WebView& view, const juce::var& evalResult);

/** Logs every waiting script as failed: the helper is gone. */
void failPendingScripts (WebView& view);

/** Logs logText and sends the embedded script of that name, logged as "operation". */
void injectScript (WebViewHandle view, const char* scriptName, const char* operation, const char* logText);

/** The scripts run once a page has finished loading: two probes for the log and the
        script that lets the page use Web MIDI. */
void runLoadedPageScripts (WebView& view);
} // namespace overdeck::webview
