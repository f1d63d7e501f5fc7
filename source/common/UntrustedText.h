#pragma once

// Text from outside (the page, a saved project, another process) on its way into JUCE
// types. juce::String assumes well-formed UTF-8, and juce::JSON recurses once per nesting
// level, reads integer and exponent digits into plain integers without an overflow check
// and reads past the end of a text that stops after a '-', so everything from outside
// passes through here first. One set of limits serves every
// reader.

#include <juce_core/juce_core.h>

#include <cstddef>

namespace UntrustedText
{
/** Deepest array / object nesting a JSON text from outside may have. */
inline constexpr int maxJsonNesting = 64;

/** The bytes as a juce::String; false (and `out` untouched) when they are not
    well-formed UTF-8 or too long for a juce::String. */
bool readUtf8 (const char* bytes, std::size_t length, juce::String& out);

/** True when juce::JSON::parse can read the text safely: read the way it reads it, no
    array or object nests deeper than maxDepth, no number overflows the integers JUCE
    accumulates it in, and nothing is read past the end. Outside strings, a character
    other than printable ASCII or ASCII whitespace is refused: how JUCE reads it depends
    on the C library's locale. */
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
