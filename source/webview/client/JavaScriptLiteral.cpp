#include "webview/client/JavaScriptLiteral.h"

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
        char buffer[8] = {};
        auto* end = buffer;
        juce::CharPointer_UTF8 (buffer).write (c);
        for (end = buffer; *end != 0; ++end) {}
        out.append (buffer, (size_t) (end - buffer));
    }
}

juce::String toJavaScriptStringLiteral (const juce::String& text)
{
    std::string out;
    out.reserve ((size_t) text.getNumBytesAsUTF8() + 2);
    out += '"';

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        switch (c)
        {
            case '\\': out += "\\\\"; break;
            case '"':  out += "\\\""; break;
            case '\'': out += "\\'"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '<':  out += "\\u003c"; break;
            default:
                if (c < 0x20 || c == 0x7f || c == 0x2028 || c == 0x2029)
                    appendUnicodeEscape (out, c);
                else
                    appendUtf8 (out, c);
        }
    }

    out += '"';
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

void appendJsonStringLiteral (std::string& out, const juce::String& text)
{
    out += '"';

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        switch (c)
        {
            case '\\': out += "\\\\"; break;
            case '"':  out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20)
                    appendUnicodeEscape (out, c);
                else
                    appendUtf8 (out, c);
        }
    }

    out += '"';
}
