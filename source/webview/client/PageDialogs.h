#pragma once

// The page's alert and confirm boxes, shown by the client and answered to the helper.

#include "webview/client/WebView.h"

namespace overdeck::webview
{
/** Shows the page's alert or confirm box ("dialog" from the helper) and answers it, if
    the web view still lives then. */
void showPageDialog (WebView& view, const juce::var& dialog, const LiveWebViews& live);

/** Closes the web view's open dialogs without answering them. */
void closePageDialogs (WebView& view);
} // namespace overdeck::webview
