/* The "type" of every line between the client and the helper, as PROTOCOL.md lists them:
   one table that both ends use, C (the helper) and C++ (the client). Requests go from the
   client to the helper; reports come back. */
#ifndef OVERDECK_WEBVIEW_PROTOCOL_MESSAGE_TYPES_H
#define OVERDECK_WEBVIEW_PROTOCOL_MESSAGE_TYPES_H

#include <string.h>

#define OVERDECK_HELPER_MESSAGE_TYPES(X) \
    /* client to helper */               \
    X (create)                           \
    X (destroy)                          \
    X (eval)                             \
    X (addHandler)                       \
    X (embed)                            \
    X (scale)                            \
    X (dialogAnswer)                     \
    /* helper to client */               \
    X (ready)                            \
    X (embedded)                         \
    X (log)                              \
    X (nav)                              \
    X (state)                            \
    X (message)                          \
    X (evalResult)                       \
    X (dialog)                           \
    X (pageEnded)

typedef enum
{
    helperMessageUnknown = -1,
#define OVERDECK_HELPER_MESSAGE_ENUM(name) helperMessage_##name,
    OVERDECK_HELPER_MESSAGE_TYPES (OVERDECK_HELPER_MESSAGE_ENUM)
#undef OVERDECK_HELPER_MESSAGE_ENUM
        helperMessageTypeCount
} HelperMessageType;

static const char* const helperMessageNames[] = {
#define OVERDECK_HELPER_MESSAGE_NAME(name) #name,
    OVERDECK_HELPER_MESSAGE_TYPES (OVERDECK_HELPER_MESSAGE_NAME)
#undef OVERDECK_HELPER_MESSAGE_NAME
};

/* The text of a type, as it goes on the wire. */
static inline const char* helperMessageName (HelperMessageType type)
{
    return type >= 0 && type < helperMessageTypeCount ? helperMessageNames[type] : "";
}

/* The type a line names; helperMessageUnknown for a missing or unknown name. */
static inline HelperMessageType helperMessageTypeOf (const char* name)
{
    if (! name)
        return helperMessageUnknown;

    for (int i = 0; i < (int) helperMessageTypeCount; ++i)
        if (strcmp (helperMessageNames[i], name) == 0)
            return (HelperMessageType) i;

    return helperMessageUnknown;
}

#endif
