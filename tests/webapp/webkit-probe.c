/*
 * Loads the web app from a file:// address in WebKitGTK, the engine the
 * plug-in's editor uses on Linux, with the same file-access setting and
 * the plug-in flag set at document start. Runs a script given on the
 * command line once the page has loaded, prints its result after
 * "RESULT:", and saves a snapshot of the window.
 *
 * usage: webkit-probe FILE_URL SCRIPT SNAPSHOT_PNG
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static WebKitWebView* view;
static const char* script;
static const char* snapshotPath;
/* Stays 1 unless the script returned a value. A snapshot that fails after that still exits 0. */
static int exitCode = 1;

/* Writes the PNG if there is a surface and ends the main loop either way. */
static void snapshotDone (GObject* source, GAsyncResult* result, gpointer data)
{
    GError* error = NULL;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish (view, result, &error);
    if (surface)
    {
        cairo_surface_write_to_png (surface, snapshotPath);
        cairo_surface_destroy (surface);
    }
    else
    {
        fprintf (stderr, "snapshot failed: %s\n", error->message);
        g_error_free (error);
    }
    gtk_main_quit();
}

static void scriptDone (GObject* source, GAsyncResult* result, gpointer data)
{
    GError* error = NULL;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish (view, result, &error);
    /* On script failure the loop ends without a snapshot and the exit code stays 1. */
    if (! value)
    {
        fprintf (stderr, "script failed: %s\n", error->message);
        g_error_free (error);
        gtk_main_quit();
        return;
    }
    /* Printed with a "RESULT:" prefix so a caller can pick it out of other output. The flush makes
       it appear before the loop quits. */
    char* text = jsc_value_to_string (value);
    printf ("RESULT:%s\n", text);
    fflush (stdout);
    g_free (text);
    g_object_unref (value);
    exitCode = 0;
    /* The snapshot is taken only after the result is printed, and its callback ends the loop. */
    webkit_web_view_get_snapshot (view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, NULL,
                                  snapshotDone, NULL);
}

static gboolean runScript (gpointer data)
{
    /* A length of -1 means the script is read up to its terminating NUL. Removing the source makes
       this timer fire once. */
    webkit_web_view_evaluate_javascript (view, script, -1, NULL, NULL, NULL, scriptDone, NULL);
    return G_SOURCE_REMOVE;
}

static void loadChanged (WebKitWebView* webView, WebKitLoadEvent event, gpointer data)
{
    /* Every finished load schedules another run 300 ms later. */
    if (event == WEBKIT_LOAD_FINISHED)
        g_timeout_add (300, runScript, NULL);
}

/* Quits with exitCode as it stands, so a result already printed still exits 0. */
static gboolean giveUp (gpointer data)
{
    fprintf (stderr, "timed out\n");
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

int main (int argc, char** argv)
{
    /* Bad usage exits 2, apart from the 1 used for runtime failures. */
    if (argc != 4)
    {
        fprintf (stderr, "usage: %s FILE_URL SCRIPT SNAPSHOT_PNG\n", argv[0]);
        return 2;
    }
    script = argv[2];
    snapshotPath = argv[3];
    gtk_init (&argc, &argv);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    /* Injected at document start in the top frame, so errors thrown while the page loads are
       collected in window.__errors, where the given script can read them. */
    WebKitUserScript* flag = webkit_user_script_new (
        "window.__isPlugin = true; window.__errors = [];"
        "window.addEventListener('error', function (e) { window.__errors.push(String(e.message)); });",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script (content, flag);
    webkit_user_script_unref (flag);

    GtkWidget* window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size (GTK_WINDOW (window), 1440, 900);
    view = WEBKIT_WEB_VIEW (webkit_web_view_new_with_user_content_manager (content));
    webkit_settings_set_allow_file_access_from_file_urls (webkit_web_view_get_settings (view), TRUE);
    gtk_container_add (GTK_CONTAINER (window), GTK_WIDGET (view));
    g_signal_connect (view, "load-changed", G_CALLBACK (loadChanged), NULL);
    gtk_widget_show_all (window);
    /* Armed before the load, so it also covers a load that never finishes. */
    g_timeout_add_seconds (45, giveUp, NULL);
    webkit_web_view_load_uri (view, argv[1]);
    gtk_main();
    return exitCode;
}
