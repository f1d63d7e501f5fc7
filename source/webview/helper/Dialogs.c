/*
 * Hands the alert and confirm dialogs a page opens to the plug-in and finishes them later. Each
 * dialog is kept in a table under a fresh numeric id, together with its view's id, and is reported
 * to the plug-in. It is closed and removed when the plug-in's answer for that id and view arrives,
 * or when closeDialogsOf ends its view. initDialogs must run before any dialog arrives, because it
 * creates the table.
 */
#include "webview/helper/Dialogs.h"

#include "webview/helper/Protocol.h"

typedef struct
{
    gint64 viewId;
    WebKitScriptDialog* dialog;
} PendingDialog;

static GHashTable* dialogs; /* id -> PendingDialog* */
static guint nextDialogId;

static void freePendingDialog (gpointer data)
{
    PendingDialog* pending = data;
    webkit_script_dialog_unref (pending->dialog);
    g_free (pending);
}

void initDialogs (void)
{
    /* The table owns its values: removing an entry drops its dialog reference and frees it through
       freePendingDialog. Keys are ids stored as pointers and need no freeing. */
    dialogs = g_hash_table_new_full (g_direct_hash, g_direct_equal, NULL, freePendingDialog);
}

static gboolean onScriptDialog (WebKitWebView* webView, WebKitScriptDialog* dialog, gpointer data)
{
    (void) webView;
    View* view = data;

    WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type (dialog);

    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)
        return FALSE; /* text input and before-unload keep WebKit's own dialogs */

    PendingDialog* pending = g_new0 (PendingDialog, 1);
    pending->viewId = view->id;
    pending->dialog = webkit_script_dialog_ref (dialog);

    /* The pre-increment makes ids start at 1, so a request without an id reads 0 and matches no
       entry. */
    guint id = ++nextDialogId;
    g_hash_table_insert (dialogs, GUINT_TO_POINTER (id), pending);

    JsonBuilder* report = beginViewReport (helperMessage_dialog, view->id);
    addIntMember (report, "id", id);
    addStringMember (report, "kind", type == WEBKIT_SCRIPT_DIALOG_ALERT ? "alert" : "confirm");
    addStringMember (report, "message", webkit_script_dialog_get_message (dialog));
    sendReport (report);
    /* TRUE tells WebKit the dialog is handled here, so it stays open until handleDialogAnswer or
       closeDialogsOf closes it. */
    return TRUE;
}

void watchDialogs (WebKitWebView* webView, View* view)
{
    g_signal_connect (webView, "script-dialog", G_CALLBACK (onScriptDialog), view);
}

void handleDialogAnswer (gint64 viewId, JsonObject* request)
{
    guint id = (guint) getNumber (request, "id", 0);
    PendingDialog* pending = g_hash_table_lookup (dialogs, GUINT_TO_POINTER (id));

    /* An id that was already answered or closed, or that belongs to another view, is ignored. */
    if (pending == NULL || pending->viewId != viewId)
        return;

    if (webkit_script_dialog_get_dialog_type (pending->dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed (pending->dialog, getBool (request, "confirmed"));

    /* The dialog is closed before the entry is removed, because removal drops the reference kept
       on it. */
    webkit_script_dialog_close (pending->dialog);
    g_hash_table_remove (dialogs, GUINT_TO_POINTER (id));
}

static gboolean isDialogOfView (gpointer key, gpointer value, gpointer viewId)
{
    (void) key;
    PendingDialog* pending = value;

    if (pending->viewId != *(const gint64*) viewId)
        return FALSE;

    /* Returning TRUE after closing makes the table remove the entry and free it. */
    webkit_script_dialog_close (pending->dialog);
    return TRUE;
}

void closeDialogsOf (gint64 viewId)
{
    g_hash_table_foreach_remove (dialogs, isDialogOfView, &viewId);
}
