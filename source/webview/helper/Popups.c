#include "webview/helper/Popups.h"

#include "webview/helper/Dialogs.h"
#include "webview/helper/Protocol.h"

static void onPopupReadyToShow (WebKitWebView* popup, gpointer window)
{
    (void) popup;
    gtk_widget_show_all (GTK_WIDGET (window));
}

static void onPopupClose (WebKitWebView* popup, gpointer window)
{
    (void) popup;
    sendLog ("[WebViewWrapper] Popup closed");
    gtk_widget_destroy (GTK_WIDGET (window));
}

static void onPopupWindowDestroyed (GtkWidget* window, gpointer data)
{
    View* view = data;
    g_ptr_array_remove (view->popups, window);
}

/* Same web process, website data and settings as the opener, so a sign-in made in the
   pop-up is seen by the app. It gets the document-start scripts but no message handlers:
   its messages belong to no editor. */
static WebKitWebView* newPopup (View* view, WebKitWebView* opener)
{
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    for (guint i = 0; i < view->userScripts->len; ++i)
        webkit_user_content_manager_add_script (manager, g_ptr_array_index (view->userScripts, i));

    WebKitWebView* popup = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                                          "related-view", opener,
                                                          "user-content-manager", manager,
                                                          "settings", webkit_web_view_get_settings (opener),
                                                          NULL));
    g_object_unref (manager);
    return popup;
}

static GtkWidget* newPopupWindow (WebKitWebView* popup)
{
    GtkWidget* window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title (GTK_WINDOW (window), "Sign In");
    gtk_window_set_default_size (GTK_WINDOW (window), 500, 700);
    gtk_window_set_resizable (GTK_WINDOW (window), TRUE);
    gtk_window_move (GTK_WINDOW (window), 100, 100);
    gtk_container_add (GTK_CONTAINER (window), GTK_WIDGET (popup));
    return window;
}

static GtkWidget* onCreate (WebKitWebView* opener, WebKitNavigationAction* action, gpointer data)
{
    View* view = data;

    WebKitURIRequest* request = webkit_navigation_action_get_request (action);
    const char* uri = request != NULL ? webkit_uri_request_get_uri (request) : "(null)";

    /* WebKit already refuses window.open without a gesture (automatic opening is off);
       this keeps any other way in from opening a window on its own. */
    if (! webkit_navigation_action_is_user_gesture (action))
    {
        sendLogf ("[WebViewWrapper] Popup without a user gesture refused: %s", uri);
        return NULL;
    }

    sendLogf ("[WebViewWrapper] Popup requested: %s", uri);

    WebKitWebView* popup = newPopup (view, opener);
    GtkWidget* window = newPopupWindow (popup);

    /* The pop-up ends with the view that opened it. */
    g_ptr_array_add (view->popups, window);
    g_signal_connect (window, "destroy", G_CALLBACK (onPopupWindowDestroyed), view);

    g_signal_connect (popup, "ready-to-show", G_CALLBACK (onPopupReadyToShow), window);
    g_signal_connect (popup, "close", G_CALLBACK (onPopupClose), window);
    watchDialogs (popup, view);
    watchPopups (popup, view);

    sendLog ("[WebViewWrapper] Popup window created");
    return GTK_WIDGET (popup);
}

void watchPopups (WebKitWebView* webView, View* view)
{
    g_signal_connect (webView, "create", G_CALLBACK (onCreate), view);
}

void closePopupsOf (View* view)
{
    while (view->popups->len > 0)
        gtk_widget_destroy (GTK_WIDGET (g_ptr_array_index (view->popups, view->popups->len - 1)));
}
