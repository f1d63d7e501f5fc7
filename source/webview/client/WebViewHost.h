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
// The client is split by concern: HelperProcess (the helper process), HelperConnection
// (the socket and its framing; the protocol is in source/webview/PROTOCOL.md),
// PageMessages (the page's messages and their callbacks), ScriptInjection (scripts sent
// to the page and their results), PageDialogs (the page's alert and confirm boxes), and
// WebViewHost.cpp (the web view's life: create, destroy, attach, load state).

#include <juce_core/juce_core.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include "webview/client/InjectedScripts.h"
#include "webview/client/JavaScriptLiteral.h"
#include "webview/client/PageMessages.h"
#include "webview/client/WebViewHandle.h"

//==============================================================================
// Helper location

/** Where the helper executable is looked for. By default it is the file
    "overdeck-webview-helper" beside the binary that contains the plug-in. */
void setWebViewHelperExecutable (const juce::File& helperExecutable);
juce::File getWebViewHelperExecutable();

//==============================================================================
// Failures

/** What went wrong with a helper, in the host's terms; the editor words it for the user. */
enum class WebViewFailureKind
{
    none,
    helperMissing, // no file at the helper's path
    helperNotExecutable, // a file that may not be executed
    cannotStart, // the connection or the process could not be created
    exitedAtStart, // the helper ended before it reported its window
    noDisplay, // the helper could not open the X display
    noAnswer, // the helper did not report its window in time
    exitedLater, // the helper ended after it had reported its window
    pageEnded // the page's web process ended (the helper runs on)
};

struct WebViewFailure
{
    WebViewFailureKind kind = WebViewFailureKind::none;
    juce::String helperPath;
    /** The last bytes (at most HelperOutput::keptBytes) the helper wrote to its standard
        error, as text: to be shown, never interpreted. */
    juce::String helperOutput;
    int exitCode = -1; // when it exited
    int signal = 0; // when a signal ended it
    juce::String systemError; // cannotStart: the system's reason; pageEnded: how it ended
};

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

/** Starts a helper (or uses the running one), builds the web view with the plug-in's document-start scripts, message
    handlers, user agent and website data, and starts loading the address. Waits (up to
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

/** Whether the helper has reported the web view's window. */
bool isWebViewReady (WebViewHandle webView);

/** Removes every registry entry of the web view (so no late page message reaches its
    callbacks), forgets it in the loaded set, ends it in its helper and frees the handle.
    The helper itself ends with its last web view once the warm time has passed. */
void destroyWebView (WebViewHandle webView);

/** Embeds the web view into an XEmbed socket window, typically the host window of a
    default-constructed juce::XEmbedComponent:
        xembed.getHostWindowID() -> attachWebViewToWindow (webView, that id).
    The web view then follows the socket's size. Returns false when the helper is gone. */
bool attachWebViewToWindow (WebViewHandle webView, unsigned long socketWindowId);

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

/** The port list: portListJsonUtf8 is the JSON array of { "id", "name" } (see
    makeMidiPortListJson); it reaches the page as a string literal. */
void injectMidiPorts (WebViewHandle webView, const char* portListJsonUtf8);

// The watchers of the page's messages (injectScaleWatcher, ...) and the callbacks of
// those messages (setScaleChangedCallback, ...) are declared in PageMessages.h.

/** Restores: the saved JSON text is checked and sent as a string literal that the page
    parses. A text that is not valid JSON is logged and not sent. */
void injectMidiOutputsSettings (WebViewHandle webView, const char* savedJsonUtf8);
void injectNextChordSettings (WebViewHandle webView, const char* savedJsonUtf8);
void injectTablature (WebViewHandle webView, const char* savedJsonUtf8);

/** The version globals script ("__pluginVersion", "__pluginBuild") and the build badge
    script, with their texts as safe literals; run them with executeJavaScript. */
juce::String makeVersionGlobalsScript (const juce::String& version, const juce::String& build);
juce::String makeBuildBadgeScript (const juce::String& badgeText);

/** The port list text for injectMidiPorts: a JSON array without whitespace of
    {"id": identifier, "name": name} per device, in the given order. */
juce::String makeMidiPortListJson (const juce::Array<juce::MidiDeviceInfo>& devices);
