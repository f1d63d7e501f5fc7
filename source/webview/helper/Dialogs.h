/*
 * The alert and confirm dialogs of the pages: each is handed to the plug-in to show and
 * stays open until the plug-in answers it or its view ends.
 */
#pragma once

#include "webview/helper/Views.h"

void initDialogs (void);

/* Hands the dialogs `webView` opens (the view's own or one of its pop-ups) to the plug-in. */
void watchDialogs (WebKitWebView* webView, View* view);

void handleDialogAnswer (gint64 viewId, JsonObject* request);
void closeDialogsOf (gint64 viewId);
