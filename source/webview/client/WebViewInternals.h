#pragma once

// What the parts of the client share about one web view: its state, the table of live
// web views, and the calls one part makes into another. Not for use outside the client.

#include "webview/client/HelperConnection.h"
#include "webview/client/ScriptInjection.h"
#include "webview/client/SharedHelper.h"
#include "webview/client/WebViewHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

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
};

namespace overdeck::webview
{
//==============================================================================
// Live web views (WebViewHost.cpp). A handle may outlive its web view, and scripts
// may be posted from other threads, so calls check the handle against this table.

WebView* findLive (juce::uint64 serial);
juce::uint64 serialOf (const WebView* view);
bool isLive (const WebView* view);

/** Sends a request about the web view to its helper: {"type", "view": serial, fields...}. */
bool sendRequest (WebView& view, const char* type, std::vector<HelperConnection::Field> fields = {});

//==============================================================================
// Page messages (PageMessages.cpp)

/** Names of the messages whose handlers every web view gets when it is built. */
juce::Array<juce::var> pageMessageHandlersAtCreation();

/** Hands a "message" from the helper to its registered callback, when its name and
        body are ones the page may send. The callback may destroy the web view. */
void deliverPageMessage (WebView& view, const juce::var& message);

/** Forgets the web view's callbacks, so that no late message reaches them. */
void forgetPageMessageCallbacks (const WebView* view);

//==============================================================================
// Dialogs (PageDialogs.cpp)

/** Shows the page's alert or confirm box ("dialog" from the helper) and answers it. */
void showPageDialog (WebView& view, const juce::var& dialog);

/** Closes the web view's open dialogs without answering them. */
void closePageDialogs (WebView& view);
} // namespace overdeck::webview
