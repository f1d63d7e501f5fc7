#include "common/UntrustedText.h"

#include "common/Utf8Text.h"

#include <array>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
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

/**
    Walks a text the way juce::JSON::parse (String) reads it, step for step, without
    recursion and without building anything, and says whether that reading stays safe:
    no nesting deeper than the limit, no integer or exponent that overflows while JUCE
    accumulates it, no read past the terminator. A text JUCE would stop reading with a
    syntax error is safe as far as JUCE got; the walk stops at the same place.

    JUCE's reading has quirks a plain JSON scanner misses: the character after a '-' is
    taken as a digit whatever it is (so in `[-"` no string opens and in `[-[` no array
    does), a '-' at the end is read beyond the terminator, and whitespace is whatever
    the C library's locale calls whitespace. Outside strings, only ASCII whitespace and
    printable ASCII are taken; anything else could be read differently under another
    locale and is refused.
*/
class JuceJsonWalk
{
public:
    JuceJsonWalk (const char* textToWalk, int maxDepthAllowed) :
        p (textToWalk),
        maxDepth (juce::jmin (maxDepthAllowed, (int) maxWalkDepth))
    {
    }

    bool isSafe()
    {
        return walk() != Verdict::unsafe;
    }

private:
    enum class Verdict
    {
        parsed,
        syntaxError,
        unsafe
    };

    enum class Step
    {
        next,
        stop
    };

    static constexpr int maxWalkDepth = 256;

    static bool isAsciiSpace (unsigned char c) noexcept { return c == ' ' || (c >= 9 && c <= 13); }

    /** Printable ASCII, ASCII whitespace or the terminator: read alike in every locale. */
    static bool isUnambiguous (unsigned char c) noexcept { return c == 0 || isAsciiSpace (c) || (c >= 0x20 && c < 0x7f); }

    /** CharPointer_UTF8::findEndOfWhitespace; false where the locale would decide. */
    bool skipWhitespace() noexcept
    {
        while (isAsciiSpace ((unsigned char) *p))
            ++p;
        return isUnambiguous ((unsigned char) *p);
    }

    bool matchIf (char c) noexcept
    {
        if (*p != c)
            return false;
        ++p;
        return true;
    }

    Verdict walk()
    {
        if (! skipWhitespace())
            return Verdict::unsafe;

        if (*p == 0)
            return Verdict::parsed; // an empty text: a void var
        if (*p != '{' && *p != '[')
            return Verdict::syntaxError;

        // The containers around the current position, innermost last.
        std::array<bool, maxWalkDepth + 1> isObject {};
        int depth = 0;

        const auto open = [&] (bool object)
        {
            if (depth >= maxDepth)
                return false;
            isObject[(size_t) depth++] = object;
            return true;
        };

        if (! open (*p++ == '{'))
            return Verdict::unsafe;

        // Each turn is at the top of parseObject's or parseArray's loop, or right after one
        // of their values.
        bool afterValue = false;

        for (;;)
        {
            const auto object = isObject[(size_t) depth - 1];

            if (! skipWhitespace())
                return Verdict::unsafe;

            bool closed = false;

            if (afterValue)
            {
                if (matchIf (','))
                {
                    afterValue = false;
                    continue;
                }
                if (! matchIf (object ? '}' : ']'))
                    return Verdict::syntaxError;
                closed = true;
            }
            else if (object)
            {
                const auto c = *p++;
                if (c == '}')
                    closed = true;
                else if (c != '"')
                    return Verdict::syntaxError; // the terminator too
                else
                {
                    const auto keyStart = p;
                    if (! string ('"'))
                        return Verdict::syntaxError;
                    if (p - keyStart == 1)
                        return Verdict::syntaxError; // an empty name is no identifier
                    if (! skipWhitespace())
                        return Verdict::unsafe;
                    if (*p++ != ':')
                        return Verdict::syntaxError;
                }
            }
            else
            {
                if (matchIf (']'))
                    closed = true;
                else if (*p == 0)
                    return Verdict::syntaxError;
            }

            if (closed)
            {
                if (--depth == 0)
                    return Verdict::parsed;
                afterValue = true;
                continue;
            }

            // parseAny
            if (! skipWhitespace())
                return Verdict::unsafe;

            const auto c = *p++;
            switch (c)
            {
                case '{':
                case '[':
                    if (! open (c == '{'))
                        return Verdict::unsafe;
                    continue;

                case '"':
                case '\'':
                    if (! string (c))
                        return Verdict::syntaxError;
                    break;

                case '-':
                {
                    if (! skipWhitespace())
                        return Verdict::unsafe;
                    const auto verdict = number();
                    if (verdict != Verdict::parsed)
                        return verdict;
                    break;
                }

                case 't':
                case 'f':
                case 'n':
                {
                    const auto* rest = c == 't' ? "rue" : c == 'f' ? "alse"
                                                                   : "ull";
                    while (*rest != 0)
                        if (! matchIf (*rest++))
                            return Verdict::syntaxError;
                    break;
                }

                default:
                    if (c < '0' || c > '9')
                        return Verdict::syntaxError;

                    --p;
                    if (const auto verdict = number(); verdict != Verdict::parsed)
                        return verdict;
                    break;
            }

            afterValue = true;
        }
    }

    /** CharPointer_UTF8::getAndAdvance: a character, decoded as JUCE decodes it (also
        where the bytes are not well formed). */
    juce::juce_wchar readChar() noexcept
    {
        const auto lead = (unsigned char) *p++;
        if (lead < 0x80)
            return lead;

        juce::uint32 n = lead, mask = 0x7f, bit = 0x40;
        int extra = 0;
        for (; (n & bit) != 0 && bit > 0x8; bit >>= 1, mask >>= 1)
            ++extra;

        n &= mask;
        for (; extra > 0 && ((unsigned char) *p & 0xc0) == 0x80; --extra)
            n = (n << 6) | ((unsigned char) *p++ & 0x3f);

        return (juce::juce_wchar) n;
    }

    /** JSONParser::parseString after its opening quote; false where JUCE throws. */
    bool string (char quote) noexcept
    {
        for (;;)
        {
            auto c = readChar();

            if (c == (juce::juce_wchar) quote)
                return true;

            if (c == '\\')
            {
                c = readChar();

                if (c == 'u')
                {
                    c = 0;
                    for (int i = 0; i < 4; ++i)
                    {
                        const auto digit = juce::CharacterFunctions::getHexDigitValue (readChar());
                        if (digit < 0)
                            return false;
                        c = (c << 4) + digit;
                    }
                }
            }

            if (c == 0)
                return false; // the terminator, also right after a backslash
        }
    }

    /** JSONParser::parseNumber, from its first character. */
    Verdict number() noexcept
    {
        const auto originalPosition = p;

        if (*p == 0)
            return Verdict::unsafe; // JUCE takes the terminator as a digit and reads on past it

        // Any character is taken as the first digit: only an ASCII one is let through, so
        // its value is its byte.
        std::int64_t intValue = (unsigned char) *p++ - '0';

        for (;;)
        {
            const auto lastPosition = p;
            const auto c = (unsigned char) *p++;

            if (c >= '0' && c <= '9')
            {
                if (__builtin_mul_overflow (intValue, 10, &intValue) || __builtin_add_overflow (intValue, (int) (c - '0'), &intValue))
                    return Verdict::unsafe;
                continue;
            }

            if (c == 'e' || c == 'E' || c == '.')
            {
                p = originalPosition;
                return readDoubleValue();
            }

            if (! isUnambiguous (c))
                return Verdict::unsafe;

            if (isAsciiSpace (c) || c == ',' || c == '}' || c == ']' || c == 0)
            {
                p = lastPosition;
                break;
            }

            return Verdict::syntaxError;
        }

        // The lowest 64-bit value, whose negation would overflow, cannot be reached: the
        // step before it already overflows.
        return Verdict::parsed;
    }

    /** CharacterFunctions::readDoubleValue as far as where it leaves the text and
        whether its exponent arithmetic overflows. */
    Verdict readDoubleValue() noexcept
    {
        constexpr int maxSignificantDigits = 17 + 1;
        const auto start = p;

        if (*p == '-' || *p == '+')
            ++p;

        const auto either = [] (char c, char lower)
        { return c == lower || c == lower - 'a' + 'A'; };

        if (either (*p, 'n') || either (*p, 'i'))
        {
            const auto nan = either (*p, 'n');
            if (either (p[1], nan ? 'a' : 'n') && either (p[2], nan ? 'n' : 'f'))
                p += 3;
            else
                p = start;
            return Verdict::parsed;
        }

        int numSigFigs = 0, extraExponent = 0;
        bool decimalPointFound = false, leadingZeros = false;

        for (;;)
        {
            if (*p >= '0' && *p <= '9')
            {
                const auto digit = *p++ - '0';

                if (decimalPointFound)
                {
                    if (numSigFigs >= maxSignificantDigits)
                        continue;
                }
                else
                {
                    if (numSigFigs >= maxSignificantDigits)
                    {
                        // At most one: with a second, the integer reading before this
                        // has already overflowed.
                        ++extraExponent;
                        continue;
                    }

                    if (numSigFigs == 0 && digit == 0)
                    {
                        leadingZeros = true;
                        continue;
                    }
                }

                ++numSigFigs;
            }
            else if (! decimalPointFound && *p == '.')
            {
                ++p;
                decimalPointFound = true;
            }
            else
            {
                break;
            }
        }

        if (! leadingZeros && numSigFigs == 0)
        {
            p = start;
            return Verdict::parsed;
        }

        if (*p == 'e' || *p == 'E')
        {
            const auto startOfExponent = p;
            bool positive = true;

            ++p;
            if (*p == '-' || *p == '+')
                positive = *p++ == '+';

            int exponent = 0;
            const auto startOfDigits = p;

            while (*p >= '0' && *p <= '9')
            {
                const auto digit = *p++ - '0';
                if ((digit != 0 || exponent != 0)
                    && (__builtin_mul_overflow (exponent, 10, &exponent) || __builtin_add_overflow (exponent, digit, &exponent)))
                    return Verdict::unsafe;
            }

            if (p == startOfDigits)
                p = startOfExponent;

            if (__builtin_add_overflow (extraExponent, positive ? exponent : -exponent, &exponent))
                return Verdict::unsafe;
        }

        return Verdict::parsed;
    }

    const char* p;
    const int maxDepth;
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
    return JuceJsonWalk (text.toRawUTF8(), maxDepth).isSafe();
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
