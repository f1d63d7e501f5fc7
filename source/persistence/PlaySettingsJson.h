#pragma once

#include "engine/KeyPlayer.h"

#include <juce_core/juce_core.h>

/**
    The keyboard's settings as the project and the page keep them ("playSettings"), one
    JSON object:
        {"mode": "off"|"chords"|"scale", "inputChannel": 0..16, "outputChannel": 0..16,
         "low": 0..127, "high": 0..127, "size": "triads"|"sevenths",
         "snap": "nearest"|"up"|"down"|"drop", "markers": true|false,
         "followTransport": true|false}
    Read as untrusted text: every field that is missing or bad takes its default, and a
    text that is no object gives the defaults.
*/
namespace PlaySettingsJson
{
PlaySettings read (const juce::String& json);

/** Compact JSON with every field, in the order above. */
juce::String write (const PlaySettings& settings);
} // namespace PlaySettingsJson
