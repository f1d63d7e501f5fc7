#pragma once

// The values the web view host takes and gives: what a page gets when its web view is
// built, how a script's outcome is logged, a message the page posted, and why a web view
// failed.

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

/** How a script's outcome is logged: a line on success and one on failure, each followed
    by the result (or the error) when asked. An empty line is not written. */
struct WebViewScriptLog
{
    juce::String onSuccess;
    bool withResult = false;
    juce::String onFailure;
    bool withError = false;
};

/** A script the page gets before its own, in every document. */
struct WebViewDocumentStartScript
{
    bool topFrameOnly = true;
    juce::String source;
};

/** A script run after every finished main-frame load, logged as asked. */
struct WebViewLoadedPageScript
{
    juce::String source;
    WebViewScriptLog log;
};

/** What every page gets when its web view is built. */
struct WebViewPageSetup
{
    juce::String userAgent;
    std::vector<WebViewDocumentStartScript> documentStartScripts;
    /** Names of the message handlers installed at creation
            (window.webkit.messageHandlers.<name>); others are added later. */
    juce::StringArray messageHandlers;
    std::vector<WebViewLoadedPageScript> loadedPageScripts;
};

/** A message the page posted to one of its handlers. */
struct WebViewPageMessage
{
    juce::String name;
    /** What the page posted: "text", "object", "array", "none", or "other" (a value that
            has no JSON form). */
    juce::String kind;
    juce::var body; // read from untrusted JSON; void for "none" and "other"
};

/** Called on the message thread; it may destroy the web view. */
using WebViewMessageCallback = std::function<void (const WebViewPageMessage&)>;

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
