#include "webview/helper/Protocol.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib-unix.h>

enum
{
    readChunkSize = 65536
};

/* Requests from the plug-in may carry large scripts; anything longer is discarded. */
static const gsize maxRequestLength = 64u * 1024u * 1024u;
/* While this much waits for the plug-in to read it, page messages are dropped. */
static const gsize maxPendingOutput = 64u * 1024u * 1024u;

static int ipcFd = -1;
static GString* input;
static gboolean discardingLine;

/* What the plug-in has not taken yet, from outputStart on. It is written whenever the
   socket has room, so that requests are read meanwhile: the plug-in may be writing a
   large one and read nothing until it is through. */
static GByteArray* output;
static gsize outputStart;
static guint outputWatch;

void openConnection (int fd)
{
    ipcFd = fd;
    input = g_string_new (NULL);
    output = g_byte_array_new();
}

/* ------------------------------------------------------------------------------------ */
/* Output */

static gsize pendingOutput (void)
{
    return output->len - outputStart;
}

gboolean isOutputBacklogged (void)
{
    return pendingOutput() > maxPendingOutput;
}

static gboolean onIpcWritable (gint fd, GIOCondition condition, gpointer userData);

/* Writes what waits, as far as the socket takes it now. */
static void flushOutput (void)
{
    while (pendingOutput() > 0)
    {
        ssize_t written = send (ipcFd, output->data + outputStart, pendingOutput(), MSG_NOSIGNAL | MSG_DONTWAIT);

        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;

            /* The plug-in is gone. */
            _exit (0);
        }

        outputStart += (gsize) written;
    }

    if (pendingOutput() == 0)
    {
        g_byte_array_set_size (output, 0);
        outputStart = 0;
    }
    else if (outputStart > output->len / 2)
    {
        g_byte_array_remove_range (output, 0, (guint) outputStart);
        outputStart = 0;
    }

    if (pendingOutput() > 0 && outputWatch == 0)
        outputWatch = g_unix_fd_add (ipcFd, G_IO_OUT | G_IO_ERR | G_IO_HUP, onIpcWritable, NULL);
}

static gboolean onIpcWritable (gint fd, GIOCondition condition, gpointer userData)
{
    (void) fd;
    (void) condition;
    (void) userData;

    flushOutput();
    if (pendingOutput() > 0)
        return G_SOURCE_CONTINUE;

    outputWatch = 0;
    return G_SOURCE_REMOVE;
}

static void sendLine (GString* line)
{
    g_string_append_c (line, '\n');
    g_byte_array_append (output, (const guint8*) line->str, (guint) line->len);
    flushOutput();
}

/* ------------------------------------------------------------------------------------ */
/* Reports */

JsonBuilder* beginReport (HelperMessageType type)
{
    JsonBuilder* report = json_builder_new();
    json_builder_begin_object (report);
    addStringMember (report, "type", helperMessageName (type));
    return report;
}

JsonBuilder* beginViewReport (HelperMessageType type, gint64 viewId)
{
    JsonBuilder* report = beginReport (type);
    addIntMember (report, "view", viewId);
    return report;
}

void addStringMember (JsonBuilder* report, const char* name, const char* value)
{
    json_builder_set_member_name (report, name);

    if (value == NULL)
    {
        json_builder_add_null_value (report);
        return;
    }

    /* json-glib writes a string's bytes as they are, and the plug-in takes only
       well-formed UTF-8. */
    gchar* valid = g_utf8_make_valid (value, -1);
    json_builder_add_string_value (report, valid);
    g_free (valid);
}

void addIntMember (JsonBuilder* report, const char* name, gint64 value)
{
    json_builder_set_member_name (report, name);
    json_builder_add_int_value (report, value);
}

void addBoolMember (JsonBuilder* report, const char* name, gboolean value)
{
    json_builder_set_member_name (report, name);
    json_builder_add_boolean_value (report, value);
}

/* json-glib 1.6 writes U+001F inside a string as it is, which is not JSON; nothing else in
   its output is a control character. */
static GString* escapeUnitSeparators (GString* text)
{
    const char* found = memchr (text->str, 0x1f, text->len);
    if (found == NULL)
        return text;

    GString* escaped = g_string_sized_new (text->len + 16);
    const char* start = text->str;
    const char* end = text->str + text->len;

    for (; found != NULL; found = memchr (start, 0x1f, (size_t) (end - start)))
    {
        g_string_append_len (escaped, start, found - start);
        g_string_append (escaped, "\\u001f");
        start = found + 1;
    }

    g_string_append_len (escaped, start, end - start);
    g_string_free (text, TRUE);
    return escaped;
}

/* The report as one line of JSON, without its newline; frees the builder. */
static GString* finishReport (JsonBuilder* report)
{
    json_builder_end_object (report);
    JsonNode* root = json_builder_get_root (report);
    JsonGenerator* generator = json_generator_new();
    json_generator_set_root (generator, root);

    GString* text = g_string_new (NULL);
    json_generator_to_gstring (generator, text);
    text = escapeUnitSeparators (text);

    g_object_unref (generator);
    json_node_unref (root);
    g_object_unref (report);
    return text;
}

void sendReport (JsonBuilder* report)
{
    GString* line = finishReport (report);
    sendLine (line);
    g_string_free (line, TRUE);
}

void sendReportWithJsonMember (JsonBuilder* report, const char* name, const char* json)
{
    /* The member is written as null and its value put in place afterwards, so the text
       goes out as WebKit wrote it: json-glib does not read back every value a page can
       send unchanged (a NUL or a lone surrogate in a string, integers beyond 64 bits). */
    static const char placeholder[] = "null}";

    json_builder_set_member_name (report, name);
    json_builder_add_null_value (report);

    GString* line = finishReport (report);
    g_assert (g_str_has_suffix (line->str, placeholder));
    g_string_truncate (line, line->len - strlen (placeholder));
    g_string_append (line, json);
    g_string_append_c (line, '}');

    sendLine (line);
    g_string_free (line, TRUE);
}

void sendLog (const char* text)
{
    JsonBuilder* report = beginReport (helperMessage_log);
    addStringMember (report, "text", text);
    sendReport (report);
}

void sendLogf (const char* format, ...)
{
    va_list args;
    va_start (args, format);
    gchar* text = g_strdup_vprintf (format, args);
    va_end (args);
    sendLog (text);
    g_free (text);
}

/* ------------------------------------------------------------------------------------ */
/* Requests */

static void parseRequest (const char* text, gsize length, RequestHandler handle)
{
    JsonParser* parser = json_parser_new();

    if (json_parser_load_from_data (parser, text, (gssize) length, NULL)
        && json_parser_get_root (parser) != NULL
        && JSON_NODE_HOLDS_OBJECT (json_parser_get_root (parser)))
        handle (json_node_get_object (json_parser_get_root (parser)));

    g_object_unref (parser);
}

void readRequests (RequestHandler handle)
{
    char chunk[readChunkSize];
    ssize_t count = recv (ipcFd, chunk, sizeof (chunk), 0);

    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return;

    if (count <= 0)
        _exit (0); /* the plug-in closed the connection */

    const char* data = chunk;
    const char* end = chunk + count;

    while (data < end)
    {
        const char* newline = memchr (data, '\n', (size_t) (end - data));
        const char* segmentEnd = newline != NULL ? newline : end;
        gsize segmentLength = (gsize) (segmentEnd - data);

        if (! discardingLine)
        {
            if (input->len + segmentLength > maxRequestLength)
            {
                discardingLine = TRUE;
                g_string_truncate (input, 0);
            }
            else
            {
                g_string_append_len (input, data, (gssize) segmentLength);
            }
        }

        if (newline != NULL)
        {
            if (! discardingLine && input->len > 0)
                parseRequest (input->str, input->len, handle);

            g_string_truncate (input, 0);
            discardingLine = FALSE;
        }

        data = segmentEnd + (newline != NULL ? 1 : 0);
    }
}

/* ------------------------------------------------------------------------------------ */
/* Reading request fields. (A JavaScriptCore context in this process would stall
   WebKit's page loads, so requests are parsed with json-glib.) */

static JsonNode* getMember (JsonObject* object, const char* name)
{
    return object != NULL && json_object_has_member (object, name) ? json_object_get_member (object, name) : NULL;
}

gchar* getString (JsonObject* object, const char* name)
{
    JsonNode* node = getMember (object, name);
    if (node == NULL || ! JSON_NODE_HOLDS_VALUE (node) || json_node_get_value_type (node) != G_TYPE_STRING)
        return NULL;
    return g_strdup (json_node_get_string (node));
}

double getNumber (JsonObject* object, const char* name, double fallback)
{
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

gboolean getBool (JsonObject* object, const char* name)
{
    JsonNode* node = getMember (object, name);
    return node != NULL && JSON_NODE_HOLDS_VALUE (node) && json_node_get_value_type (node) == G_TYPE_BOOLEAN
           && json_node_get_boolean (node);
}

JsonArray* getArray (JsonObject* object, const char* name)
{
    JsonNode* node = getMember (object, name);
    return node != NULL && JSON_NODE_HOLDS_ARRAY (node) ? json_node_get_array (node) : NULL;
}
