#include "common/UntrustedText.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>

// The guard in front of juce::JSON, shared by the state reader, the bridges and the web
// view client, and the strict check in front of a page's JSON.parse.

TEST (UntrustedJsonGuard, CountsNestingTheWayTheParserDescends)
{
    using UntrustedText::isJsonWithinLimits;
    EXPECT_TRUE (isJsonWithinLimits ("[[[]]]", 3));
    EXPECT_FALSE (isJsonWithinLimits ("[[[[]]]]", 3));
    EXPECT_TRUE (isJsonWithinLimits ("[[],[],[],[]]", 2));
    EXPECT_TRUE (isJsonWithinLimits (R"(["[[[[", '{{{{', "\"[[[["])", 1));
    EXPECT_FALSE (isJsonWithinLimits (R"(['"', [[[[]]]]])", 3)); // a double quote inside single quotes
    EXPECT_TRUE (isJsonWithinLimits ("[123456789012345678]"));
    EXPECT_FALSE (isJsonWithinLimits ("[1234567890123456789]"));
    EXPECT_FALSE (isJsonWithinLimits ("[-1234567890123456789]"));
    EXPECT_TRUE (isJsonWithinLimits ("[0.1234567890123456789, 1e123456789, -1234567890]"));
    EXPECT_FALSE (isJsonWithinLimits ("[1e1234567890]"));
    EXPECT_FALSE (isJsonWithinLimits ("[1.5E-1234567890]"));
}

TEST (UntrustedJsonGuard, ParsingRefusesWhatTheGuardRefuses)
{
    EXPECT_TRUE (UntrustedText::parseJson ("[" + juce::String::repeatedString ("[", 64) + "]").isVoid());
    EXPECT_TRUE (UntrustedText::parseJson ("[1e1234567890]").isVoid());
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
