#pragma once

// The plug-in's web view. The web views of this process run in one helper process
// (overdeck-webview-helper: WebKitGTK views, each in a GtkPlug) that shows the web app and
// is embedded into the editor through XEmbed. A helper whose last web view ended stays
// running for a while (setWebViewHelperWarmTime), so that the next one opens without
// waiting for WebKitGTK to start. Everything here must be called on the JUCE
// message thread, except executeJavaScript and evaluateJavaScript, which may be called
// from any thread and then reach the web view in call order through the message thread.
//
// Log lines go to standard error with the prefix "[WebViewWrapper] ".
//
// This host knows no page: what a page gets when its web view is built (user agent,
// document-start scripts, message handlers, scripts after each load) is the caller's
// WebViewPageSetup, and the page's messages reach the callbacks the caller registers by
// name.
//
// The client is split by concern, each part using only those below it: HelperProcess
// (the helper process), HelperConnection (the socket and its framing; the protocol is in
// source/webview/PROTOCOL.md), SharedHelper (one helper for many web views), WebView (one
// web view and the live table), ScriptInjection (scripts sent to the page and their
// outcome), PageDialogs (the page's alert and confirm boxes), WebViews (the state of all
// web views and what the helpers report), and this file's functions, its face.

#include <juce_core/juce_core.h>

#include "webview/client/JavaScriptLiteral.h"
#include "webview/client/WebViewHandle.h"
#include "webview/client/WebViewTypes.h"

//==============================================================================
// Helper location

/** Where the helper executable is looked for. By default it is the file
    "overdeck-webview-helper" beside the binary that contains the plug-in. */
void setWebViewHelperExecutable (const juce::File& helperExecutable);
juce::File getWebViewHelperExecutable();

//==============================================================================
// Failures

/** Why the last createWebView on this thread returned nullptr (kind none after one that
    succeeded). */
WebViewFailure getLastWebViewCreationFailure();

/** Why the web view stopped (its helper or its page ended): kind none while it runs. */
WebViewFailure getWebViewFailure (WebViewHandle webView);

/** How long a helper without web views stays running for the next one (two minutes by
    default; 0 ends it with its last web view). */
void setWebViewHelperWarmTime (int milliseconds);

/** How long createWebView waits for the helper's window (15 s by default). A helper that
    does not answer in time is ended, with every web view it served. */
void setWebViewReadyTimeout (int milliseconds);

/** The helper's process id, -1 when it is gone. */
int getWebViewHelperProcessId (WebViewHandle webView);

//==============================================================================
// Creation and embedding

/** What every web view built from now on gets (see WebViewPageSetup); none by default. */
void setWebViewPageSetup (WebViewPageSetup setup);

/** Starts a helper (or uses the running one), builds the web view with the page setup's
    document-start scripts, message handlers and user agent, and website data, and starts
    loading the address. Waits (up to
    the ready time-out) until the helper reports its window; returns nullptr when the
    helper cannot be started, ends, has no display or does not answer, and
    getLastWebViewCreationFailure then says which. The caller owns the handle and must
    pass it to destroyWebView. */
WebViewHandle createWebView (int width, int height, const char* urlUtf8);

/** Like createWebView, but returns as soon as the helper is started, without waiting for
    it. The helper's window arrives later through the message loop (isWebViewReady); a
    helper that ends, has no display or does not answer within the ready time-out before
    that leaves isWebViewHelperRunning false and getWebViewFailure saying why. Returns
    nullptr only when no helper could be started (getLastWebViewCreationFailure). */
WebViewHandle beginWebView (int width, int height, const char* urlUtf8);

/** Whether the handle names a web view that exists (not yet destroyed). */
bool isWebViewLive (WebViewHandle webView);

/** Whether the helper has reported the web view's window. */
bool isWebViewReady (WebViewHandle webView);

/** Forgets the web view with its message callbacks (so no late page message reaches
    them) and in the loaded set, ends it in its helper and frees the handle.
    The helper itself ends with its last web view once the warm time has passed. */
void destroyWebView (WebViewHandle webView);

/** Embeds the web view into an XEmbed socket window, typically the host window of a
    default-constructed juce::XEmbedComponent:
        xembed.getHostWindowID() -> attachWebViewToWindow (webView, that id).
    The web view then follows the socket's size. Returns false when the helper is gone. */
bool attachWebViewToWindow (WebViewHandle webView, unsigned long socketWindowId);

/** Tells the web view how many pixels its embedder draws for one of its own units (a
    host's or the desktop's scale factor, 1 for none). The page is zoomed to match, so
    that it lays out at the embedder's size in CSS pixels and draws its text at full
    resolution. Factors outside 0.25 to 8 are ignored. Returns false when the helper is
    gone. */
bool setWebViewScale (WebViewHandle webView, double factor);

/** X11 window id of the helper's current GtkPlug (0 when unknown). */
unsigned long getWebViewPlugWindowId (WebViewHandle webView);

/** Whether the helper process is still connected and the web view's page running
    (false once getWebViewFailure has a reason). */
bool isWebViewHelperRunning (WebViewHandle webView);

//==============================================================================
// Load state, for the editor timer

/** Whether the web view is in the loaded set (a main-frame load finished at least once,
    or isWebViewLoaded detected it). */
bool isInLoadedWebViews (WebViewHandle webView);

/** The timer's load test: true when the web view is in the loaded set; otherwise, when
    the web view is not loading and has a URL, logs
    "[WebViewWrapper] isWebViewLoaded: detected via native isLoading=NO (URL: ...)", adds
    it to the loaded set and returns true; otherwise false. */
bool isWebViewLoaded (WebViewHandle webView);

/** WebKit's is-loading state as last reported by the helper. */
bool isWebViewLoading (WebViewHandle webView);

/** The web view's current URL as last reported by the helper; empty when it has none. */
juce::String getWebViewUrl (WebViewHandle webView);

//==============================================================================
// Running scripts

/** Logs the script, runs it, and logs "JavaScript result: ..." or "JavaScript error: ...".
    Does nothing when either argument is null. */
void executeJavaScript (WebViewHandle webView, const char* scriptUtf8);

/** Runs the script and logs only a failure ("evaluateJavaScript error: ..."). */
void evaluateJavaScript (WebViewHandle webView, const char* scriptUtf8);

/** Runs the script and logs its outcome as asked. Message thread only. */
void runWebViewScript (WebViewHandle webView, const juce::String& script, const WebViewScriptLog& log);

//==============================================================================
// The page's messages

/** Registers the callback for the messages the page posts under that name; registering
    again replaces it. Only a handler the page has (from the page setup, or added with
    addWebViewMessageHandler) can post. Message thread only. */
void setWebViewMessageCallback (WebViewHandle webView, const juce::String& name, WebViewMessageCallback callback);

/** Installs window.webkit.messageHandlers.<name> in the live page, once per web view;
    another call for the same name only logs "<name> handler already registered". */
void addWebViewMessageHandler (WebViewHandle webView, const juce::String& name);
