/*
 * Turns what happens in a view's page into reports to the plug-in, and runs the plug-in's scripts
 * there. Messages posted to a registered handler name reach onScriptMessage. It classifies the
 * value, serialises it and sends it with the JSON body unchanged, or drops it when output is
 * backlogged or the body is too long. watchPage turns load events into "nav" reports, URI and
 * loading changes into "state" reports, and the end of the web process into a "pageEnded" report.
 * handleEval runs a script asynchronously and answers with an evalResult carrying the request's
 * id.
 */
#include "webview/helper/Page.h"

#include <string.h>

#include "webview/helper/Protocol.h"
#include "webview/helper/WebContexts.h"

/* Page messages dropped while the plug-in was not reading, told in the next log line. */
static guint droppedMessages;

/* ------------------------------------------------------------------------------------ */
/* Page messages */

static const char* kindOf (JSCValue* value)
{
    /* The order matters: arrays and functions are objects too, so arrays are tested first and
       functions fall through to "other". */
    if (jsc_value_is_undefined (value) || jsc_value_is_null (value))
        return "none";
    if (jsc_value_is_string (value))
        return "text";
    if (jsc_value_is_array (value))
        return "array";
    if (jsc_value_is_object (value) && ! jsc_value_is_function (value))
        return "object";
    return "other";
}

/* The value as JSON; NULL for values that cannot be serialised (cycles, too deep). */
static gchar* toJson (JSCValue* value)
{
    /* A value that cannot be serialised, such as a cyclic object, gives NULL and can leave an
       exception in the page's context, which is cleared here. */
    gchar* json = jsc_value_to_json (value, 0);

    JSCContext* context = jsc_value_get_context (value);
    if (jsc_context_get_exception (context) != NULL)
        jsc_context_clear_exception (context);

    return json;
}

static void onScriptMessage (WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data)
{
    /* The handler name copy that registerHandler attached to this connection; the connection owns
       it and frees it on disconnect. */
    const char* name = (const char*) data;
    const gint64* viewId = g_object_get_data (G_OBJECT (manager), "overdeck-view-id");
    JSCValue* value = webkit_javascript_result_get_js_value (result);

    /* A message from a content manager with no view id stored under this key is ignored. */
    if (viewId == NULL)
        return;

    /* While the plug-in is behind, messages are counted rather than queued. The count goes out as
       a single log line before the next message that gets through. */
    if (isOutputBacklogged())
    {
        ++droppedMessages;
        return;
    }

    if (droppedMessages > 0)
    {
        sendLogf ("[WebViewWrapper] Dropped %u page messages: the plug-in was not reading", droppedMessages);
        droppedMessages = 0;
    }

    const char* kind = kindOf (value);
    gchar* body = NULL;

    /* Undefined and null send no body. A value that fails to serialise is sent as kind "other",
       also without a body. */
    if (strcmp (kind, "none") != 0)
    {
        body = toJson (value);
        if (body == NULL)
            kind = "other";
    }

    /* An over-long body drops the whole message with a log line. Eval results are truncated
       instead. */
    if (body != NULL && strlen (body) > maxMessageBodyLength)
    {
        sendLogf ("[WebViewWrapper] Dropped %s message: body of %zu bytes is too large", name, strlen (body));
        g_free (body);
        return;
    }

    JsonBuilder* report = beginViewReport (helperMessage_message, *viewId);
    addStringMember (report, "name", name);
    addStringMember (report, "kind", kind);

    if (body != NULL)
        sendReportWithJsonMember (report, "body", body);
    else
        sendReport (report);

    g_free (body);
}

void registerHandler (View* view, const char* name)
{
    if (view == NULL || name == NULL || *name == 0)
        return;

    /* The detailed signal means only messages posted to this name reach the handler. */
    gchar* signal = g_strdup_printf ("script-message-received::%s", name);
    gulong handlerId = g_signal_connect_data (view->contentManager, signal, G_CALLBACK (onScriptMessage),
                                              g_strdup (name), (GClosureNotify) (void (*) (void)) g_free, 0);
    g_free (signal);

    /* WebKit refuses a name that is already registered. The connection just made is undone, so the
       name keeps a single handler. */
    if (! webkit_user_content_manager_register_script_message_handler (view->contentManager, name))
        g_signal_handler_disconnect (view->contentManager, handlerId);
}

void removeHandlers (View* view)
{
    /* Disconnects every onScriptMessage connection on the manager, whatever its name, which frees
       their name copies. */
    g_signal_handlers_disconnect_matched (view->contentManager, G_SIGNAL_MATCH_FUNC, 0, 0, NULL,
                                          (gpointer) onScriptMessage, NULL);
}

void handleAddHandler (View* view, JsonObject* request)
{
    /* A missing or non-string name gives NULL, which registerHandler ignores. */
    gchar* name = getString (request, "name");
    registerHandler (view, name);
    g_free (name);
}

/* ------------------------------------------------------------------------------------ */
/* Loads, state and the end of the web process */

static void sendState (View* view)
{
    JsonBuilder* report = beginViewReport (helperMessage_state, view->id);
    /* Both notifications call sendState, so each report carries the current loading flag and URI
       together. */
    addBoolMember (report, "loading", webkit_web_view_is_loading (view->webView));
    addStringMember (report, "uri", webkit_web_view_get_uri (view->webView));
    sendReport (report);
}

static void onStateChanged (GObject* object, GParamSpec* property, gpointer data)
{
    (void) object;
    (void) property;
    sendState ((View*) data);
}

static void sendNav (View* view, const char* event, gboolean provisional, const char* error)
{
    JsonBuilder* report = beginViewReport (helperMessage_nav, view->id);
    addStringMember (report, "event", event);
    addBoolMember (report, "provisional", provisional);
    if (error != NULL)
        addStringMember (report, "error", error);
    sendReport (report);
}

static void onLoadChanged (WebKitWebView* webView, WebKitLoadEvent event, gpointer data)
{
    (void) webView;
    View* view = data;

    switch (event)
    {
        case WEBKIT_LOAD_STARTED:
            /* Reset at each start so the flag covers only the current load; onLoadFailed sets it
               before WebKit's finished event arrives. */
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
    /* The event is the stage at which the load failed, so any stage other than committed means it
       failed before the page was committed. */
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
    JsonBuilder* report = beginViewReport (helperMessage_pageEnded, view->id);
    addStringMember (report, "reason", describeTermination (reason));
    sendReport (report);
}

void watchPage (View* view)
{
    /* Every handler gets the View as data, so the View must outlive these connections. */
    g_signal_connect (view->webView, "load-changed", G_CALLBACK (onLoadChanged), view);
    g_signal_connect (view->webView, "load-failed", G_CALLBACK (onLoadFailed), view);
    g_signal_connect (view->webView, "notify::is-loading", G_CALLBACK (onStateChanged), view);
    g_signal_connect (view->webView, "notify::uri", G_CALLBACK (onStateChanged), view);
    g_signal_connect (view->webView, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), view);
}

/* ------------------------------------------------------------------------------------ */
/* Scripts from the plug-in */

typedef struct
{
    /* Carries the view and request ids through the asynchronous evaluation; onEvaluated frees it. */
    gint64 viewId;
    gint64 id;
} Evaluation;

static void sendEvalResult (gint64 viewId, gint64 id, gboolean ok, const char* text)
{
    JsonBuilder* report = beginViewReport (helperMessage_evalResult, viewId);
    addIntMember (report, "id", id);
    addBoolMember (report, "ok", ok);
    addStringMember (report, ok ? "result" : "error", text);
    sendReport (report);
}

static gchar* describeResult (JSCValue* value)
{
    /* Undefined and null get distinct fixed texts, and strings, numbers and booleans their plain
       text. Anything else goes out as JSON, which can be NULL and is then sent as an empty result. */
    if (jsc_value_is_undefined (value))
        return g_strdup ("(null)");
    if (jsc_value_is_null (value))
        return g_strdup ("<null>");
    if (jsc_value_is_string (value) || jsc_value_is_number (value) || jsc_value_is_boolean (value))
        return jsc_value_to_string (value);
    return jsc_value_to_json (value, 0);
}

static void onEvaluated (GObject* object, GAsyncResult* result, gpointer data)
{
    Evaluation* evaluation = data;
    GError* error = NULL;
    /* When view->cancellable is cancelled, this still runs with an error, so the plug-in still
       gets a failure for that id. */
    JSCValue* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (object), result, &error);

    if (value == NULL)
    {
        sendEvalResult (evaluation->viewId, evaluation->id, FALSE, error != NULL ? error->message : "unknown error");
    }
    else
    {
        gchar* text = describeResult (value);

        if (text != NULL && strlen (text) > maxMessageBodyLength)
            text[maxMessageBodyLength] = 0;

        sendEvalResult (evaluation->viewId, evaluation->id, TRUE, text != NULL ? text : "");
        g_free (text);
        g_object_unref (value);
    }

    g_clear_error (&error);
    g_free (evaluation);
}

void handleEval (View* view, gint64 viewId, JsonObject* request)
{
    /* A missing or non-numeric id becomes 0. */
    gint64 id = (gint64) getNumber (request, "id", 0);
    gchar* script = getString (request, "script");

    if (view != NULL && script != NULL)
    {
        Evaluation* evaluation = g_new0 (Evaluation, 1);
        evaluation->viewId = viewId;
        evaluation->id = id;
        webkit_web_view_evaluate_javascript (view->webView, script, -1, NULL, NULL, view->cancellable,
                                             onEvaluated, evaluation);
    }
    else
    {
        /* Without a view or a script, the request is answered at once with a failure. */
        sendEvalResult (viewId, id, FALSE, "no web view");
    }

    g_free (script);
}
