#pragma once

#include "engine/Progression.h"

#include <juce_core/juce_core.h>

/**
    The tablature as the page keeps it, a JSON array of steps
        [{"scaleId": "a_harmonic_minor", "chordName": "E7", "beats": 4}, ...]
    read into a progression. Read as untrusted text: an entry that is no object is left
    out; a step whose scale or chord the scale lists cannot be found keeps its beats as
    silence (beats: a whole number 1..16, a number text, or 4); at most 64 steps.
*/
namespace ProgressionJson
{
/** `skipped`, when given, gets one line per entry left out or kept silent. */
Progression read (const juce::String& json, juce::StringArray* skipped = nullptr);
} // namespace ProgressionJson
