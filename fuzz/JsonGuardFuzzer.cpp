/*
 * Each input that decodes as UTF-8 is judged twice, once by UntrustedText::isJsonWithinLimits and
 * once by ReferenceWalk, and any disagreement prints both verdicts and aborts. ReferenceWalk
 * reports its verdict by exception. A SyntaxError ends the walk where the text stops being valid
 * JSON and still counts as safe. An Unsafe marks an int64 or int overflow, nesting past the limit,
 * a read beyond the text, or a character the guard treats as ambiguous.
 */
#include "FuzzTarget.h"

#include "common/UntrustedText.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <cstdlib>

// The JSON guard against a second reading of juce::JSON::parse: a recursive walk laid out
// like JUCE's own parser, over JUCE's own character pointer, that counts its depth, does
// its integer arithmetic in 128 bits and notices a read past the end. Both must give the
// same verdict on every text. A text the guard accepts is then parsed by JUCE itself, so
// that the sanitizers see any overflow or over-read the two readings share.
namespace
{
// Wide enough that no sum or product of the parser's own overflows here.
__extension__ typedef __int128 Wide;

// Thrown for any finding that makes the verdict unsafe; isSafe turns it into false.
struct Unsafe
{
};

// Thrown where the text stops being valid JSON; isSafe catches it and still returns true.
struct SyntaxError
{
};

class ReferenceWalk
{
public:
    // `end` is the address of the terminating NUL, found from the UTF-8 byte count, so reading
    // that NUL is allowed and only a position beyond it is an over-read.
    explicit ReferenceWalk (const juce::String& text) :
        location (text.getCharPointer()),
        end (text.getCharPointer().getAddress() + text.getNumBytesAsUTF8())
    {
    }

    /** True when juce::JSON::parse reads the text safely. */
    bool isSafe()
    {
        try
        {
            parseObjectOrArray();
        }
        catch (const SyntaxError&)
        {
        }
        catch (const Unsafe&)
        {
            return false;
        }
        return true;
    }

private:
    using CharPointer = juce::String::CharPointerType;

    juce::juce_wchar peekChar() const
    {
        if (location.getAddress() > end)
            throw Unsafe();
        return *location;
    }

    juce::juce_wchar readChar()
    {
        const auto c = peekChar();
        // Advances even past the NUL, so a walk that keeps reading after the end is caught by the
        // next peek.
        location.getAndAdvance();
        return c;
    }

    // A tab (9) or a NUL passes, while a 0x01, 0x7f or any non-ASCII character does not; after
    // whitespace or inside a number such a character throws Unsafe.
    static bool isAmbiguous (juce::juce_wchar c) { return c >= 0x7f || (c < 0x20 && c != 0 && (c < 9 || c > 13)); }

    void skipWhitespace()
    {
        while (peekChar() == ' ' || (peekChar() >= 9 && peekChar() <= 13))
            ++location;
        if (isAmbiguous (peekChar()))
            throw Unsafe();
    }

    bool matchIf (char c)
    {
        if (peekChar() != (juce::juce_wchar) c)
            return false;
        ++location;
        return true;
    }

    void enter()
    {
        // The outermost container is depth 1 and each nested object or array adds one, so an array
        // inside an array reaches depth 2.
        if (++depth > UntrustedText::maxJsonNesting)
            throw Unsafe();
    }

    void parseObjectOrArray()
    {
        skipWhitespace();
        if (matchIf ('{'))
            return parseObject();
        if (matchIf ('['))
            return parseArray();
        // An empty or all-whitespace text stops here at the NUL without error; any other first
        // character is a syntax error, and both end with a safe verdict.
        if (peekChar() != 0)
            throw SyntaxError();
    }

    void parseString (juce::juce_wchar quote)
    {
        for (;;)
        {
            auto c = readChar();
            if (c == quote)
                return;

            if (c == '\\')
            {
                c = readChar();
                if (c == 'u')
                {
                    c = 0;
                    for (int i = 4; --i >= 0;)
                    {
                        const auto digit = juce::CharacterFunctions::getHexDigitValue (readChar());
                        if (digit < 0)
                            throw SyntaxError();
                        c = (juce::juce_wchar) ((c << 4) + digit);
                    }
                }
            }

            if (c == 0)
                throw SyntaxError();
        }
    }

    void parseAny()
    {
        skipWhitespace();
        const auto original = location;

        switch (readChar())
        {
            case '{': enter(); return parseObject();
            case '[': enter(); return parseArray();
            case '"': return parseString ('"');
            case '\'': return parseString ('\'');
            // After a minus sign, whitespace is skipped and the number is read from the next
            // character; the sign itself is not passed on.
            case '-':
                skipWhitespace();
                return parseNumber();
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                // Steps back so that parseNumber starts from this first digit.
                location = original;
                return parseNumber();
            case 't':
                if (matchIf ('r') && matchIf ('u') && matchIf ('e'))
                    return;
                break;
            case 'f':
                if (matchIf ('a') && matchIf ('l') && matchIf ('s') && matchIf ('e'))
                    return;
                break;
            case 'n':
                if (matchIf ('u') && matchIf ('l') && matchIf ('l'))
                    return;
                break;
            default: break;
        }
        throw SyntaxError();
    }

    static void checkInt64 (Wide value)
    {
        if (value > INT64_MAX || value < INT64_MIN)
            throw Unsafe();
    }

    void parseNumber()
    {
        const auto original = location;
        Wide value = (Wide) readChar() - '0';

        for (;;)
        {
            const auto last = location;
            const auto c = readChar();

            if (c >= '0' && c <= '9')
            {
                // The product is checked before the digit is added, so 922337203685477580 followed
                // by 9 fails at the sum, and a longer run fails at the product.
                checkInt64 (value * 10);
                value = value * 10 + (c - '0');
                checkInt64 (value);
                continue;
            }

            if (c == 'e' || c == 'E' || c == '.')
            {
                // A fraction or exponent restarts the read at the first digit as a double.
                location = original;
                return readDouble();
            }

            if (isAmbiguous (c))
                throw Unsafe();

            // These characters end the number; the position goes back before the one just read, so
            // the caller sees it.
            if (c == ' ' || (c >= 9 && c <= 13) || c == ',' || c == '}' || c == ']' || c == 0)
            {
                location = last;
                return;
            }

            throw SyntaxError();
        }
    }

    // juce::CharacterFunctions::readDoubleValue, for where it leaves the text and its
    // exponent arithmetic in an int.
    void readDouble()
    {
        const auto start = location;
        if (peekChar() == '-' || peekChar() == '+')
            ++location;

        const auto is = [] (juce::juce_wchar c, char lower)
        { return c == (juce::juce_wchar) lower || c == (juce::juce_wchar) (lower - 'a' + 'A'); };
        // Only three letters are checked, in either case; without all three, the position returns
        // to the sign as if nothing had been read.
        if (is (peekChar(), 'n') || is (peekChar(), 'i'))
        {
            const auto nan = is (peekChar(), 'n');
            if (is (location[1], nan ? 'a' : 'n') && is (location[2], nan ? 'n' : 'f'))
                location += 3;
            else
                location = start;
            return;
        }

        int significant = 0;
        Wide extraExponent = 0;
        bool point = false, leadingZeros = false;

        for (;;)
        {
            if (location.isDigit())
            {
                const auto digit = readChar() - '0';
                // Only 18 significant digits are kept. Each further digit before the point raises
                // the exponent by one, so twenty integer digits give extraExponent 2. Further
                // digits after the point are dropped.
                if (significant >= 18)
                {
                    if (! point)
                        ++extraExponent;
                    continue;
                }
                // Zeros before the first nonzero digit of the integer part are skipped but still
                // count as a number having been read.
                if (! point && significant == 0 && digit == 0)
                {
                    leadingZeros = true;
                    continue;
                }
                ++significant;
            }
            else if (! point && peekChar() == '.')
            {
                ++location;
                point = true;
            }
            else
                break;
        }

        // With no digit at all, as for a lone '.', nothing counts as read.
        if (! leadingZeros && significant == 0)
        {
            location = start;
            return;
        }

        if (peekChar() == 'e' || peekChar() == 'E')
        {
            const auto startOfExponent = location;
            ++location;
            const auto negative = peekChar() == '-';
            if (negative || peekChar() == '+')
                ++location;

            Wide exponent = 0;
            const auto digits = location;
            while (location.isDigit())
            {
                exponent = exponent * 10 + (readChar() - '0');
                // Checked digit by digit, so a long exponent throws as soon as it passes
                // 2147483647.
                if (exponent > INT32_MAX)
                    throw Unsafe();
            }
            // An 'e' with no digits after it is not part of the number.
            if (location == digits)
                location = startOfExponent;

            // The sum must fit an int too: with extraExponent 2, an exponent of 2147483646 gives
            // 2147483648 and throws.
            const auto total = extraExponent + (negative ? -exponent : exponent);
            if (total > INT32_MAX || total < INT32_MIN)
                throw Unsafe();
        }
    }

    void parseObject()
    {
        for (;;)
        {
            skipWhitespace();
            const auto c = readChar();
            if (c == '}')
                break;
            if (c != '"')
                throw SyntaxError();

            const auto name = location;
            parseString ('"');
            // The name starts just after the opening quote, so a distance of one means only the
            // closing quote was read: an empty name is a syntax error.
            if (location.getAddress() - name.getAddress() == 1)
                throw SyntaxError();

            skipWhitespace();
            if (readChar() != ':')
                throw SyntaxError();

            parseAny();

            skipWhitespace();
            if (matchIf (','))
                continue;
            if (matchIf ('}'))
                break;
            throw SyntaxError();
        }
        // Undoes the enter() that opened this container; closing the outermost one brings depth to
        // 0.
        --depth;
    }

    void parseArray()
    {
        for (;;)
        {
            skipWhitespace();
            if (matchIf (']'))
                break;
            if (peekChar() == 0)
                throw SyntaxError();

            parseAny();

            skipWhitespace();
            if (matchIf (','))
                continue;
            if (matchIf (']'))
                break;
            throw SyntaxError();
        }
        --depth;
    }

    CharPointer location;
    const char* end;
    int depth = 1; // the outermost container
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    juce::String text;
    // Inputs that are not valid UTF-8 are skipped without a verdict.
    if (! UntrustedText::readUtf8 (reinterpret_cast<const char*> (data), size, text))
        return 0;

    const auto guardSays = UntrustedText::isJsonWithinLimits (text);
    const auto referenceSays = ReferenceWalk (text).isSafe();

    if (guardSays != referenceSays)
    {
        std::fprintf (stderr, "the JSON guard says %s, a reading like juce::JSON's says %s\n",
                      guardSays ? "safe" : "unsafe", referenceSays ? "safe" : "unsafe");
        std::abort();
    }

    // Only text that both readings accept reaches the real parser.
    if (guardSays)
        juce::ignoreUnused (juce::JSON::parse (text));

    return 0;
}
