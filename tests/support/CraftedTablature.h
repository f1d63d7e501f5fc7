#pragma once

#include <juce_core/juce_core.h>

/** A crafted project's tablature: a million bare numbers around two steps (Am for four
    beats, then F for two), some 2 MB. */
inline juce::String hugeTablature()
{
    juce::StringArray entries;
    for (int i = 0; i < 500000; ++i)
        entries.add ("1");
    entries.add (R"({"scaleId":"c_diatonic","chordName":"Am","beats":4})");
    entries.add (R"({"scaleId":"c_diatonic","chordName":"F","beats":2})");
    for (int i = 0; i < 500000; ++i)
        entries.add ("1");
    return "[" + entries.joinIntoString (",") + "]";
}
