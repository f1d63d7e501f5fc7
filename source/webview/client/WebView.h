#pragma once

// One web view as the client keeps it, and the table of live web views. A handle may
// outlive its web view, and scripts may be posted from other threads, so every call that
// takes a handle checks it against the live table first. Not for use outside the client.

#include "webview/client/HelperConnection.h"
#include "webview/client/SharedHelper.h"
#include "webview/client/WebViewTypes.h"
#include "webview/protocol/MessageTypes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

namespace overdeck::webview
{
/** The scripts of one web view that wait for their outcome. */
struct PendingScripts
{
    int nextId = 1;
    std::map<int, WebViewScriptLog> byId;
};
} // namespace overdeck::webview

struct WebView
{
    juce::uint64 serial = 0; // also its id in the helper's requests and reports
    std::shared_ptr<overdeck::webview::SharedHelper> helper;
    bool ready = false;
    bool startedWithoutWaiting = false; // beginWebView: the answer comes through the event loop
    std::unique_ptr<juce::Timer> readyTimeout; // beginWebView: gives up on a silent helper
    WebViewFailure failure;

    unsigned long plugWindowId = 0;
    bool loading = true;
    bool hasUrl = false;
    juce::String url;

    overdeck::webview::PendingScripts scripts;
    std::vector<juce::Component::SafePointer<juce::AlertWindow>> dialogs;

    /** The page's messages, by name, and the handlers installed after creation. */
    std::map<juce::String, WebViewMessageCallback> messageCallbacks;
    std::set<juce::String> addedHandlers;

    /** Sends a request about this web view to its helper: {"type", "view": serial,
            fields...}. False when the helper is gone. */
    bool request (HelperMessageType type, std::vector<overdeck::webview::HelperConnection::Field> fields = {});
};

namespace overdeck::webview
{
/** The web views that exist, by serial and by address. Any thread may look a view up;
    only the message thread adds and removes them, and uses what it finds. */
class LiveWebViews
{
public:
    /** A new web view served by the helper, with the next serial. */
    WebView* add (std::shared_ptr<SharedHelper> helper);
    void remove (const WebView* view);

    WebView* find (juce::uint64 serial) const;
    /** Its serial while it lives, 0 after. */
    juce::uint64 serialOf (const WebView* view) const;
    bool contains (const WebView* view) const { return view != nullptr && serialOf (view) != 0; }

private:
    mutable std::mutex mutex;
    std::unordered_map<juce::uint64, WebView*> bySerial;
    std::unordered_map<const WebView*, juce::uint64> byPointer;
    juce::uint64 lastSerial = 0;
};
} // namespace overdeck::webview
