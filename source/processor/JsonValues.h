#pragma once

#include "persistence/StateStream.h"

#include <juce_core/juce_core.h>

// JSON texts from the page or a saved project are untrusted: these are the only ways the
// processor and the editor read them.

/** Parses a text from outside. A text that nests deeper than StateStream::maxJsonNesting
    or holds a run of digits juce::JSON cannot read without overflowing is refused like
    any other text that is not JSON: the result is a void var. */
inline juce::var parseUntrustedJson (const juce::String& text)
{
    if (! StateStream::jsonNestingWithin (text))
        return {};
    return juce::JSON::parse (text);
}

/** A JSON value as int: numbers out of range saturate, NaN and non-numbers give 0, and a
    text is read like juce::String::getIntValue. */
inline int jsonInt (const juce::var& value)
{
    return StateStream::toInt (value);
}

/** A JSON object ({...}). JUCE's var also reports arrays as objects. */
inline bool isJsonObject (const juce::var& value)
{
    return value.isObject() && ! value.isArray();
}
