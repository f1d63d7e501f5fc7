/*
 * Turns a shared scale snapshot into one line of JSON, with the numeric fields formatted directly
 * and the chord name passed through jsonString to produce a valid JSON string.
 */
#include "SharedStateJson.h"
#include "common/Utf8Text.h"

#include <cstdio>

namespace
{
/** The name field as a JSON string: up to its first NUL, bad bytes as U+FFFD. */
std::string jsonString (const char* field, std::size_t fieldSize)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (field);
    // The scan stops at the first NUL or at fieldSize, so a name that fills its field without a
    // terminator is still read only within the field.
    std::size_t end = 0;
    while (end < fieldSize && bytes[end] != 0)
        ++end;

    std::string out = "\"";
    for (std::size_t i = 0; i < end;)
    {
        const auto length = Utf8Text::sequenceLength (bytes + i, end - i);
        // A zero length marks a malformed byte; it becomes U+FFFD and only that one byte is
        // skipped, so the loop always advances.
        if (length == 0)
        {
            out += "\\ufffd";
            ++i;
            continue;
        }

        const auto c = bytes[i];
        if (length == 1 && (c == '"' || c == '\\'))
        {
            out += '\\';
            out += (char) c;
        }
        else if (length == 1 && (c < 0x20 || c == 0x7f))
        {
            char escaped[8];
            std::snprintf (escaped, sizeof (escaped), "\\u%04x", (unsigned) c);
            out += escaped;
        }
        else
        {
            out.append (field + i, length);
        }
        i += length;
    }
    return out + "\"";
}
} // namespace

std::string toJson (const SharedScaleSnapshot& s)
{
    const auto tempo = (long long) s.tempoTimes100;
    // The sign is printed apart from the magnitude, so -1250 gives "-12.50" and 5 gives "0.05".
    const auto magnitude = tempo < 0 ? -tempo : tempo;

    char text[256];
    std::snprintf (text, sizeof (text),
                   "{\"changeCounter\":%llu,\"scaleRoot\":%d,\"scaleClass\":%d,\"chordRoot\":%d,"
                   "\"chordPitchClasses\":%u,\"chordName\":",
                   (unsigned long long) s.changeCounter, (int) s.scaleRoot, (int) s.scaleClass, (int) s.chordRoot,
                   (unsigned) s.chordPitchClasses);

    char tail[128];
    std::snprintf (tail, sizeof (tail), ",\"tempo\":%s%lld.%02lld,\"tempoTimes100\":%d}", tempo < 0 ? "-" : "",
                   magnitude / 100, magnitude % 100, (int) s.tempoTimes100);

    // The text part ends with "chordName": and the tail begins with a comma, so the quoted name
    // fits between them.
    return text + jsonString (s.chordName, sizeof (s.chordName)) + tail;
}
