#pragma once

// Text from outside (the page, a saved project, another process) on its way into JUCE
// types. juce::String assumes well-formed UTF-8, and juce::JSON recurses once per nesting
// level and reads integer and exponent digits into plain ints without an overflow check,
// so everything from outside passes through here first. One set of limits serves every
// reader.

#include <juce_core/juce_core.h>

#include <cstddef>

namespace UntrustedText
{
/** Deepest array / object nesting a JSON text from outside may have. */
inline constexpr int maxJsonNesting = 64;

/** Longest run of integer digits (longer ones overflow juce::JSON's reader). */
inline constexpr int maxIntegerDigits = 18;

/** Longest run of exponent digits (juce::JSON reads the exponent into an int). */
inline constexpr int maxExponentDigits = 9;

/** The bytes as a juce::String; false (and `out` untouched) when they are not
    well-formed UTF-8 or too long for a juce::String. */
bool readUtf8 (const char* bytes, std::size_t length, juce::String& out);

/** True when no array or object in the text nests deeper than maxDepth, counted the way
    juce::JSON's recursive parser would descend (brackets inside quotes ignored), and no
    digit run is longer than juce::JSON can read. */
bool isJsonWithinLimits (const juce::String& text, int maxDepth = maxJsonNesting);

/** Parses a JSON text from outside. A text beyond the limits above is refused like any
    other text that is not JSON: the result is a void var. */
juce::var parseJson (const juce::String& text);

/** Strict JSON (RFC 8259): one value and nothing after it, double quotes only, nested at
    most maxJsonNesting deep. juce::JSON is lenient (it stops after the first value and
    accepts single quotes), so texts that are handed to another JSON reader, such as a
    page's JSON.parse, are checked with this. */
bool isStrictJson (const juce::String& text);

/** A JSON object ({...}). JUCE's var also reports arrays as objects. */
bool isJsonObject (const juce::var& value);

/** A value as int: out-of-range doubles saturate, NaN and non-numbers give 0, and a text's
    number wraps like juce::String::getIntValue (with the negation done unsigned). */
int toInt (const juce::var& value);

/** A value as text, as JUCE converts it, with a NaN read as 0.0. */
juce::String toText (const juce::var& value);
} // namespace UntrustedText
