/*
 * Keeps the plug-in's web views in a table keyed by the id each create request names, and builds,
 * moves, zooms and ends them. handleCreate makes a view in a fixed order: the record, its context
 * and anchor slot, a content manager with scripts and handlers, settings, the web view with its
 * watchers, and an unembedded plug. It then reports the plug id and starts the load. handleEmbed
 * later moves the web view into a new plug on the embedder's socket, handleScale sets its zoom,
 * and destroyView frees it. initViews must run before any other call here, since every one reads
 * the table.
 */
#include "webview/helper/Views.h"

#include <gdk/gdkx.h>
#include <gtk/gtkx.h>

#include "webview/helper/Dialogs.h"
#include "webview/helper/Page.h"
#include "webview/helper/Popups.h"
#include "webview/helper/Protocol.h"
#include "webview/helper/WebContexts.h"

static GHashTable* views; /* gint64* id -> View* */

void initViews (void)
{
    /* Keys are heap copies of ids and values are View records, both freed with g_free by the table
       on removal, so removing an entry ends the View itself. */
    views = g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free, g_free);
}

View* findView (gint64 id)
{
    /* The lookup hashes the value behind the pointer, so the address of the local copy serves as
       key. */
    return g_hash_table_lookup (views, &id);
}

gint64 getViewId (JsonObject* request)
{
    /* A missing or non-number "view" reads as 0, and a fraction is cut, as in 3.7 to 3.
       handleCreate refuses ids at or below 0, so findView (0) finds nothing. */
    return (gint64) getNumber (request, "view", 0);
}

static void sendPlugId (View* view, HelperMessageType type)
{
    /* Realizing the plug first gives it its window, whose id gtk_plug_get_id reports to the
       plug-in for embedding. */
    gtk_widget_realize (view->plug);
    JsonBuilder* report = beginViewReport (type, view->id);
    addIntMember (report, "plug", (gint64) gtk_plug_get_id (GTK_PLUG (view->plug)));
    sendReport (report);
}

/* ------------------------------------------------------------------------------------ */
/* Create */

static View* addView (gint64 id)
{
    /* Zeroed, so loadFailed starts FALSE and every pointer NULL until handleCreate fills it in
       order. */
    View* view = g_new0 (View, 1);
    view->id = id;
    /* Each script added later is unreffed by this array when destroyView frees it. */
    view->userScripts = g_ptr_array_new_with_free_func ((GDestroyNotify) webkit_user_script_unref);
    view->popups = g_ptr_array_new();
    view->cancellable = g_cancellable_new();
    /* Inserted at once, so findView already finds the view while the rest of the create request
       builds it. The table owns the copied key. */
    g_hash_table_insert (views, g_memdup2 (&id, sizeof (id)), view);
    return view;
}

static void addUserScripts (View* view, JsonArray* scripts)
{
    /* A missing or non-array "scripts" gives no scripts. */
    guint numScripts = scripts != NULL ? json_array_get_length (scripts) : 0;
    for (guint i = 0; i < numScripts; ++i)
    {
        JsonNode* entryNode = json_array_get_element (scripts, i);
        /* An entry that is not an object reads as NULL. getString then returns NULL and the entry
           is skipped, as is an object without a string "source". */
        JsonObject* entry = JSON_NODE_HOLDS_OBJECT (entryNode) ? json_node_get_object (entryNode) : NULL;
        gchar* source = getString (entry, "source");

        if (source != NULL)
        {
            /* Every script runs at document start; it is limited to the top frame only when
               "topFrameOnly" is true. */
            WebKitUserScript* script = webkit_user_script_new (source,
                                                               getBool (entry, "topFrameOnly") ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                                                               : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                               NULL, NULL);
            webkit_user_content_manager_add_script (view->contentManager, script);
            /* The view keeps its own reference too, so pop-ups it opens can get the same scripts. */
            g_ptr_array_add (view->userScripts, script);
        }

        g_free (source);
    }
}

static void addHandlers (View* view, JsonArray* handlers)
{
    guint numHandlers = handlers != NULL ? json_array_get_length (handlers) : 0;
    for (guint i = 0; i < numHandlers; ++i)
    {
        JsonNode* entry = json_array_get_element (handlers, i);
        /* Only string entries name handlers; others are skipped without a log. */
        if (JSON_NODE_HOLDS_VALUE (entry) && json_node_get_value_type (entry) == G_TYPE_STRING)
            registerHandler (view, json_node_get_string (entry));
    }
}

static void addContent (View* view, JsonObject* request)
{
    view->contentManager = webkit_user_content_manager_new();
    /* The message callback reads this copy back from the manager to learn which view a page
       message came from. It is freed with the manager. */
    g_object_set_data_full (G_OBJECT (view->contentManager), "overdeck-view-id", g_memdup2 (&view->id, sizeof (view->id)), g_free);

    /* The manager must exist before scripts and handlers are added to it. */
    addUserScripts (view, getArray (request, "scripts"));
    addHandlers (view, getArray (request, "handlers"));
}

static WebKitSettings* newSettings (const char* userAgent, gboolean allowFileAccess)
{
    WebKitSettings* settings = webkit_settings_new();
    if (userAgent != NULL)
        webkit_settings_set_user_agent (settings, userAgent);
    /* Rendering never uses hardware acceleration. File URLs reach other file URLs only when the
       request asks, and never reach every origin. */
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_allow_file_access_from_file_urls (settings, allowFileAccess);
    webkit_settings_set_allow_universal_access_from_file_urls (settings, FALSE);
    /* Pop-ups only from a user gesture. */
    webkit_settings_set_javascript_can_open_windows_automatically (settings, FALSE);
    return settings;
}

static void watchScale (View* view);

static void addWebView (View* view, WebKitWebContext* context)
{
    /* With an anchor, the view joins its running web process (and its context). */
    view->webView = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                                   "web-context", context,
                                                   "related-view", *view->anchor,
                                                   "user-content-manager", view->contentManager,
                                                   "settings", view->settings,
                                                   NULL));
    /* The helper keeps its own reference so the view survives moving between plugs. */
    g_object_ref_sink (view->webView);

    watchPage (view);
    watchPopups (view->webView, view);
    watchDialogs (view->webView, view);
    /* Sets embedderScale to 1 and reapplies the zoom whenever the display's scale factor changes. */
    watchScale (view);
}

static void addPlug (View* view, int width, int height)
{
    /* Socket id 0 makes a plug not yet embedded anywhere. The web view is shown here, and the plug
       itself only when handleEmbed shows a new one. */
    view->plug = gtk_plug_new (0);
    gtk_window_set_default_size (GTK_WINDOW (view->plug), width, height);
    gtk_container_add (GTK_CONTAINER (view->plug), GTK_WIDGET (view->webView));
    gtk_widget_show (GTK_WIDGET (view->webView));
}

void handleCreate (JsonObject* request)
{
    gint64 id = getViewId (request);

    /* Ids at or below 0, which include a missing or non-number "view", and ids already in use are
       refused with a log, leaving any existing view untouched. */
    if (id <= 0 || findView (id) != NULL)
    {
        sendLogf ("[WebViewWrapper] Create request for view %" G_GINT64_FORMAT " ignored", id);
        return;
    }

    gchar* url = getString (request, "url");
    gchar* userAgent = getString (request, "userAgent");
    gchar* dataDir = getString (request, "dataDir");
    gchar* cacheDir = getString (request, "cacheDir");

    View* view = addView (id);
    /* contextFor fills view->anchor, which addWebView reads, so it must come before the web view
       is made. */
    WebKitWebContext* context = contextFor (getBool (request, "ephemeral"), dataDir, cacheDir, &view->anchor);
    addContent (view, request);
    view->settings = newSettings (userAgent, getBool (request, "allowFileAccess"));
    addWebView (view, context);
    /* A missing width or height falls back to 800 by 600; fractions are cut by the cast. */
    addPlug (view, (int) getNumber (request, "width", 800), (int) getNumber (request, "height", 600));

    /* The ready report with the plug id goes out before the page starts loading. */
    sendPlugId (view, helperMessage_ready);

    /* Without a "url", an empty URI is loaded. */
    webkit_web_view_load_uri (view->webView, url != NULL ? url : "");

    g_free (url);
    g_free (userAgent);
    g_free (dataDir);
    g_free (cacheDir);
}

/* ------------------------------------------------------------------------------------ */
/* Destroy and embed */

void destroyView (View* view)
{
    /* Cancelling first makes pending script evaluations finish as cancelled rather than touch the
       view later. */
    g_cancellable_cancel (view->cancellable);
    closeDialogsOf (view->id);
    closePopupsOf (view);

    /* Handlers connected with this View as data are cut before anything is freed, so no callback
       reaches it afterwards. */
    g_signal_handlers_disconnect_by_data (view->webView, view);
    removeHandlers (view);
    /* The plug goes first. The web view outlives it on the helper's own reference, which the next
       line drops. */
    gtk_widget_destroy (view->plug);
    g_object_unref (view->webView);
    g_object_unref (view->contentManager);
    g_object_unref (view->settings);
    g_object_unref (view->cancellable);
    g_ptr_array_free (view->popups, TRUE);
    g_ptr_array_free (view->userScripts, TRUE);

    /* This frees the key copy and the View record itself, so nothing after this line may use view. */
    g_hash_table_remove (views, &view->id);
}

/* The plug starts at the socket's size: an embedder that never sizes it, or sizes it
   before the plug is there, would otherwise leave the page at its smallest. */
static void sizeToSocket (GtkWidget* plug, GdkDisplay* display, Window socket)
{
    /* The result is NULL when the id names no window. The size is then left alone, as it is when
       either side is 0. */
    GdkWindow* socketWindow = gdk_x11_window_foreign_new_for_display (display, socket);
    if (socketWindow != NULL)
    {
        const int width = gdk_window_get_width (socketWindow);
        const int height = gdk_window_get_height (socketWindow);
        if (width > 0 && height > 0)
            gtk_window_set_default_size (GTK_WINDOW (plug), width, height);
        g_object_unref (socketWindow);
    }
}

void handleEmbed (View* view, JsonObject* request)
{
    double socket = getNumber (request, "socket", 0);

    /* The socket id must lie between 1 and 4294967295, the largest 32-bit unsigned value, so the
       cast to Window keeps it whole; a fraction is cut. */
    if (view == NULL || socket <= 0 || socket > 4294967295.0)
        return;

    GdkDisplay* display = gdk_display_get_default();
    /* X errors caused by the calls up to the pop, such as a socket window that has gone, are
       collected here and only logged. */
    gdk_x11_display_error_trap_push (display);

    GtkWidget* plug = gtk_plug_new ((Window) socket);
    sizeToSocket (plug, display, (Window) socket);

    GtkWidget* webView = GTK_WIDGET (view->webView);
    /* Between the two containers the web view lives on the helper's reference taken at create. */
    gtk_container_remove (GTK_CONTAINER (view->plug), webView);
    gtk_container_add (GTK_CONTAINER (plug), webView);
    gtk_widget_destroy (view->plug);
    view->plug = plug;
    gtk_widget_show_all (plug);

    /* Flushing makes errors from the requests above arrive before the trap is popped and checked. */
    gdk_display_flush (display);
    if (gdk_x11_display_error_trap_pop (display) != 0)
        sendLog ("[WebViewWrapper] Embedding the web view failed");

    /* The embedded report goes out even after an X error, carrying the new plug's id. */
    sendPlugId (view, helperMessage_embedded);
}

/* The embedder draws its own units at `factor` pixels each; the page is zoomed so that a
   CSS pixel covers as much, with the display's own scale (GDK's, already in the device
   pixel ratio) taken out. The page then lays out at the embedder's size and its text is
   drawn at full resolution. Never below 1: WebKit keeps zoomed text at its minimum logical
   font size, so a zoomed-out page draws its text too large for its boxes; a view smaller
   than the page's layout scales itself down whole instead (webapp/page-fit.js). */
static void applyZoom (View* view)
{
    const int displayScale = gtk_widget_get_scale_factor (GTK_WIDGET (view->webView));
    /* A display scale of 0 or less counts as 1. For example, factor 3 on scale 1 gives zoom 3,
       factor 2 on scale 2 gives 1, and factor 1.5 on scale 2 gives 0.75, which is raised to 1. */
    const double zoom = view->embedderScale / (displayScale > 0 ? displayScale : 1);
    webkit_web_view_set_zoom_level (view->webView, zoom > 1.0 ? zoom : 1.0);
}

static void onScaleFactorChanged (GObject* webView, GParamSpec* property, gpointer data)
{
    (void) webView;
    (void) property;
    applyZoom ((View*) data);
}

static void watchScale (View* view)
{
    view->embedderScale = 1.0;
    /* A change of the display's scale changes the divisor in applyZoom, so the zoom is recomputed
       from the kept embedderScale. */
    g_signal_connect (view->webView, "notify::scale-factor", G_CALLBACK (onScaleFactorChanged), view);
}

void handleScale (View* view, JsonObject* request)
{
    const double factor = getNumber (request, "factor", 1.0);

    /* Factors outside 0.25 to 8 are ignored, and so is NaN, which fails both comparisons. A
       missing factor reads as 1. */
    if (view == NULL || ! (factor >= 0.25 && factor <= 8.0))
        return;

    view->embedderScale = factor;
    applyZoom (view);
}
