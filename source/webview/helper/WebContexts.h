/*
 * The web contexts the views share, one per kind: ephemeral, or keeping website data in
 * the plug-in's folders. Every view of one kind shares its context, hence website data.
 *
 * A blank view per context, its anchor, keeps the web process the views share running
 * between views, so that a new view does not wait for one to start. It is made once the
 * first view's page has loaded, sharing that view's process, so that it costs the first
 * page nothing.
 */
#pragma once

#include "webview/helper/Views.h"

/* The context for views of this kind, and where its anchor is kept. */
WebKitWebContext* contextFor (gboolean ephemeral, const char* dataDir, const char* cacheDir, WebKitWebView*** anchor);

/* Makes the anchor of the view's kind, joined to its web process, unless there is one. */
void anchorTo (View* view);
