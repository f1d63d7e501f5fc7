/*
 * Reads and writes the keyboard settings as one JSON object. read starts from a default
 * PlaySettings and replaces a field only when its value passes its check, so a missing or bad
 * field keeps the default. write looks up the same name tables that read searches, so each enum
 * turns into the same text read turns back into it.
 */
#include "persistence/PlaySettingsJson.h"

#include "common/UntrustedText.h"

#include <cmath>

namespace
{
// A name's position is the enum value read casts it to and the index write looks up, so each
// table's order must match its enum's values.
constexpr const char* modeNames[] = { "off", "chords", "scale" };
constexpr const char* sizeNames[] = { "triads", "sevenths" };
constexpr const char* snapNames[] = { "nearest", "up", "down", "drop" };

/** The index of the field's text among the names, or the fallback. */
template <size_t N>
int choiceOf (const juce::var& object, const char* field, const char* const (&names)[N], int fallback)
{
    // A missing field gives a void var, which is no string, so it takes the fallback.
    const auto& value = object[field];
    if (! value.isString())
        return fallback;

    for (size_t i = 0; i < N; ++i)
        if (value.toString() == names[i])
            return (int) i;
    return fallback;
}

/** A whole number within the bounds, or the fallback. */
int numberOf (const juce::var& object, const char* field, int low, int high, int fallback)
{
    const auto& value = object[field];
    // Booleans, strings and other kinds fall back; only numbers go on.
    if (! (value.isInt() || value.isInt64() || value.isDouble()))
        return fallback;

    const double number = value;
    // Rejects NaN, infinities, fractions such as 3.5, and anything out of bounds such as 17 for a
    // channel.
    if (! std::isfinite (number) || number != std::floor (number) || number < low || number > high)
        return fallback;
    return (int) number;
}
} // namespace

PlaySettings PlaySettingsJson::read (const juce::String& json)
{
    PlaySettings settings;
    // Text over the limits is never parsed and gives every default.
    if (! UntrustedText::isJsonWithinLimits (json))
        return settings;

    const auto object = UntrustedText::parseJson (json);
    if (! UntrustedText::isJsonObject (object))
        return settings;

    settings.mode = (KeyMode) choiceOf (object, "mode", modeNames, (int) settings.mode);
    settings.inputChannel = numberOf (object, "inputChannel", 0, 16, settings.inputChannel);
    settings.outputChannel = numberOf (object, "outputChannel", 0, 16, settings.outputChannel);
    settings.low = numberOf (object, "low", 0, 127, settings.low);
    settings.high = numberOf (object, "high", 0, 127, settings.high);
    settings.size = (ChordSize) choiceOf (object, "size", sizeNames, (int) settings.size);
    settings.snap = (SnapMode) choiceOf (object, "snap", snapNames, (int) settings.snap);
    // Only a real JSON boolean counts; a string "true" or the number 1 leaves the default.
    if (object["markers"].isBool())
        settings.markers = (bool) object["markers"];
    if (object["followTransport"].isBool())
        settings.followTransport = (bool) object["followTransport"];
    return settings;
}

juce::String PlaySettingsJson::write (const PlaySettings& settings)
{
    // Each value is either a fixed name from the tables or an integer, so plain concatenation
    // needs no escaping.
    return juce::String ("{\"mode\":\"") + modeNames[(int) settings.mode] + "\",\"inputChannel\":"
           + juce::String (settings.inputChannel) + ",\"outputChannel\":" + juce::String (settings.outputChannel)
           + ",\"low\":" + juce::String (settings.low) + ",\"high\":" + juce::String (settings.high) + ",\"size\":\""
           + sizeNames[(int) settings.size] + "\",\"snap\":\"" + snapNames[(int) settings.snap]
           + "\",\"markers\":" + (settings.markers ? "true" : "false")
           + ",\"followTransport\":" + (settings.followTransport ? "true" : "false") + "}";
}
