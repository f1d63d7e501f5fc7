/*
 * overdeck-webview-helper: the WebKitGTK web views of one plug-in process, each in a
 * GtkPlug, driven by the plug-in over a socket.
 *
 * The plug-in starts one helper for all its web views and drives it over a socket with
 * newline-delimited JSON objects; every request and report about a view carries its id.
 * The protocol (start, framing, limits, every request and report) is written down in
 * source/webview/PROTOCOL.md.
 *
 * This unit reads the command line, watches the socket and the parent process, and hands
 * each request to the unit that serves it.
 */

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "webview/helper/Dialogs.h"
#include "webview/helper/Page.h"
#include "webview/helper/Protocol.h"
#include "webview/helper/Views.h"

enum
{
    defaultIpcFd = 3,
    noDisplayExitCode = 3 /* PROTOCOL.md */
};

static long parentPid;

static void handleRequest (JsonObject* request)
{
    gchar* typeName = getString (request, "type");
    HelperMessageType type = helperMessageTypeOf (typeName);
    g_free (typeName);

    gint64 viewId = getViewId (request);
    View* view = findView (viewId);

    switch (type)
    {
        case helperMessage_eval: handleEval (view, viewId, request); break;
        case helperMessage_create: handleCreate (request); break;
        case helperMessage_destroy:
            if (view != NULL)
                destroyView (view);
            break;
        case helperMessage_addHandler: handleAddHandler (view, request); break;
        case helperMessage_embed: handleEmbed (view, request); break;
        case helperMessage_scale: handleScale (view, request); break;
        case helperMessage_dialogAnswer: handleDialogAnswer (viewId, request); break;
        default: break;
    }
}

static gboolean onIpcReadable (gint fd, GIOCondition condition, gpointer userData)
{
    (void) fd;
    (void) condition;
    (void) userData;

    readRequests (handleRequest);
    return G_SOURCE_CONTINUE;
}

/* A process whose parent ended is given another one. (PR_SET_PDEATHSIG would follow the
   thread that started the helper, not the process, and end every view when a host thread
   that once opened an editor ends.) */
static gboolean checkParent (gpointer data)
{
    (void) data;
    if ((long) getppid() != parentPid)
        _exit (0);
    return G_SOURCE_CONTINUE;
}

int main (int argc, char** argv)
{
    int ipcFd = defaultIpcFd;

    for (int i = 1; i < argc; ++i)
    {
        if (g_str_has_prefix (argv[i], "--ipc-fd="))
            ipcFd = atoi (argv[i] + 9);
        else if (g_str_has_prefix (argv[i], "--parent-pid="))
            parentPid = atol (argv[i] + 13);
    }

    signal (SIGPIPE, SIG_IGN);

    openConnection (ipcFd);

    if (parentPid > 0)
    {
        /* It may have ended before the helper started. */
        checkParent (NULL);
        g_timeout_add_seconds (1, checkParent, NULL);
    }

    g_set_prgname ("overdeck-webview-helper");

    /* GtkPlug and XEmbed exist only on X11. */
    gdk_set_allowed_backends ("x11");

    if (! gtk_init_check (&argc, &argv))
    {
        sendLog ("[WebViewWrapper] Web view helper cannot open the X11 display");
        fprintf (stderr, "overdeck-webview-helper: cannot open the X11 display \"%s\"\n",
                 g_getenv ("DISPLAY") != NULL ? g_getenv ("DISPLAY") : "");
        return noDisplayExitCode;
    }

    initViews();
    initDialogs();

    g_unix_fd_add (ipcFd, G_IO_IN | G_IO_HUP | G_IO_ERR, onIpcReadable, NULL);

    gtk_main();
    return 0;
}
