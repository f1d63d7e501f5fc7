#pragma once

#include "engine/Progression.h"

#include <juce_core/juce_core.h>

/**
    The tablature as the page keeps it, a JSON array of steps
        [{"scaleId": "a_harmonic_minor", "chordName": "E7", "beats": 4}, ...]
    read into a progression. Read as untrusted text: an entry that is no object is left
    out; a step whose scale or chord the scale lists cannot be found keeps its beats as
    silence (beats: a whole number 1..16, a number text, or 4); at most 64 steps.

    The text is walked once, entry by entry, and only the entries that become steps are
    parsed, so any text costs time in proportion to its length and never more than
    maxSteps small parses; what was left out is counted, and the first few named.
*/
namespace ProgressionJson
{
/** What a reading left out or kept silent, summed up for one trace line. */
class Report
{
public:
    /** Entries named in full; the rest are counted. */
    static constexpr int maxNamed = 4;

    void add (const juce::String& what);

    /** Adds what `describe()` says while entries are still named, else only counts it, so
        that a million entries left out cost no million texts. */
    template <typename Describe>
    void note (Describe&& describe)
    {
        if (named.size() < maxNamed)
            named.add (describe());
        ++total;
    }

    /** Nothing was left out or kept silent. */
    bool isEmpty() const noexcept { return total == 0; }
    int size() const noexcept { return total; }

    /** The named entries joined with "; ", then how many more there were. */
    juce::String describe() const;

private:
    juce::StringArray named;
    int total = 0;
};

Progression read (const juce::String& json, Report* report = nullptr);

/** "the timeline has N steps, B beats a round", with the report when it holds anything. */
juce::String summary (const Progression& progression, const Report& report);
} // namespace ProgressionJson
