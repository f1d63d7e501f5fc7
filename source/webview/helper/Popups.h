/*
 * The pop-up windows a page opens (sign-in pages). They live in the helper only and end
 * with the view that opened them.
 */
#pragma once

#include "webview/helper/Views.h"

/* Opens the pop-ups `webView` asks for (the view's own or one of its pop-ups). */
void watchPopups (WebKitWebView* webView, View* view);

void closePopupsOf (View* view);
