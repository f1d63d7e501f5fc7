#include "common/UntrustedText.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>

// The guard in front of juce::JSON, shared by the state reader, the bridges and the web
// view client, and the strict check in front of a page's JSON.parse.

TEST (UntrustedJsonGuard, AcceptsWhatTheParserReadsSafely)
{
    const auto deep = juce::String::repeatedString ("[", 100);

    struct Case
    {
        juce::String text;
        int maxDepth;
        bool safe;
    };

    const Case cases[] = {
        { "[[[]]]", 3, true },
        { "[[[[]]]]", 3, false },
        { "[[],[],[],[]]", 2, true },
        { R"(["[[[[", '{{{{', "\"[[[["])", 1, true },
        { R"(['"', [[[[]]]]])", 3, false }, // a double quote inside single quotes
        { R"({"a":{"b":[{}]}})", 4, true },
        { R"({"a":{"b":[{}]}})", 3, false },

        // The parser takes the character after a '-' as a digit, whatever it is.
        { "[-\"," + deep, UntrustedText::maxJsonNesting, false }, // no string opens
        { "{\"k\":-',\"j\":" + deep, UntrustedText::maxJsonNesting, false },
        { "[-[1]", 1, true }, // no array opens either
        { "[-[" + deep, 1, true }, // a syntax error at the second '[': read no deeper
        { "[-", UntrustedText::maxJsonNesting, false }, // read on past the end
        { "[- \n", UntrustedText::maxJsonNesting, false },
        { "[-1", UntrustedText::maxJsonNesting, true },

        // Integers are accumulated in 64 bits, exponents in 32, without overflow checks.
        { "[9223372036854775807, -9223372036854775807]", 1, true },
        { "[9223372036854775808]", 1, false },
        { "[00000000000000000000000000001]", 1, true },
        { "[-&776627963145224192]", 1, false }, // a first "digit" below zero overflows downwards
        { "[0.12345678901234567890123, 1e123456789, -1234567890]", 1, true },
        { "[1e2147483647, 1.5E-2147483647, 1e00000000002147483647]", 1, true },
        { "[1e2147483648]", 1, false },
        { "[1.5E-2147483648]", 1, false },
        { "[1000000000000000000.0e2147483647]", 1, false }, // one digit beyond 18 adds one
        { "[1e]", 1, true },

        // Whitespace is the C library's to decide outside strings.
        { juce::String::fromUTF8 ("[\"\xc2\xa0\", 1]"), 1, true },
        { juce::String::fromUTF8 ("[1,\xc2\xa0 2]"), 1, false },
        { "[1,\x1c 2]", 1, false },
        { "\t\r\n [\v\f1 ]", 1, true },

        // Where the parser stops with an error, nothing after it matters.
        { "[1 x " + deep, 1, true },
        { "{\"\":" + deep, 1, true }, // an empty name is refused first
        { "[\"\\u00" + deep, 1, true },
        { "[\"unterminated " + deep, 1, true },
        { "", 1, true },
        { "true", 1, true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (UntrustedText::isJsonWithinLimits (c.text, c.maxDepth), c.safe) << c.text.substring (0, 60);
}

TEST (UntrustedJsonGuard, ParsingRefusesWhatTheGuardRefuses)
{
    EXPECT_TRUE (UntrustedText::parseJson ("[" + juce::String::repeatedString ("[", 64) + "]").isVoid());
    EXPECT_TRUE (UntrustedText::parseJson ("[1e2147483648]").isVoid());
    EXPECT_TRUE (UntrustedText::parseJson ("[-\"," + juce::String::repeatedString ("[", 1000000)).isVoid());
    EXPECT_EQ (UntrustedText::parseJson (juce::String::repeatedString ("[", 64) + juce::String::repeatedString ("]", 64)).size(), 1);
}

TEST (UntrustedStrictJson, AcceptsOnlyOneStrictValueWithinTheNestingLimit)
{
    const auto nested = [] (int depth)
    { return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth); };

    struct Case
    {
        juce::String text;
        bool strict;
    };

    const Case cases[] = {
        { R"({"a":[1,-2.5e+3,true,false,null,"x\u00e9\n"]})", true },
        { " [ ] ", true },
        { "0", true },
        { nested (UntrustedText::maxJsonNesting), true },
        { nested (UntrustedText::maxJsonNesting + 1), false },
        { "[1, 2", false },
        { "[]); window.__injected = true; ([", false }, // a value, then script
        { "['single']", false },
        { "{a:1}", false },
        { "[01]", false },
        { "[1.]", false },
        { R"(["\x41"])", false },
        { R"(["\u12"])", false },
        { "[1 ,]", false },
        { "\"raw\ttab\"", false }, // a control character inside a string
        { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (UntrustedText::isStrictJson (c.text), c.strict) << c.text;
}

TEST (UntrustedUtf8, OnlyWellFormedBytesBecomeAString)
{
    juce::String out ("kept");
    EXPECT_FALSE (UntrustedText::readUtf8 ("\xc0\xaf", 2, out)); // overlong '/'
    EXPECT_FALSE (UntrustedText::readUtf8 ("\xed\xa0\x80", 3, out)); // a surrogate
    EXPECT_FALSE (UntrustedText::readUtf8 ("\xe2\x82", 2, out)); // cut short
    EXPECT_FALSE (UntrustedText::readUtf8 (nullptr, 0, out));
    EXPECT_EQ (out, "kept");

    ASSERT_TRUE (UntrustedText::readUtf8 ("\xe2\x82\xac 5", 5, out));
    EXPECT_EQ (out, juce::String (juce::CharPointer_UTF8 ("\xe2\x82\xac 5")));
}

TEST (UntrustedNumbers, SaturateInsteadOfOverflowing)
{
    struct Case
    {
        juce::var value;
        int expected;
    };

    const Case cases[] = {
        { 1e300, INT_MAX },
        { -1e300, INT_MIN },
        { -4294967296.5, INT_MIN },
        { std::numeric_limits<double>::quiet_NaN(), 0 },
        { 2147483647.9, INT_MAX },
        { -7.9, -7 },
        { (juce::int64) 5, 5 },
        { true, 1 },
        { " -12abc", -12 },
        { "4294967297", 1 }, // a text wraps like juce::String::getIntValue
        { juce::var(), 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (UntrustedText::toInt (c.value), c.expected) << c.value.toString();

    EXPECT_EQ (UntrustedText::toText (std::numeric_limits<double>::quiet_NaN()), juce::var (0.0).toString());
}
