/*
 * Builds JavaScript and JSON string literals, and strict JSON text, by appending UTF-8 to a
 * std::string and converting to juce::String once at the end. appendQuoted does the escaping for
 * both: toJavaScriptStringLiteral and fillScriptTemplate use its script variant.
 * appendJsonStringLiteral and the recursive appendStrictJson use its JSON variant.
 */
#include "webview/client/JavaScriptLiteral.h"

#include <cmath>

namespace
{
void appendUnicodeEscape (std::string& out, juce::juce_wchar c)
{
    static const char hex[] = "0123456789abcdef";
    out += "\\u";
    out += hex[(c >> 12) & 0xf];
    out += hex[(c >> 8) & 0xf];
    out += hex[(c >> 4) & 0xf];
    out += hex[c & 0xf];
}

void appendUtf8 (std::string& out, juce::juce_wchar c)
{
    // Eight zeroed bytes hold any UTF-8 sequence plus a terminator; scanning for the first zero
    // byte gives the encoded length.
    char buffer[8] = {};
    auto* end = buffer;
    juce::CharPointer_UTF8 (buffer).write (c);
    for (end = buffer; *end != 0; ++end)
    {
    }
    out.append (buffer, (size_t) (end - buffer));
}

// A double-quoted literal. Script text also escapes what could end a single-quoted
// string, an HTML script element or (U+2028, U+2029) a line in older engines.
void appendQuoted (std::string& out, const juce::String& text, bool forScript)
{
    out += '"';

    // The loop stops at the first zero character, so an embedded NUL ends the text.
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (forScript && c == '\'')
            out += "\\'";
        else if (forScript && c == '<')
            out += "\\u003c";
        else if (c < 0x20 || (forScript && (c == 0x7f || c == 0x2028 || c == 0x2029)))
            appendUnicodeEscape (out, c);
        else
            appendUtf8 (out, c);
    }

    out += '"';
}
} // namespace

juce::String toJavaScriptStringLiteral (const juce::String& text)
{
    std::string out;
    // Reserves the UTF-8 size plus the two quotes; escapes can still make the string grow beyond
    // this.
    out.reserve ((size_t) text.getNumBytesAsUTF8() + 2);
    appendQuoted (out, text, true);
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

void appendJsonStringLiteral (std::string& out, const juce::String& text)
{
    appendQuoted (out, text, false);
}

void appendStrictJson (std::string& out, const juce::var& value)
{
    // Strings are checked first. Arrays and objects recurse, so every nested string also gets the
    // strict escaping.
    if (value.isString())
        appendJsonStringLiteral (out, value.toString());
    else if (const auto* elements = value.getArray())
    {
        out += '[';
        for (int i = 0; i < elements->size(); ++i)
        {
            if (i > 0)
                out += ',';
            appendStrictJson (out, elements->getReference (i));
        }
        out += ']';
    }
    else if (auto* object = value.getDynamicObject())
    {
        out += '{';
        bool first = true;
        // Properties are written in the object's stored order, with commas only between them.
        for (const auto& property : object->getProperties())
        {
            if (! first)
                out += ',';
            first = false;
            appendJsonStringLiteral (out, property.name.toString());
            out += ':';
            appendStrictJson (out, property.value);
        }
        out += '}';
    }
    else if (value.isInt() || value.isInt64() || value.isBool()
             || (value.isDouble() && std::isfinite ((double) value)))
        out += juce::JSON::toString (value).toStdString();
    else
        out += "null";
}

juce::String toStrictJson (const juce::var& value)
{
    std::string out;
    appendStrictJson (out, value);
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

// The same one-pass marker filling, at global scope: each replacement is appended to result and
// the scan continues in the original script after the closing marker.
juce::String fillScriptTemplate (const juce::String& script,
                                 const std::map<juce::String, juce::String>& values)
{
    static const juce::String open ("\"@@"), close ("@@\"");

    juce::String result;
    int position = 0;

    for (;;)
    {
        const int start = script.indexOf (position, open);
        if (start < 0)
            break;

        const int end = script.indexOf (start + open.length(), close);
        if (end < 0)
            break;

        const auto key = script.substring (start + open.length(), end);
        const auto found = values.find (key);

        result << script.substring (position, start);

        if (found != values.end())
            result << toJavaScriptStringLiteral (found->second);
        else
            result << script.substring (start, end + close.length());

        position = end + close.length();
    }

    result << script.substring (position);
    return result;
}
