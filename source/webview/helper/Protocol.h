/*
 * The helper's end of the connection to the plug-in (source/webview/PROTOCOL.md): requests
 * read line by line, reports written with json-glib and queued until the socket takes them,
 * and the fields of a request read back.
 */
#pragma once

#include <json-glib/json-glib.h>

#include "webview/protocol/MessageTypes.h"

/* Page messages larger than this are dropped instead of being forwarded; script results
   are cut to it. */
static const gsize maxMessageBodyLength = 8u * 1024u * 1024u;

typedef void (*RequestHandler) (JsonObject* request);

void openConnection (int fd);

/* Reads what the plug-in has sent and hands each complete request to `handle`, in order.
   Ends the helper when the plug-in has closed the connection. */
void readRequests (RequestHandler handle);

/* True while so much waits for the plug-in to read it that page messages are dropped. */
gboolean isOutputBacklogged (void);

/* A report is built as a JSON object whose "type" (and "view") are already set; sending
   it writes it as one line and frees the builder. */
JsonBuilder* beginReport (HelperMessageType type);
JsonBuilder* beginViewReport (HelperMessageType type, gint64 viewId);
void addStringMember (JsonBuilder* report, const char* name, const char* value);
void addIntMember (JsonBuilder* report, const char* name, gint64 value);
void addBoolMember (JsonBuilder* report, const char* name, gboolean value);
void sendReport (JsonBuilder* report);
/* Sends the report with `json`, a JSON text as WebKit wrote it, as its last member. */
void sendReportWithJsonMember (JsonBuilder* report, const char* name, const char* json);

void sendLog (const char* text);
void sendLogf (const char* format, ...) G_GNUC_PRINTF (1, 2);

/* The fields of a request; a missing field or one of another type reads as NULL, the
   fallback or FALSE. */
gchar* getString (JsonObject* object, const char* name);
double getNumber (JsonObject* object, const char* name, double fallback);
gboolean getBool (JsonObject* object, const char* name);
JsonArray* getArray (JsonObject* object, const char* name);
