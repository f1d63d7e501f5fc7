/*
 * overdeck-webview-helper: the WebKitGTK web views of one plug-in process, each in a
 * GtkPlug, driven by the plug-in over a socket.
 *
 * The plug-in starts one helper for all its web views and drives it over a socket with
 * newline-delimited JSON objects; every request and report about a view carries its id.
 * The protocol (start, framing, limits, every request and report) is written down in
 * source/webview/PROTOCOL.md.
 */

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <json-glib/json-glib.h>
#include <webkit2/webkit2.h>

/* Protocol constants: the descriptor used when no --ipc-fd is given, the bytes taken per recv, and
   main's exit status when the X display cannot be opened. */
enum
{
    defaultIpcFd = 3,
    /* The recv buffer of this size lives on the stack of onIpcReadable. */
    readChunkSize = 65536,
    noDisplayExitCode = 3 /* PROTOCOL.md */
};

/* Requests from the plug-in may carry large scripts; anything longer is discarded. */
static const gsize maxRequestLength = 64u * 1024u * 1024u;
/* Page messages larger than this are dropped instead of being forwarded. */
static const gsize maxMessageBodyLength = 8u * 1024u * 1024u;
/* While this much waits for the plug-in to read it, page messages are dropped. */
static const gsize maxPendingOutput = 64u * 1024u * 1024u;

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
    /* Set by load-failed and cleared when a load starts. It is read when the load finishes to
       decide whether "finished" is reported and an anchor made. */
    gboolean loadFailed;
    /* Points at one of Helper's two anchor fields, so writing through it changes the anchor that
       every view of that kind shares. */
    WebKitWebView** anchor; /* the anchor of its kind (see Helper) */
} View;

/* All process-wide state, kept in one static instance that starts zeroed. */
typedef struct
{
    /* One socket carries both the requests read and the reports written. */
    int ipcFd;
    /* Stays 0 without --parent-pid, and then the parent is never checked. */
    long parentPid;
    /* The bytes of the request line read so far, up to its newline. */
    GString* input;
    /* Set once a line grows past maxRequestLength; its remaining bytes are skipped until the next
       newline. */
    gboolean discardingLine;

    /* What the plug-in has not taken yet, from outputStart on. It is written whenever the
       socket has room, so that requests are read meanwhile: the plug-in may be writing a
       large one and read nothing until it is through. */
    GByteArray* output;
    /* Offset of the first unsent byte in output; the bytes before it have been sent. */
    gsize outputStart;
    /* Id of the writable watch, or 0 when none is installed; at most one exists at a time. */
    guint outputWatch;
    /* Page messages dropped since the last log about them. */
    guint droppedMessages;

    /* Every view of one kind shares a web context, hence website data. */
    WebKitWebContext* ephemeralContext;
    /* Both contexts are made on first use by contextFor and kept for the life of the process. */
    WebKitWebContext* persistentContext;
    /* A blank view per context whose web process the views share: it keeps that process
       running between views, so that a new view does not wait for one to start. It is
       made once the first view's page has loaded, sharing that view's process, so that
       it costs the first page nothing. */
    WebKitWebView* ephemeralAnchor;
    /* Set by anchorTo and cleared when that anchor's web process ends. */
    WebKitWebView* persistentAnchor;

    GHashTable* views; /* gint64* id -> View* */
    /* Keys are guint dialog ids stored as pointers; the table frees each PendingDialog with
       freePendingDialog on removal. */
    GHashTable* dialogs; /* id -> PendingDialog* */
    /* The last id issued. It is incremented before use, so the first dialog gets 1 and 0 is never
       issued. */
    guint nextDialogId;
} Helper;

/* Holds a reference on the dialog, which stays open until it is answered or its view ends. */
typedef struct
{
    gint64 viewId;
    WebKitScriptDialog* dialog;
} PendingDialog;

static Helper helper;

/* ------------------------------------------------------------------------------------ */
/* Output */

static void appendJsonString (GString* out, const char* text)
{
    /* NULL is written as JSON null rather than as a string. */
    if (text == NULL)
    {
        g_string_append (out, "null");
        return;
    }

    /* Invalid byte sequences are replaced, so the quoted text is always valid UTF-8. */
    gchar* valid = g_utf8_make_valid (text, -1);
    g_string_append_c (out, '"');

    for (const unsigned char* p = (const unsigned char*) valid; *p != 0; ++p)
    {
        switch (*p)
        {
            case '"': g_string_append (out, "\\\""); break;
            case '\\': g_string_append (out, "\\\\"); break;
            case '\n': g_string_append (out, "\\n"); break;
            case '\r': g_string_append (out, "\\r"); break;
            case '\t': g_string_append (out, "\\t"); break;
            default:
                if (*p < 0x20)
                    g_string_append_printf (out, "\\u%04x", *p);
                else
                    g_string_append_c (out, (char) *p);
        }
    }

    g_string_append_c (out, '"');
    g_free (valid);
}

static gsize pendingOutput (void)
{
    /* Bytes queued but not yet sent: with len 100 and outputStart 60, 40 remain. */
    return helper.output->len - helper.outputStart;
}

static gboolean onIpcWritable (gint fd, GIOCondition condition, gpointer userData);

/* Writes what waits, as far as the socket takes it now. */
static void flushOutput (void)
{
    while (pendingOutput() > 0)
    {
        /* MSG_DONTWAIT keeps a full socket from blocking the main loop. MSG_NOSIGNAL turns a
           closed peer into an error here instead of SIGPIPE. */
        ssize_t written = send (helper.ipcFd, helper.output->data + helper.outputStart, pendingOutput(),
                                MSG_NOSIGNAL | MSG_DONTWAIT);

        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            /* The socket is full: the rest waits for the writable watch installed below. */
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;

            /* The plug-in is gone. */
            _exit (0);
        }

        /* A partial write only advances the start; the loop then offers the rest. */
        helper.outputStart += (gsize) written;
    }

    /* An empty queue is reset. Otherwise, once more than half of it is sent, the sent prefix is
       removed: with len 100 and start 60, 60 bytes go and 40 remain at offset 0. */
    if (pendingOutput() == 0)
    {
        g_byte_array_set_size (helper.output, 0);
        helper.outputStart = 0;
    }
    else if (helper.outputStart > helper.output->len / 2)
    {
        g_byte_array_remove_range (helper.output, 0, (guint) helper.outputStart);
        helper.outputStart = 0;
    }

    /* The watch is installed only while bytes wait and none is installed, so repeated sends share
       one watch. */
    if (pendingOutput() > 0 && helper.outputWatch == 0)
        helper.outputWatch = g_unix_fd_add (helper.ipcFd, G_IO_OUT | G_IO_ERR | G_IO_HUP, onIpcWritable, NULL);
}

static gboolean onIpcWritable (gint fd, GIOCondition condition, gpointer userData)
{
    (void) fd;
    (void) condition;
    (void) userData;

    /* The watch keeps running while bytes wait. Once it removes itself, its id is cleared so that
       a later flushOutput can install a new one. */
    flushOutput();
    if (pendingOutput() > 0)
        return G_SOURCE_CONTINUE;

    helper.outputWatch = 0;
    return G_SOURCE_REMOVE;
}

static void sendLine (GString* line)
{
    /* Every report is one line ending in a newline, and each is offered to the socket at once. */
    g_string_append_c (line, '\n');
    g_byte_array_append (helper.output, (const guint8*) line->str, (guint) line->len);
    flushOutput();
}

static GString* beginMessage (const char* type)
{
    /* The object is left open. Fields are appended as ",key:value" and finishMessage closes it, so
       calls go begin, add, finish. */
    GString* line = g_string_new ("{\"type\":");
    appendJsonString (line, type);
    return line;
}

static void finishMessage (GString* line)
{
    g_string_append_c (line, '}');
    sendLine (line);
    g_string_free (line, TRUE);
}

static void addStringField (GString* line, const char* key, const char* value)
{
    g_string_append_c (line, ',');
    appendJsonString (line, key);
    g_string_append_c (line, ':');
    appendJsonString (line, value);
}

static void addIntField (GString* line, const char* key, gint64 value)
{
    g_string_append_c (line, ',');
    appendJsonString (line, key);
    /* The integer is written as a bare decimal number, unquoted. */
    g_string_append_printf (line, ":%" G_GINT64_FORMAT, value);
}

static void addBoolField (GString* line, const char* key, gboolean value)
{
    g_string_append_c (line, ',');
    appendJsonString (line, key);
    g_string_append (line, value ? ":true" : ":false");
}

static void sendLog (const char* text)
{
    GString* line = beginMessage ("log");
    addStringField (line, "text", text);
    finishMessage (line);
}

static void sendLogf (const char* format, ...) G_GNUC_PRINTF (1, 2);

static void sendLogf (const char* format, ...)
{
    va_list args;
    va_start (args, format);
    gchar* text = g_strdup_vprintf (format, args);
    va_end (args);
    sendLog (text);
    g_free (text);
}

/* ------------------------------------------------------------------------------------ */
/* Reading request fields. (A JavaScriptCore context in this process would stall
   WebKit's page loads, so requests are parsed with json-glib.) */

static JsonNode* getMember (JsonObject* object, const char* name)
{
    /* A NULL object reads as having no members, so every getter below returns its fallback for it. */
    return object != NULL && json_object_has_member (object, name) ? json_object_get_member (object, name) : NULL;
}

static gchar* getString (JsonObject* object, const char* name)
{
    JsonNode* node = getMember (object, name);
    /* Null, numbers and other non-strings read as NULL. The returned copy is the caller's to free. */
    if (node == NULL || ! JSON_NODE_HOLDS_VALUE (node) || json_node_get_value_type (node) != G_TYPE_STRING)
        return NULL;
    return g_strdup (json_node_get_string (node));
}

static double getNumber (JsonObject* object, const char* name, double fallback)
{
    /* Whole and fractional JSON numbers both read. A string such as "800", a boolean or null gives
       the fallback. */
    JsonNode* node = getMember (object, name);
    if (node == NULL || ! JSON_NODE_HOLDS_VALUE (node))
        return fallback;

    GType type = json_node_get_value_type (node);
    if (type == G_TYPE_INT64)
        return (double) json_node_get_int (node);
    if (type == G_TYPE_DOUBLE)
        return json_node_get_double (node);
    return fallback;
}

static gboolean getBool (JsonObject* object, const char* name)
{
    JsonNode* node = getMember (object, name);
    /* Only a JSON true reads as TRUE; the string "true", 1 or a missing member read as FALSE. */
    return node != NULL && JSON_NODE_HOLDS_VALUE (node) && json_node_get_value_type (node) == G_TYPE_BOOLEAN
           && json_node_get_boolean (node);
}

static JsonArray* getArray (JsonObject* object, const char* name)
{
    JsonNode* node = getMember (object, name);
    /* The returned array belongs to the request object and is not freed by the caller. */
    return node != NULL && JSON_NODE_HOLDS_ARRAY (node) ? json_node_get_array (node) : NULL;
}

/* ------------------------------------------------------------------------------------ */
/* Views */

static View* findView (gint64 id)
{
    return g_hash_table_lookup (helper.views, &id);
}

/* Reports about a view start with its id. */
static GString* beginViewMessage (const char* type, gint64 viewId)
{
    GString* line = beginMessage (type);
    /* "view" always directly follows "type" in a view's report. */
    addIntField (line, "view", viewId);
    return line;
}

static gint64 getViewId (JsonObject* request)
{
    /* A missing or non-number "view" reads as 0, which no view has, since handleCreate refuses ids
       at or below 0. */
    return (gint64) getNumber (request, "view", 0);
}

/* ------------------------------------------------------------------------------------ */
/* Page messages */

static void onScriptMessage (WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data)
{
    /* The handler name, a copy owned by this signal connection and freed when it is disconnected. */
    const char* name = (const char*) data;
    /* The id copy set on the manager by handleCreate; without it there is no view to name in the
       report. */
    const gint64* viewId = g_object_get_data (G_OBJECT (manager), "overdeck-view-id");
    JSCValue* value = webkit_javascript_result_get_js_value (result);

    if (viewId == NULL)
        return;

    /* While more than maxPendingOutput bytes wait unsent, page messages are counted and dropped. */
    if (pendingOutput() > maxPendingOutput)
    {
        ++helper.droppedMessages;
        return;
    }

    /* The first message taken after a backlog is preceded by one log with the count, which then
       starts again from 0. */
    if (helper.droppedMessages > 0)
    {
        sendLogf ("[WebViewWrapper] Dropped %u page messages: the plug-in was not reading", helper.droppedMessages);
        helper.droppedMessages = 0;
    }

    const char* kind = "other";
    gchar* body = NULL;

    /* Numbers and booleans stay "other" but still get a JSON body below; undefined and null get no
       body at all. */
    if (jsc_value_is_undefined (value) || jsc_value_is_null (value))
        kind = "none";
    else if (jsc_value_is_string (value))
        kind = "text";
    else if (jsc_value_is_array (value))
        kind = "array";
    else if (jsc_value_is_object (value) && ! jsc_value_is_function (value))
        kind = "object";

    if (strcmp (kind, "none") != 0)
    {
        /* The body is JSON text, so a "text" message arrives as a quoted JSON string. */
        body = jsc_value_to_json (value, 0);

        /* Values that cannot be serialised (cycles, too deep) arrive as no body. */
        JSCContext* context = jsc_value_get_context (value);
        /* A failed conversion leaves an exception in the page's context, which is cleared here. */
        if (jsc_context_get_exception (context) != NULL)
            jsc_context_clear_exception (context);

        if (body == NULL)
            kind = "other";
    }

    /* Bodies over maxMessageBodyLength are dropped whole with a log naming the handler, not cut. */
    if (body != NULL && strlen (body) > maxMessageBodyLength)
    {
        sendLogf ("[WebViewWrapper] Dropped %s message: body of %zu bytes is too large", name, strlen (body));
        g_free (body);
        return;
    }

    GString* line = beginViewMessage ("message", *viewId);
    addStringField (line, "name", name);
    addStringField (line, "kind", kind);

    if (body != NULL)
    {
        /* The body is already JSON from JavaScriptCore, so it is appended without quoting. */
        g_string_append (line, ",\"body\":");
        g_string_append (line, body);
    }

    finishMessage (line);
    g_free (body);
}

static void registerHandler (View* view, const char* name)
{
    /* An addHandler request for an unknown view, or one with a missing or empty name, is ignored. */
    if (view == NULL || name == NULL || *name == 0)
        return;

    /* The detailed signal limits this connection to messages sent to this one handler name. */
    gchar* signal = g_strdup_printf ("script-message-received::%s", name);
    gulong handlerId = g_signal_connect_data (view->contentManager, signal, G_CALLBACK (onScriptMessage),
                                              g_strdup (name), (GClosureNotify) (void (*) (void)) g_free, 0);
    g_free (signal);

    /* Registration fails when the name is already registered on this manager. The connection just
       made is then cut, freeing its name copy, so the earlier one stays the only one delivering
       that name's messages. */
    if (! webkit_user_content_manager_register_script_message_handler (view->contentManager, name))
        g_signal_handler_disconnect (view->contentManager, handlerId);
}

/* ------------------------------------------------------------------------------------ */
/* Anchors */

static gboolean releaseObject (gpointer object)
{
    /* Drops the reference anchorTo took, from an idle callback after the termination signal has
       returned. */
    g_object_unref (object);
    return G_SOURCE_REMOVE;
}

/* An anchor whose web process ended is replaced after the next view has loaded. */
static void onAnchorProcessTerminated (WebKitWebView* anchor, WebKitWebProcessTerminationReason reason, gpointer data)
{
    (void) reason;
    /* The slot is an anchor field of Helper; it is cleared only while it still holds this anchor. */
    WebKitWebView** slot = data;
    if (*slot == anchor)
    {
        *slot = NULL;
        /* Not within its own signal: WebKit still uses the view after the handlers ran. */
        g_idle_add (releaseObject, anchor);
    }
}

static void anchorTo (View* view)
{
    /* Does nothing while the view's kind already has a live anchor. */
    if (*view->anchor != NULL)
        return;

    /* Related to the view, the blank anchor shares its web process. ref_sink makes the helper its
       owner, and the termination handler is given the slot to clear. */
    WebKitWebView* anchor = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "related-view", view->webView, NULL));
    g_object_ref_sink (anchor);
    g_signal_connect (anchor, "web-process-terminated", G_CALLBACK (onAnchorProcessTerminated), view->anchor);
    webkit_web_view_load_uri (anchor, "about:blank");
    *view->anchor = anchor;
}

/* ------------------------------------------------------------------------------------ */
/* Navigation */

static void sendState (View* view)
{
    GString* line = beginViewMessage ("state", view->id);
    /* Sent on every change of the loading flag or URI; a view without a URI yet sends null. */
    addBoolField (line, "loading", webkit_web_view_is_loading (view->webView));
    addStringField (line, "uri", webkit_web_view_get_uri (view->webView));
    finishMessage (line);
}

static void onStateChanged (GObject* object, GParamSpec* property, gpointer data)
{
    (void) object;
    (void) property;
    sendState ((View*) data);
}

static void sendNav (View* view, const char* event, gboolean provisional, const char* error)
{
    GString* line = beginViewMessage ("nav", view->id);
    addStringField (line, "event", event);
    addBoolField (line, "provisional", provisional);
    /* The "error" field is present only on a failure. */
    if (error != NULL)
        addStringField (line, "error", error);
    finishMessage (line);
}

static void onLoadChanged (WebKitWebView* webView, WebKitLoadEvent event, gpointer data)
{
    (void) webView;
    View* view = data;

    switch (event)
    {
        case WEBKIT_LOAD_STARTED:
            /* Clearing the flag here means a failure of an earlier load does not hide this load's
               finish. */
            view->loadFailed = FALSE;
            sendNav (view, "started", TRUE, NULL);
            break;
        case WEBKIT_LOAD_COMMITTED:
            sendNav (view, "committed", FALSE, NULL);
            break;
        case WEBKIT_LOAD_FINISHED:
            /* WebKit also finishes a failed load; only a successful one counts. */
            if (! view->loadFailed)
            {
                sendNav (view, "finished", FALSE, NULL);
                /* The anchor is made after the first successful load of a kind, sharing this
                   view's process. */
                anchorTo (view);
            }
            break;
        case WEBKIT_LOAD_REDIRECTED:
        default:
            break;
    }
}

static gboolean onLoadFailed (WebKitWebView* webView, WebKitLoadEvent event, gchar* uri, GError* error, gpointer data)
{
    (void) webView;
    (void) uri;
    View* view = data;
    view->loadFailed = TRUE;
    /* The failure is provisional when it happens before the page committed, as in a failure during
       the started phase. */
    sendNav (view, "failed", event != WEBKIT_LOAD_COMMITTED, error != NULL ? error->message : "unknown error");
    /* Handled: WebKit shows no error page of its own. */
    return TRUE;
}

static const char* describeTermination (WebKitWebProcessTerminationReason reason)
{
    switch (reason)
    {
        case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        /* Termination through the API and any unknown reason are both reported as "was ended". */
        default: return "was ended";
    }
}

static void onWebProcessTerminated (WebKitWebView* webView, WebKitWebProcessTerminationReason reason, gpointer data)
{
    (void) webView;
    View* view = data;
    /* The view stays in the table after its page ends; only a destroy request removes it. */
    GString* line = beginViewMessage ("pageEnded", view->id);
    addStringField (line, "reason", describeTermination (reason));
    finishMessage (line);
}

static void freePendingDialog (gpointer data)
{
    /* Run by the dialogs table on removal, dropping the reference taken in onScriptDialog. */
    PendingDialog* pending = data;
    webkit_script_dialog_unref (pending->dialog);
    g_free (pending);
}

static gboolean onScriptDialog (WebKitWebView* webView, WebKitScriptDialog* dialog, gpointer data)
{
    (void) webView;
    View* view = data;

    WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type (dialog);

    /* Returning FALSE leaves the dialog to WebKit; returning TRUE below tells WebKit the helper
       shows it. */
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)
        return FALSE; /* text input and before-unload keep WebKit's own dialogs */

    PendingDialog* pending = g_new0 (PendingDialog, 1);
    pending->viewId = view->id;
    /* The reference keeps the dialog open and valid until answerDialog or destroyView closes it. */
    pending->dialog = webkit_script_dialog_ref (dialog);

    guint id = ++helper.nextDialogId;
    g_hash_table_insert (helper.dialogs, GUINT_TO_POINTER (id), pending);

    GString* line = beginViewMessage ("dialog", view->id);
    addIntField (line, "id", id);
    addStringField (line, "kind", type == WEBKIT_SCRIPT_DIALOG_ALERT ? "alert" : "confirm");
    addStringField (line, "message", webkit_script_dialog_get_message (dialog));
    finishMessage (line);
    return TRUE;
}

static void answerDialog (gint64 viewId, guint id, gboolean confirmed)
{
    /* Unknown ids, and ids that belong to a different view than the request names, are ignored. */
    PendingDialog* pending = g_hash_table_lookup (helper.dialogs, GUINT_TO_POINTER (id));

    if (pending == NULL || pending->viewId != viewId)
        return;

    /* Only a confirm carries an answer; an alert is just closed. */
    if (webkit_script_dialog_get_dialog_type (pending->dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed (pending->dialog, confirmed);

    webkit_script_dialog_close (pending->dialog);
    /* Removing the entry closes nothing further; it frees the record and drops the dialog
       reference. */
    g_hash_table_remove (helper.dialogs, GUINT_TO_POINTER (id));
}

static gboolean isDialogOfView (gpointer key, gpointer value, gpointer viewId)
{
    (void) key;
    PendingDialog* pending = value;

    if (pending->viewId != *(const gint64*) viewId)
        return FALSE;

    /* The dialog is closed here before TRUE tells the table to remove the entry and free it. */
    webkit_script_dialog_close (pending->dialog);
    return TRUE;
}

/* ------------------------------------------------------------------------------------ */
/* Pop-up windows (sign-in pages opened by the app) */

static GtkWidget* onCreate (WebKitWebView* opener, WebKitNavigationAction* action, gpointer data);

static void onPopupReadyToShow (WebKitWebView* popup, gpointer window)
{
    (void) popup;
    /* The window stays hidden until WebKit says the pop-up's page is ready to show. */
    gtk_widget_show_all (GTK_WIDGET (window));
}

static void onPopupClose (WebKitWebView* popup, gpointer window)
{
    (void) popup;
    sendLog ("[WebViewWrapper] Popup closed");
    /* Destroying the window runs onPopupWindowDestroyed, which takes it out of the view's list. */
    gtk_widget_destroy (GTK_WIDGET (window));
}

static void onPopupWindowDestroyed (GtkWidget* window, gpointer data)
{
    View* view = data;
    /* Keeps the list to windows that still exist; destroyView's loop relies on each destroy
       shrinking it. */
    g_ptr_array_remove (view->popups, window);
}

static GtkWidget* onCreate (WebKitWebView* opener, WebKitNavigationAction* action, gpointer data)
{
    View* view = data;

    WebKitURIRequest* request = webkit_navigation_action_get_request (action);
    /* "(null)" only fills the log lines below. */
    const char* uri = request != NULL ? webkit_uri_request_get_uri (request) : "(null)";

    /* WebKit already refuses window.open without a gesture (automatic opening is off);
       this keeps any other way in from opening a window on its own. */
    if (! webkit_navigation_action_is_user_gesture (action))
    {
        sendLogf ("[WebViewWrapper] Popup without a user gesture refused: %s", uri);
        return NULL;
    }

    sendLogf ("[WebViewWrapper] Popup requested: %s", uri);

    /* Same web process, website data and settings as the opener, so a sign-in made in
       the pop-up is seen by the app. It gets the document-start scripts but no message
       handlers: its messages belong to no editor. */
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    for (guint i = 0; i < view->userScripts->len; ++i)
        webkit_user_content_manager_add_script (manager, g_ptr_array_index (view->userScripts, i));

    /* The pop-up is related to its opener and shares the opener's settings object. */
    WebKitWebView* popup = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                                          "related-view", opener,
                                                          "user-content-manager", manager,
                                                          "settings", webkit_web_view_get_settings (opener),
                                                          NULL));
    g_object_unref (manager);

    /* Every pop-up window gets the same title, size and position. */
    GtkWidget* window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title (GTK_WINDOW (window), "Sign In");
    gtk_window_set_default_size (GTK_WINDOW (window), 500, 700);
    gtk_window_set_resizable (GTK_WINDOW (window), TRUE);
    gtk_window_move (GTK_WINDOW (window), 100, 100);
    gtk_container_add (GTK_CONTAINER (window), GTK_WIDGET (popup));

    /* The pop-up ends with the view that opened it. */
    g_ptr_array_add (view->popups, window);
    g_signal_connect (window, "destroy", G_CALLBACK (onPopupWindowDestroyed), view);

    g_signal_connect (popup, "ready-to-show", G_CALLBACK (onPopupReadyToShow), window);
    g_signal_connect (popup, "close", G_CALLBACK (onPopupClose), window);
    /* Dialogs from the pop-up are reported under its opener's view id. */
    g_signal_connect (popup, "script-dialog", G_CALLBACK (onScriptDialog), view);
    /* Pop-ups opened from a pop-up are listed on the same view and close with it. */
    g_signal_connect (popup, "create", G_CALLBACK (onCreate), view);

    sendLog ("[WebViewWrapper] Popup window created");
    /* Returning the new web view lets WebKit load the requested page into it. */
    return GTK_WIDGET (popup);
}

/* ------------------------------------------------------------------------------------ */
/* Requests */

static void sendPlugId (View* view, const char* type)
{
    /* Realizing the plug gives it the window whose id the plug-in embeds. */
    gtk_widget_realize (view->plug);
    GString* line = beginViewMessage (type, view->id);
    addIntField (line, "plug", (gint64) gtk_plug_get_id (GTK_PLUG (view->plug)));
    finishMessage (line);
}

/* The context for views of this kind, and where its anchor is kept. */
static WebKitWebContext* contextFor (gboolean ephemeral, const char* dataDir, const char* cacheDir, WebKitWebView*** anchor)
{
    /* A view is ephemeral when asked, and also whenever either folder is missing. */
    if (ephemeral || dataDir == NULL || cacheDir == NULL)
    {
        if (helper.ephemeralContext == NULL)
            helper.ephemeralContext = webkit_web_context_new_ephemeral();
        *anchor = &helper.ephemeralAnchor;
        return helper.ephemeralContext;
    }

    /* The plug-in names the same folders in every request: the first ones stay. */
    if (helper.persistentContext == NULL)
    {
        /* Explicit folders: WebKit would otherwise name them after the program. */
        WebKitWebsiteDataManager* dataManager = webkit_website_data_manager_new ("base-data-directory", dataDir,
                                                                                 "base-cache-directory", cacheDir,
                                                                                 NULL);
        /* Folders from later requests are not compared, so the first request's folders stay in
           use. */
        helper.persistentContext = webkit_web_context_new_with_website_data_manager (dataManager);

        gchar* cookies = g_build_filename (dataDir, "cookies.sqlite", NULL);
        /* The folder is made with mode 0700 before the cookie file inside it is set up. */
        g_mkdir_with_parents (dataDir, 0700);
        webkit_cookie_manager_set_persistent_storage (webkit_website_data_manager_get_cookie_manager (dataManager),
                                                      cookies, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        g_free (cookies);
        /* The context keeps the data manager, so the local reference can be dropped. */
        g_object_unref (dataManager);
    }

    *anchor = &helper.persistentAnchor;
    return helper.persistentContext;
}

static void handleCreate (JsonObject* request)
{
    gint64 id = getViewId (request);

    /* Ids at or below 0, which include a missing "view", and ids already in use are refused with a
       log. */
    if (id <= 0 || findView (id) != NULL)
    {
        sendLogf ("[WebViewWrapper] Create request for view %" G_GINT64_FORMAT " ignored", id);
        return;
    }

    gchar* url = getString (request, "url");
    gchar* userAgent = getString (request, "userAgent");
    gchar* dataDir = getString (request, "dataDir");
    gchar* cacheDir = getString (request, "cacheDir");
    /* The size falls back to 800 by 600, and fractions are cut by the cast. */
    int width = (int) getNumber (request, "width", 800);
    int height = (int) getNumber (request, "height", 600);

    View* view = g_new0 (View, 1);
    view->id = id;
    view->userScripts = g_ptr_array_new_with_free_func ((GDestroyNotify) webkit_user_script_unref);
    view->popups = g_ptr_array_new();
    view->cancellable = g_cancellable_new();
    /* Inserted first, so findView already finds the view while the rest of this request builds it. */
    g_hash_table_insert (helper.views, g_memdup2 (&id, sizeof (id)), view);

    /* This sets view->anchor, which the web view's construction below reads. */
    WebKitWebContext* context = contextFor (getBool (request, "ephemeral"), dataDir, cacheDir, &view->anchor);

    view->contentManager = webkit_user_content_manager_new();
    /* onScriptMessage reads this id back from the manager to name the view in its reports. */
    g_object_set_data_full (G_OBJECT (view->contentManager), "overdeck-view-id", g_memdup2 (&id, sizeof (id)), g_free);

    JsonArray* scripts = getArray (request, "scripts");
    guint numScripts = scripts != NULL ? json_array_get_length (scripts) : 0;
    for (guint i = 0; i < numScripts; ++i)
    {
        JsonNode* entryNode = json_array_get_element (scripts, i);
        /* A non-object entry reads as NULL and is skipped, as is an object without a string
           "source". */
        JsonObject* entry = JSON_NODE_HOLDS_OBJECT (entryNode) ? json_node_get_object (entryNode) : NULL;
        gchar* source = getString (entry, "source");

        if (source != NULL)
        {
            WebKitUserScript* script = webkit_user_script_new (source,
                                                               getBool (entry, "topFrameOnly") ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                                                               : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                               NULL, NULL);
            webkit_user_content_manager_add_script (view->contentManager, script);
            /* Kept on the view too, so pop-ups it opens get the same scripts. */
            g_ptr_array_add (view->userScripts, script);
        }

        g_free (source);
    }

    JsonArray* handlers = getArray (request, "handlers");
    guint numHandlers = handlers != NULL ? json_array_get_length (handlers) : 0;
    for (guint i = 0; i < numHandlers; ++i)
    {
        JsonNode* entry = json_array_get_element (handlers, i);
        /* Only string entries name handlers; others are skipped without a log. */
        if (JSON_NODE_HOLDS_VALUE (entry) && json_node_get_value_type (entry) == G_TYPE_STRING)
            registerHandler (view, json_node_get_string (entry));
    }

    view->settings = webkit_settings_new();
    if (userAgent != NULL)
        webkit_settings_set_user_agent (view->settings, userAgent);
    webkit_settings_set_hardware_acceleration_policy (view->settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    /* File URLs reach other file URLs only on request, and never reach every origin. */
    webkit_settings_set_allow_file_access_from_file_urls (view->settings, getBool (request, "allowFileAccess"));
    webkit_settings_set_allow_universal_access_from_file_urls (view->settings, FALSE);
    /* Pop-ups only from a user gesture. */
    webkit_settings_set_javascript_can_open_windows_automatically (view->settings, FALSE);

    /* With an anchor, the view joins its running web process (and its context). */
    view->webView = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                                   "web-context", context,
                                                   "related-view", *view->anchor,
                                                   "user-content-manager", view->contentManager,
                                                   "settings", view->settings,
                                                   NULL));
    /* The helper keeps its own reference so the view survives moving between plugs. */
    g_object_ref_sink (view->webView);

    /* Each of these connections passes the view as data, which is what destroyView's
       disconnect_by_data matches. */
    g_signal_connect (view->webView, "load-changed", G_CALLBACK (onLoadChanged), view);
    g_signal_connect (view->webView, "load-failed", G_CALLBACK (onLoadFailed), view);
    g_signal_connect (view->webView, "notify::is-loading", G_CALLBACK (onStateChanged), view);
    g_signal_connect (view->webView, "notify::uri", G_CALLBACK (onStateChanged), view);
    g_signal_connect (view->webView, "create", G_CALLBACK (onCreate), view);
    g_signal_connect (view->webView, "script-dialog", G_CALLBACK (onScriptDialog), view);
    g_signal_connect (view->webView, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), view);

    /* An unembedded plug at the requested default size; handleEmbed moves the web view onto the
       embedder's socket later. */
    view->plug = gtk_plug_new (0);
    gtk_window_set_default_size (GTK_WINDOW (view->plug), width, height);
    gtk_container_add (GTK_CONTAINER (view->plug), GTK_WIDGET (view->webView));
    gtk_widget_show (GTK_WIDGET (view->webView));

    /* The plug id is reported before the load starts. */
    sendPlugId (view, "ready");

    /* Without a "url", an empty URI is loaded. */
    webkit_web_view_load_uri (view->webView, url != NULL ? url : "");

    g_free (url);
    g_free (userAgent);
    g_free (dataDir);
    g_free (cacheDir);
}

/* Ends a view and everything it opened; the page's own process goes with it. */
static void destroyView (View* view)
{
    /* Cancelling first makes pending evaluations finish as cancelled; their callbacks hold ids
       only, not this View. */
    g_cancellable_cancel (view->cancellable);
    /* Closes and frees every dialog of this view. */
    g_hash_table_foreach_remove (helper.dialogs, isDialogOfView, &view->id);

    /* Destroys the last window each time; its destroy handler removes it from the list, so the
       loop ends when none is left. */
    while (view->popups->len > 0)
        gtk_widget_destroy (GTK_WIDGET (g_ptr_array_index (view->popups, view->popups->len - 1)));

    g_signal_handlers_disconnect_by_data (view->webView, view);
    /* Message handlers carry name copies, not the view, as data, so they are cut by function,
       which frees those copies. */
    g_signal_handlers_disconnect_matched (view->contentManager, G_SIGNAL_MATCH_FUNC, 0, 0, NULL,
                                          (gpointer) onScriptMessage, NULL);
    /* The plug goes first; the web view outlives it on the helper's reference until the next line. */
    gtk_widget_destroy (view->plug);
    g_object_unref (view->webView);
    g_object_unref (view->contentManager);
    g_object_unref (view->settings);
    g_object_unref (view->cancellable);
    g_ptr_array_free (view->popups, TRUE);
    g_ptr_array_free (view->userScripts, TRUE);

    /* Frees the key copy and the View itself, so nothing after this may touch view. */
    g_hash_table_remove (helper.views, &view->id);
}

static void handleEmbed (View* view, JsonObject* request)
{
    double socket = getNumber (request, "socket", 0);

    /* The socket id must lie between 1 and 4294967295, the largest 32-bit unsigned value;
       fractions are cut by the cast. */
    if (view == NULL || socket <= 0 || socket > 4294967295.0)
        return;

    GdkDisplay* display = gdk_display_get_default();
    /* X errors from these calls, such as a vanished socket window, are collected and only logged
       below. */
    gdk_x11_display_error_trap_push (display);

    GtkWidget* plug = gtk_plug_new ((Window) socket);

    /* The plug starts at the socket's size: an embedder that never sizes it, or sizes it
       before the plug is there, would otherwise leave the page at its smallest. */
    GdkWindow* socketWindow = gdk_x11_window_foreign_new_for_display (display, (Window) socket);
    /* NULL when the id names no window; a size is applied only when both sides are above 0. */
    if (socketWindow != NULL)
    {
        const int width = gdk_window_get_width (socketWindow);
        const int height = gdk_window_get_height (socketWindow);
        if (width > 0 && height > 0)
            gtk_window_set_default_size (GTK_WINDOW (plug), width, height);
        g_object_unref (socketWindow);
    }

    GtkWidget* webView = GTK_WIDGET (view->webView);
    /* While between containers the web view lives on the helper's reference. */
    gtk_container_remove (GTK_CONTAINER (view->plug), webView);
    gtk_container_add (GTK_CONTAINER (plug), webView);
    gtk_widget_destroy (view->plug);
    view->plug = plug;
    gtk_widget_show_all (plug);

    /* Flushing makes the X errors arrive before the trap is popped. */
    gdk_display_flush (display);
    if (gdk_x11_display_error_trap_pop (display) != 0)
        sendLog ("[WebViewWrapper] Embedding the web view failed");

    /* Reported even after an X error, with the new plug's id. */
    sendPlugId (view, "embedded");
}

/* Carries ids rather than a View pointer, so the callback is valid after the view is destroyed. */
typedef struct
{
    gint64 viewId;
    gint64 id;
} Evaluation;

static void sendEvalFailure (gint64 viewId, gint64 id, const char* error)
{
    GString* line = beginViewMessage ("evalResult", viewId);
    addIntField (line, "id", id);
    addBoolField (line, "ok", FALSE);
    addStringField (line, "error", error);
    finishMessage (line);
}

static void onEvaluated (GObject* object, GAsyncResult* result, gpointer data)
{
    Evaluation* evaluation = data;
    GError* error = NULL;
    /* A cancelled evaluation, as after destroyView, also ends here with NULL and an error. */
    JSCValue* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (object), result, &error);

    if (value == NULL)
    {
        sendEvalFailure (evaluation->viewId, evaluation->id, error != NULL ? error->message : "unknown error");
    }
    else
    {
        gchar* text = NULL;

        /* undefined becomes "(null)" and null "<null>"; strings, numbers and booleans become their
           text, and anything else JSON. */
        if (jsc_value_is_undefined (value))
            text = g_strdup ("(null)");
        else if (jsc_value_is_null (value))
            text = g_strdup ("<null>");
        else if (jsc_value_is_string (value) || jsc_value_is_number (value) || jsc_value_is_boolean (value))
            text = jsc_value_to_string (value);
        else
            text = jsc_value_to_json (value, 0);

        /* Longer text is cut at maxMessageBodyLength bytes; a character split by the cut is
           repaired when appendJsonString makes the text valid UTF-8. */
        if (text != NULL && strlen (text) > maxMessageBodyLength)
            text[maxMessageBodyLength] = 0;

        GString* line = beginViewMessage ("evalResult", evaluation->viewId);
        addIntField (line, "id", evaluation->id);
        addBoolField (line, "ok", TRUE);
        /* The result always goes out as a JSON string, empty when conversion gave nothing. */
        addStringField (line, "result", text != NULL ? text : "");
        finishMessage (line);
        g_free (text);
        g_object_unref (value);
    }

    g_clear_error (&error);
    g_free (evaluation);
}

static void handleEval (View* view, gint64 viewId, JsonObject* request)
{
    /* A missing id reads as 0 and is echoed back as given. */
    gint64 id = (gint64) getNumber (request, "id", 0);
    gchar* script = getString (request, "script");

    if (view != NULL && script != NULL)
    {
        Evaluation* evaluation = g_new0 (Evaluation, 1);
        evaluation->viewId = viewId;
        evaluation->id = id;
        /* Length -1 takes the script up to its terminating NUL; the callback owns evaluation and
           frees it. */
        webkit_web_view_evaluate_javascript (view->webView, script, -1, NULL, NULL, view->cancellable,
                                             onEvaluated, evaluation);
    }
    else
    {
        /* An unknown view or a missing script is answered at once with a failure under the same
           id. */
        sendEvalFailure (viewId, id, "no web view");
    }

    g_free (script);
}

static void handleRequest (const char* text, gsize length)
{
    JsonParser* parser = json_parser_new();

    /* Lines that are not valid JSON or whose root is not an object are dropped without a report. */
    if (! json_parser_load_from_data (parser, text, (gssize) length, NULL)
        || json_parser_get_root (parser) == NULL
        || ! JSON_NODE_HOLDS_OBJECT (json_parser_get_root (parser)))
    {
        g_object_unref (parser);
        return;
    }

    JsonObject* request = json_node_get_object (json_parser_get_root (parser));
    gchar* type = getString (request, "type");
    gint64 viewId = getViewId (request);
    /* The view is looked up once for every type; for create it is normally NULL. */
    View* view = findView (viewId);

    /* A missing type and any unknown type fall through and are ignored. */
    if (type == NULL)
        ;
    else if (strcmp (type, "eval") == 0)
        handleEval (view, viewId, request);
    else if (strcmp (type, "create") == 0)
        handleCreate (request);
    else if (strcmp (type, "destroy") == 0)
    {
        if (view != NULL)
            destroyView (view);
    }
    else if (strcmp (type, "addHandler") == 0)
    {
        gchar* name = getString (request, "name");
        registerHandler (view, name);
        g_free (name);
    }
    else if (strcmp (type, "embed") == 0)
        handleEmbed (view, request);
    else if (strcmp (type, "dialogAnswer") == 0)
        answerDialog (viewId, (guint) getNumber (request, "id", 0), getBool (request, "confirmed"));

    g_free (type);
    g_object_unref (parser);
}

static gboolean onIpcReadable (gint fd, GIOCondition condition, gpointer userData)
{
    (void) condition;
    (void) userData;

    char chunk[readChunkSize];
    /* Blocking recv, called only when the watch reports the socket readable or hung up. */
    ssize_t count = recv (fd, chunk, sizeof (chunk), 0);

    /* An interrupted or empty read waits for the next readiness. */
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return G_SOURCE_CONTINUE;

    /* A count of 0 means the peer closed; any other error also ends the helper. */
    if (count <= 0)
        _exit (0); /* the plug-in closed the connection */

    const char* data = chunk;
    const char* end = chunk + count;

    /* Splits the chunk at newlines: "ab\ncd" hands "ab" over as a request and keeps "cd" in input
       for the next chunk. */
    while (data < end)
    {
        const char* newline = memchr (data, '\n', (size_t) (end - data));
        const char* segmentEnd = newline != NULL ? newline : end;
        gsize segmentLength = (gsize) (segmentEnd - data);

        if (! helper.discardingLine)
        {
            /* A line whose total would pass maxRequestLength is dropped, with what was kept of it,
               and the rest is skipped until its newline. */
            if (helper.input->len + segmentLength > maxRequestLength)
            {
                helper.discardingLine = TRUE;
                g_string_truncate (helper.input, 0);
            }
            else
            {
                g_string_append_len (helper.input, data, (gssize) segmentLength);
            }
        }

        if (newline != NULL)
        {
            /* Empty lines and discarded lines are never handled. */
            if (! helper.discardingLine && helper.input->len > 0)
                handleRequest (helper.input->str, helper.input->len);

            g_string_truncate (helper.input, 0);
            /* A newline always ends discarding, so the next line starts fresh. */
            helper.discardingLine = FALSE;
        }

        /* Steps past the newline, or to the end when the chunk ended mid-line. */
        data = segmentEnd + (newline != NULL ? 1 : 0);
    }

    return G_SOURCE_CONTINUE;
}

/* ------------------------------------------------------------------------------------ */

/* A process whose parent ended is given another one. (PR_SET_PDEATHSIG would follow the
   thread that started the helper, not the process, and end every view when a host thread
   that once opened an editor ends.) */
static gboolean checkParent (gpointer data)
{
    (void) data;
    /* When the parent ends, the process is reparented and getppid no longer returns the pid given
       at start. */
    if ((long) getppid() != helper.parentPid)
        _exit (0);
    return G_SOURCE_CONTINUE;
}

int main (int argc, char** argv)
{
    helper.ipcFd = defaultIpcFd;

    for (int i = 1; i < argc; ++i)
    {
        /* The prefixes are 9 and 13 characters long; a value that is not a number reads as 0. */
        if (g_str_has_prefix (argv[i], "--ipc-fd="))
            helper.ipcFd = atoi (argv[i] + 9);
        else if (g_str_has_prefix (argv[i], "--parent-pid="))
            helper.parentPid = atol (argv[i] + 13);
    }

    /* Writes to a closed socket then return an error instead of killing the process. */
    signal (SIGPIPE, SIG_IGN);

    /* Made before anything can call sendLog, including the display failure below. */
    helper.output = g_byte_array_new();

    if (helper.parentPid > 0)
    {
        /* It may have ended before the helper started. */
        checkParent (NULL);
        /* Checked every second for the rest of the process. */
        g_timeout_add_seconds (1, checkParent, NULL);
    }

    g_set_prgname ("overdeck-webview-helper");

    /* GtkPlug and XEmbed exist only on X11. */
    gdk_set_allowed_backends ("x11");

    /* When the display cannot be opened, the log is queued and offered to the socket, a line goes
       to stderr and main returns noDisplayExitCode. */
    if (! gtk_init_check (&argc, &argv))
    {
        sendLog ("[WebViewWrapper] Web view helper cannot open the X11 display");
        fprintf (stderr, "overdeck-webview-helper: cannot open the X11 display \"%s\"\n",
                 g_getenv ("DISPLAY") != NULL ? g_getenv ("DISPLAY") : "");
        return noDisplayExitCode;
    }

    /* The tables exist before reading starts, so no request can reach them uninitialised. */
    helper.input = g_string_new (NULL);
    helper.views = g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free, g_free);
    /* Dialog keys are plain integers, so only the values need freeing. */
    helper.dialogs = g_hash_table_new_full (g_direct_hash, g_direct_equal, NULL, freePendingDialog);

    /* Requests are read only from here on; the helper ends through _exit when the plug-in closes
       the socket. */
    g_unix_fd_add (helper.ipcFd, G_IO_IN | G_IO_HUP | G_IO_ERR, onIpcReadable, NULL);

    /* Runs until a path above calls _exit; every request and report is handled on this loop. */
    gtk_main();
    return 0;
}
