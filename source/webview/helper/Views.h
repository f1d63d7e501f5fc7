/*
 * The web views the plug-in asked for, by id: how one is made, moved onto the plug-in's
 * window and ended.
 */
#pragma once

#include <gtk/gtk.h>
#include <json-glib/json-glib.h>
#include <webkit2/webkit2.h>

/* One web view, named by the id the plug-in gave it in its create request. */
typedef struct
{
    gint64 id;
    WebKitUserContentManager* contentManager;
    WebKitSettings* settings;
    WebKitWebView* webView;
    GtkWidget* plug;
    GPtrArray* userScripts; /* WebKitUserScript*, shared with its pop-ups */
    GPtrArray* popups; /* GtkWindow* of its open pop-ups */
    GCancellable* cancellable; /* its pending script evaluations */
    gboolean loadFailed;
    double embedderScale; /* the last `scale` request's factor, 1 before one */
    WebKitWebView** anchor; /* the anchor of its kind (see WebContexts.h) */
} View;

void initViews (void);
View* findView (gint64 id);
gint64 getViewId (JsonObject* request);

void handleCreate (JsonObject* request);
void handleEmbed (View* view, JsonObject* request);
void handleScale (View* view, JsonObject* request);
/* Ends a view and everything it opened; the page's own process goes with it. */
void destroyView (View* view);
