#pragma once

#include <juce_core/juce_core.h>

#include <map>

/** Turns a text into a JavaScript string literal, quotes included, that evaluates to
    exactly that text wherever a script places it.

    The literal is double-quoted. Backslashes, both quote characters, every control
    character, U+2028, U+2029 and '<' are escaped, so the result is safe inside a single-
    or double-quoted context, in JSON-like positions and in HTML script text. Other
    characters pass through as UTF-8.
*/
juce::String toJavaScriptStringLiteral (const juce::String& text);

/** Appends a JSON string literal (quotes included) for the given text. Control characters
    are written as \u escapes and everything else as UTF-8, which every JSON parser
    accepts (unlike JUCE's own writer, which uses "\a"). */
void appendJsonStringLiteral (std::string& out, const juce::String& text);

/** Compact JSON text of a value whose every string is written by appendJsonStringLiteral,
    so that any JSON parser (a page's JSON.parse included) reads it back; juce::JSON would
    write a bell character as "\a", which only JUCE reads. Values JSON cannot hold (void,
    methods, binary data) are written as null. */
juce::String toStrictJson (const juce::var& value);

/** Appends the text toStrictJson gives. */
void appendStrictJson (std::string& out, const juce::var& value);

/** Replaces every marker "@@KEY@@" (written with its double quotes in the script) by the
    JavaScript string literal of its value, in one pass over the script, so that a value
    can never introduce a marker of its own. Markers without a value stay. */
juce::String fillScriptTemplate (const juce::String& script, const std::map<juce::String, juce::String>& values);
