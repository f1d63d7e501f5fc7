#pragma once

// Owns every web view of this process: the live table, the loaded set, the setup each new
// page gets, why the last creation failed, and what each helper's reports do to its
// views. The free functions of WebViewHost.h are its face. Message thread only, except
// the live table (see LiveWebViews).

#include "webview/client/HelperProcess.h"
#include "webview/client/WebView.h"

#include <memory>
#include <set>

namespace overdeck::webview
{
class WebViews
{
public:
    /** The one instance, made on first use and kept until the process ends. */
    static WebViews& instance();

    LiveWebViews& live() { return liveViews; }

    void setHelperExecutable (const juce::File& file) { helperExecutable = file; }
    juce::File getHelperExecutable() const { return helperExecutable != juce::File() ? helperExecutable : defaultHelperExecutable(); }

    void setPageSetup (WebViewPageSetup setup) { pageSetup = std::move (setup); }
    void setReadyTimeout (int milliseconds) { readyTimeoutMs = juce::jmax (1, milliseconds); }
    int getReadyTimeout() const { return readyTimeoutMs; }
    const WebViewFailure& getLastCreationFailure() const { return lastCreationFailure; }

    /** Everything creation does before the helper's answer: the checks, the process and
            the create request. nullptr, with the reason in getLastCreationFailure, when no
            helper could be started. */
    WebView* launch (int width, int height, const char* urlUtf8);

    /** createWebView's wait for the helper's window; everything the helper reports
            meanwhile is handled in order. Returns the ready view, or nullptr (freed, with
            the reason in getLastCreationFailure). */
    WebView* waitUntilReady (WebView* view);

    /** beginWebView: the helper's window arrives through the message loop; a helper that
            does not report it within the ready time-out is ended. */
    void expectReadyLater (WebView& view);

    /** Removes the view everywhere, ends it in its helper and frees it. */
    void free (WebView* view);

    bool isLoaded (const WebView* view) const { return view != nullptr && loaded.count (view) != 0; }
    void markLoaded (const WebView* view) { loaded.insert (view); }

private:
    WebViews() = default;

    void sendCreate (WebView& view, int width, int height, const juce::String& url, bool isLocalFile);
    void watchHelper (const std::shared_ptr<SharedHelper>& helper);
    void onHelperReadable (juce::uint64 helperSerial);
    void processLines (juce::uint64 helperSerial);
    void handleReport (WebView& view, const juce::var& report);
    void handleNavigation (WebView& view, const juce::var& report);
    void deliverPageMessage (WebView& view, const juce::var& report);
    void onHelperEnded (const std::shared_ptr<SharedHelper>& helper, bool waitHere = false);
    void reportHelperEnd (SharedHelper& helper, const HelperExit& exit);
    void announceReady (const WebView& view) const;
    void giveUpOnHelper (WebView& view);

    LiveWebViews liveViews;
    std::set<const WebView*> loaded; // every web view whose main-frame load finished once
    juce::File helperExecutable; // none: the default one
    WebViewPageSetup pageSetup;
    WebViewFailure lastCreationFailure;
    int readyTimeoutMs = 15000;
};
} // namespace overdeck::webview
