#include "webview/helper/WebContexts.h"

static WebKitWebContext* ephemeralContext;
static WebKitWebContext* persistentContext;
static WebKitWebView* ephemeralAnchor;
static WebKitWebView* persistentAnchor;

WebKitWebContext* contextFor (gboolean ephemeral, const char* dataDir, const char* cacheDir, WebKitWebView*** anchor)
{
    if (ephemeral || dataDir == NULL || cacheDir == NULL)
    {
        if (ephemeralContext == NULL)
            ephemeralContext = webkit_web_context_new_ephemeral();
        *anchor = &ephemeralAnchor;
        return ephemeralContext;
    }

    /* The plug-in names the same folders in every request: the first ones stay. */
    if (persistentContext == NULL)
    {
        /* Explicit folders: WebKit would otherwise name them after the program. */
        WebKitWebsiteDataManager* dataManager = webkit_website_data_manager_new ("base-data-directory", dataDir,
                                                                                 "base-cache-directory", cacheDir,
                                                                                 NULL);
        persistentContext = webkit_web_context_new_with_website_data_manager (dataManager);

        gchar* cookies = g_build_filename (dataDir, "cookies.sqlite", NULL);
        g_mkdir_with_parents (dataDir, 0700);
        webkit_cookie_manager_set_persistent_storage (webkit_website_data_manager_get_cookie_manager (dataManager),
                                                      cookies, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        g_free (cookies);
        g_object_unref (dataManager);
    }

    *anchor = &persistentAnchor;
    return persistentContext;
}

static gboolean releaseObject (gpointer object)
{
    g_object_unref (object);
    return G_SOURCE_REMOVE;
}

/* An anchor whose web process ended is replaced after the next view has loaded. */
static void onAnchorProcessTerminated (WebKitWebView* anchor, WebKitWebProcessTerminationReason reason, gpointer data)
{
    (void) reason;
    WebKitWebView** slot = data;
    if (*slot == anchor)
    {
        *slot = NULL;
        /* Not within its own signal: WebKit still uses the view after the handlers ran. */
        g_idle_add (releaseObject, anchor);
    }
}

void anchorTo (View* view)
{
    if (*view->anchor != NULL)
        return;

    WebKitWebView* anchor = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "related-view", view->webView, NULL));
    g_object_ref_sink (anchor);
    g_signal_connect (anchor, "web-process-terminated", G_CALLBACK (onAnchorProcessTerminated), view->anchor);
    webkit_web_view_load_uri (anchor, "about:blank");
    *view->anchor = anchor;
}
