#include "FuzzTarget.h"

#include "common/UntrustedText.h"
#include "common/Utf8Text.h"
#include "persistence/ProgressionJson.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The tablature's text, from the page or a saved project, read into the timeline's steps.
// Whatever the text, the reading keeps at most 64 steps, sums up what it left out in one
// line of bounded length, and reads a text juce::JSON takes as a list of entries the way
// that list is: one step per object entry, up to 64, and every other entry counted.
namespace
{
[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

void checkAgainstJuce (const juce::String& text, const Progression& progression, const ProgressionJson::Report& report)
{
    if (! UntrustedText::isStrictJson (text))
        return;

    const auto parsed = UntrustedText::parseJson (text);
    const auto* entries = parsed.getArray();
    if (entries == nullptr)
    {
        if (progression.count != 0)
            fail ("steps were read from a text that is no list");
        return;
    }

    int objects = 0, others = 0;
    for (const auto& entry : *entries)
        (UntrustedText::isJsonObject (entry) ? objects : others)++;

    if (progression.count != juce::jmin (objects, Progression::maxSteps))
        fail ("the steps are not the list's first 64 objects");
    if (report.size() < others)
        fail ("an entry that is no step was left out without a word");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    std::string bytes (reinterpret_cast<const char*> (data), size);
    bytes.resize (std::strlen (bytes.c_str())); // texts from outside end at their first NUL
    if (! Utf8Text::isWellFormed (bytes.data(), bytes.size()))
        return 0;
    const auto text = juce::String::fromUTF8 (bytes.data(), (int) bytes.size());

    ProgressionJson::Report report;
    const auto progression = ProgressionJson::read (text, &report);

    if (progression.count < 0 || progression.count > Progression::maxSteps)
        fail ("more steps than the timeline holds");
    for (int i = 0; i < progression.count; ++i)
    {
        const auto& step = progression.steps[(size_t) i];
        if (step.beats < 1 || step.beats > ProgressionStep::maxBeats)
            fail ("a step's beats are out of range");
    }

    const auto line = ProgressionJson::summary (progression, report);
    if (line.containsAnyOf ("\r\n") || line.getNumBytesAsUTF8() > 2048)
        fail ("the summary is not one short line");

    ProgressionJson::Report again;
    const auto second = ProgressionJson::read (text, &again);
    if (second.count != progression.count || again.size() != report.size() || ProgressionJson::summary (second, again) != line)
        fail ("the same text read twice differs");

    checkAgainstJuce (text, progression, report);
    return 0;
}
