#pragma once

#include "processor/PluginProcessor.h"
#include "support/DiagLogReader.h"
#include "support/FakeMidiDevices.h"
#include "support/SoundingNotes.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

using Bytes = std::vector<juce::uint8>;

inline Bytes noteOn (int channel, int note) { return { (juce::uint8) (0x90 | channel), (juce::uint8) note, 0x7f }; }
inline Bytes noteOff (int channel, int note) { return { (juce::uint8) (0x80 | channel), (juce::uint8) note, 0x00 }; }

/** The messages concatenated, as they appear on the wire. */
inline Bytes concat (std::initializer_list<Bytes> messages)
{
    Bytes all;
    for (const auto& message : messages)
        all.insert (all.end(), message.begin(), message.end());
    return all;
}

/** One element of the output-settings JSON the page sends. */
inline juce::String outputJson (const juce::String& type, const juce::String& port, int channel, int octave)
{
    return "{\"type\":\"" + type + "\",\"outputPortId\":\"" + port + "\",\"channel\":" + juce::String (channel)
           + ",\"octave\":" + juce::String (octave) + "}";
}

inline juce::String outputsJson (std::initializer_list<juce::String> elements)
{
    juce::StringArray parts;
    for (const auto& element : elements)
        parts.add (element);
    return "[" + parts.joinIntoString (",") + "]";
}

/** Notes sounding per channel after replaying note-ons and note-offs in order. */
inline std::map<int, std::set<int>> soundingAfter (const std::vector<Bytes>& messages)
{
    std::map<int, std::set<int>> sounding;
    for (const auto& message : messages)
    {
        const auto kind = message[0] & 0xf0;
        const auto channel = message[0] & 0x0f;
        if (kind == 0x90 && message[2] > 0)
            sounding[channel].insert (message[1]);
        else if (kind == 0x80 || kind == 0x90)
            sounding[channel].erase (message[1]);
    }
    return sounding;
}

/** The pass number N of the first entry line among these trace messages; 0 if none. */
inline int passNumberIn (const juce::StringArray& messages)
{
    for (const auto& message : messages)
        if (message.startsWith ("[B] generateMidiForAllOutputs() ENTER call #"))
            return message.fromFirstOccurrenceOf ("call #", false, false).getIntValue();
    return 0;
}

/** Replaces {N} in each expected line with the pass number. */
inline juce::StringArray withPassNumber (juce::StringArray lines, int passNumber)
{
    for (auto& line : lines)
        line = line.replace ("{N}", juce::String (passNumber));
    return lines;
}

/**
    A processor wired to fake devices "port-a", "port-b" and "port-p", all present;
    port-a and port-p are open, port-b is not.
*/
class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor->openMidiOutput ("port-a");
        processor->openMidiOutput ("port-p");
    }

    void configure (const juce::String& settingsJson) { processor->replaceOutputSettings (settingsJson); }

    /** Moves the scale root (the name stays) and the scale class parameter. */
    void setScale (int scaleRoot, int classIndex)
    {
        processor->setScale (processor->getScale().name, scaleRoot);
        *scaleClassParameter() = classIndex;
    }

    /** Sets the chord without starting a pass; the name stays. */
    void setChordFields (int chordRoot, unsigned short mask, std::vector<int> voicing)
    {
        setChordFields (processor->getCurrentChord().name, chordRoot, mask, std::move (voicing));
    }

    void setChordFields (const juce::String& name, int chordRoot, unsigned short mask, std::vector<int> voicing)
    {
        processor->withEngineParts ([&] (VeltraneProcessor::EngineParts& parts)
                                    { parts.chord.restore ({ name, chordRoot, mask, std::move (voicing) }); });
    }

    /** Seeds what an output key of the current configuration sounds, as an earlier pass would have left it. */
    void assumeSounding (const juce::String& outputKey, const std::set<int>& notes)
    {
        processor->withEngineParts ([&] (VeltraneProcessor::EngineParts& parts)
                                    { parts.deviceOutputs.assumeSounding (outputKey, notes); });
    }

    std::set<int> sounding (const juce::String& outputKey) const { return processor->getSoundingNotes (outputKey); }

    juce::AudioParameterChoice* scaleClassParameter()
    {
        return dynamic_cast<juce::AudioParameterChoice*> (processor->getParameterState().getParameter ("scaleClass"));
    }

    Bytes wire (const juce::String& port) const { return devices->bytesSentTo (port); }

    /** Runs an action and returns the trace lines it wrote. */
    template <typename Action>
    juce::StringArray traceOf (Action&& action)
    {
        const auto before = DiagLogReader::lineCount();
        action();
        return DiagLogReader::messagesSince (before);
    }

    std::shared_ptr<FakeMidiDevices> devices =
        makeFakeDevices ({ { "port-a", "Port A" }, { "port-b", "Port B" }, { "port-p", "Port P" } });
    std::unique_ptr<VeltraneProcessor> processor = std::make_unique<VeltraneProcessor> (devices);
};

/** Compares trace lines one by one, so a failure names the first line that differs. */
inline void expectLines (const juce::StringArray& actual, const juce::StringArray& expected)
{
    for (int i = 0; i < juce::jmax (actual.size(), expected.size()); ++i)
        EXPECT_EQ (actual[i].toStdString(), expected[i].toStdString()) << "trace line " << i;
}
