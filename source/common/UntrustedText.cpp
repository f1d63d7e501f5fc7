#include "common/UntrustedText.h"

#include "common/Utf8Text.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace UntrustedText
{
namespace
{
/** The RFC 8259 grammar over UTF-8 bytes, with bounded nesting. */
class StrictJsonChecker
{
public:
    explicit StrictJsonChecker (const std::string& textToCheck) :
        text (textToCheck) {}

    bool check()
    {
        skipSpace();
        if (! value (0))
            return false;
        skipSpace();
        return position == text.size();
    }

private:
    bool atEnd() const { return position >= text.size(); }
    char peek() const { return atEnd() ? 0 : text[position]; }

    void skipSpace()
    {
        while (! atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++position;
    }

    bool literal (const char* word)
    {
        const auto length = std::strlen (word);
        if (text.compare (position, length, word) != 0)
            return false;
        position += length;
        return true;
    }

    bool digits()
    {
        const auto start = position;
        while (! atEnd() && peek() >= '0' && peek() <= '9')
            ++position;
        return position > start;
    }

    bool number()
    {
        if (peek() == '-')
            ++position;

        if (peek() == '0')
            ++position;
        else if (! digits())
            return false;

        if (peek() == '.')
        {
            ++position;
            if (! digits())
                return false;
        }

        if (peek() == 'e' || peek() == 'E')
        {
            ++position;
            if (peek() == '+' || peek() == '-')
                ++position;
            if (! digits())
                return false;
        }

        return true;
    }

    bool string()
    {
        ++position; // opening quote

        while (! atEnd())
        {
            const auto c = (unsigned char) text[position++];

            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            if (c != '\\')
                continue;

            const char escape = peek();
            ++position;

            if (escape == 'u')
            {
                for (int i = 0; i < 4; ++i, ++position)
                    if (! std::isxdigit ((unsigned char) peek()))
                        return false;
            }
            else if (escape == 0 || std::strchr ("\"\\/bfnrt", escape) == nullptr)
            {
                return false;
            }
        }

        return false;
    }

    /** `depth`: the containers around this value. */
    bool value (int depth)
    {
        switch (peek())
        {
            case '{': return container (depth, '}', true);
            case '[': return container (depth, ']', false);
            case '"': return string();
            case 't': return literal ("true");
            case 'f': return literal ("false");
            case 'n': return literal ("null");
            default: return number();
        }
    }

    bool container (int depth, char close, bool isObject)
    {
        if (depth >= maxJsonNesting)
            return false;

        ++position;
        skipSpace();

        if (peek() == close)
        {
            ++position;
            return true;
        }

        for (;;)
        {
            if (isObject)
            {
                if (peek() != '"' || ! string())
                    return false;
                skipSpace();
                if (peek() != ':')
                    return false;
                ++position;
                skipSpace();
            }

            if (! value (depth + 1))
                return false;

            skipSpace();

            if (peek() == close)
            {
                ++position;
                return true;
            }

            if (peek() != ',')
                return false;

            ++position;
            skipSpace();
        }
    }

    const std::string& text;
    std::size_t position = 0;
};
} // namespace

bool readUtf8 (const char* bytes, std::size_t length, juce::String& out)
{
    if (bytes == nullptr || length > (std::size_t) std::numeric_limits<int>::max()
        || ! Utf8Text::isWellFormed (bytes, length))
        return false;

    out = juce::String::fromUTF8 (bytes, (int) length);
    return true;
}

bool isJsonWithinLimits (const juce::String& text, int maxDepth)
{
    const auto isDigit = [] (char c)
    { return c >= '0' && c <= '9'; };

    int depth = 0, digitRun = 0, runLimit = 0;
    char quote = 0, previous = 0, beforePrevious = 0;

    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = *p;

        if (quote != 0)
        {
            if (c == '\\' && p[1] != 0)
                ++p;
            else if (c == quote)
                quote = 0;
        }
        else if (isDigit (c))
        {
            if (! isDigit (previous))
            {
                const auto exponent = previous == 'e' || previous == 'E'
                                      || ((previous == '+' || previous == '-') && (beforePrevious == 'e' || beforePrevious == 'E'));
                runLimit = previous == '.' ? INT_MAX : (exponent ? maxExponentDigits : maxIntegerDigits);
                digitRun = 0;
            }

            if (++digitRun > runLimit)
                return false;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;

        beforePrevious = previous;
        previous = c;
    }

    return true;
}

juce::var parseJson (const juce::String& text)
{
    if (! isJsonWithinLimits (text))
        return {};
    return juce::JSON::parse (text);
}

bool isStrictJson (const juce::String& text)
{
    return StrictJsonChecker (text.toStdString()).check();
}

bool isJsonObject (const juce::var& value)
{
    return value.isObject() && ! value.isArray();
}

int toInt (const juce::var& value)
{
    if (value.isInt() || value.isInt64() || value.isBool())
        return (int) (juce::int64) value;

    if (value.isDouble())
    {
        const auto number = (double) value;
        if (std::isnan (number))
            return 0;
        if (number >= 2147483647.0)
            return INT_MAX;
        if (number <= -2147483648.0)
            return INT_MIN;
        return (int) number;
    }

    if (value.isString())
    {
        // juce::String::getIntValue's reading, with the negation done unsigned.
        const auto string = value.toString();
        auto text = string.getCharPointer().findEndOfWhitespace();
        const auto negative = *text == '-';
        if (negative)
            ++text;

        juce::uint32 magnitude = 0;
        for (auto c = text.getAndAdvance(); c >= '0' && c <= '9'; c = text.getAndAdvance())
            magnitude = magnitude * 10u + (juce::uint32) (c - '0');

        return negative ? (int) (0u - magnitude) : (int) magnitude;
    }

    return 0;
}

juce::String toText (const juce::var& value)
{
    if (value.isDouble() && std::isnan ((double) value))
        return juce::var (0.0).toString();

    return value.toString();
}
} // namespace UntrustedText
