#pragma once

#include <juce_core/juce_core.h>

/** A JSON object ({...}). JUCE's var also reports arrays as objects. */
inline bool isJsonObject (const juce::var& value)
{
    return value.isObject() && ! value.isArray();
}
