#include "HostedPlugin.h"
#include "persistence/StateBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

// The tablature's steps following the host's play head in the built bundles, through
// JUCE's own hosting: a project restored with a tablature, a chord output on the host's
// port and following on; a play head that plays, loops and stops; live and offline.

namespace
{
using Events = std::vector<HostedPlugin::Event>;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

// Am 4 beats, Dm 2, E (A harmonic minor) 2, C 4: 12 beats a round.
const char* const tablature = R"([{"scaleId":"c_diatonic","chordName":"Am","beats":4},)"
                              R"({"scaleId":"c_diatonic","chordName":"Dm","beats":2},)"
                              R"({"scaleId":"a_harmonic_minor","chordName":"E","beats":2},)"
                              R"({"scaleId":"c_diatonic","chordName":"C","beats":4}])";

// The chord's pitch classes from C3 on channel 4 (wire channel 3).
const char* const chordOutput = R"([{"type":"chord_pitch_classes","outputPortId":"overdeck-host","channel":3,"octave":48}])";

long long sampleOfBeat (double beat, double bpm)
{
    return (long long) std::ceil (beat * 60.0 / bpm * sampleRate - 1.0e-6);
}

class HostedTimelineTest : public ::testing::TestWithParam<HostedPlugin::Format>
{
protected:
    void SetUp() override
    {
        format = GetParam().create();
        juce::String error;
        description = HostedPlugin::describe (*format, GetParam(), error);
        ASSERT_NE (description, nullptr) << error;
        instance = HostedPlugin::instantiate (*format, *description, sampleRate, blockSize, error);
        ASSERT_NE (instance, nullptr) << error;
    }

    void TearDown() override
    {
        if (instance != nullptr)
        {
            instance->setPlayHead (nullptr);
            instance->releaseResources();
        }
        instance.reset();
        format.reset();
    }

    /** Restores the project, stopped, and runs the blocks that take its scale and markers. */
    void openProject (bool offline)
    {
        const auto project = HostedPlugin::hostStateWith (*instance, StateBytes()
                                                                         .count (7)
                                                                         .textProperty ("scaleName", "Diatonic")
                                                                         .intProperty ("root", 0)
                                                                         .intProperty ("paramScaleRoot", 0)
                                                                         .intProperty ("paramScaleClass", 1)
                                                                         .textProperty ("midiOutputsSettings", chordOutput)
                                                                         .textProperty ("tablature", tablature)
                                                                         .textProperty ("playSettings", R"({"followTransport":true})")
                                                                         .finish());
        ASSERT_GT (project.getSize(), 0u);
        instance->setStateInformation (project.getData(), (int) project.getSize());
        instance->enableAllBuses();
        instance->setNonRealtime (offline);
        instance->setPlayHead (&playHead);
        instance->prepareToPlay (sampleRate, blockSize);
        playHead.playing = false;
        for (int block = 0; block < 3; ++block)
            renderBlock();
    }

    /** One block at the play head; it moves on by a block while it plays. The events carry
        their song sample. */
    std::vector<std::pair<long long, juce::MidiMessage>> renderBlock()
    {
        juce::AudioBuffer<float> audio (2, blockSize);
        audio.clear();
        juce::MidiBuffer midi;
        instance->processBlock (audio, midi);

        std::vector<std::pair<long long, juce::MidiMessage>> events;
        for (const auto& event : HostedPlugin::eventsOf (midi))
            events.emplace_back (playHead.sample + event.sample, event.message());
        if (playHead.playing)
            playHead.sample += blockSize;
        return events;
    }

    /** Renders from a sample until one, keeping the chord output's notes. */
    std::vector<std::pair<long long, juce::MidiMessage>> playFrom (long long from, long long until)
    {
        playHead.sample = from;
        playHead.playing = true;
        std::vector<std::pair<long long, juce::MidiMessage>> notes;
        while (playHead.sample < until)
            for (auto& [sample, message] : renderBlock())
                if (message.isNoteOnOrOff() && message.getChannel() == 4)
                    notes.emplace_back (sample, message);
        return notes;
    }

    /** The note-ons, grouped by the sample they start at. */
    static std::map<long long, std::vector<int>> onsBySample (const std::vector<std::pair<long long, juce::MidiMessage>>& notes)
    {
        std::map<long long, std::vector<int>> ons;
        for (const auto& [sample, message] : notes)
            if (message.isNoteOn())
                ons[sample].push_back (message.getNoteNumber());
        return ons;
    }

    std::unique_ptr<juce::AudioPluginFormat> format;
    std::unique_ptr<juce::PluginDescription> description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    HostedPlugin::MovingPlayHead playHead { 120.0, sampleRate };
};
} // namespace

TEST_P (HostedTimelineTest, ChordChangesLandOnTheSamplesOfTheBeatsLiveAndOfflineAtTwoTempos)
{
    for (const auto offline : { false, true })
        for (const auto bpm : { 120.0, 131.0 })
        {
            SCOPED_TRACE (juce::String (offline ? "offline" : "live") + " at " + juce::String (bpm) + " bpm");
            openProject (offline);
            playHead.bpm = bpm;

            const auto ons = onsBySample (playFrom (0, sampleOfBeat (12.5, bpm)));
            const std::map<long long, std::vector<int>> expected {
                { 0, { 48, 52, 57 } }, // Am
                { sampleOfBeat (4.0, bpm), { 50, 53 } }, // Dm keeps A
                { sampleOfBeat (6.0, bpm), { 52, 56, 59 } }, // E
                { sampleOfBeat (8.0, bpm), { 48, 55 } }, // C keeps E
                { sampleOfBeat (12.0, bpm), { 57 } }, // the round again: Am
            };
            EXPECT_EQ (ons, expected);
            instance->releaseResources();
        }
}

TEST_P (HostedTimelineTest, ALoopBackReplaysTheFirstStepAtOnceAndAStopEndsTheStepsNotesInItsBlock)
{
    for (const auto offline : { false, true })
    {
        SCOPED_TRACE (offline ? "offline" : "live");
        openProject (offline);

        // Into the third step (E), then the host loops back to the song's start.
        playFrom (sampleOfBeat (6.5, 120.0), sampleOfBeat (7.0, 120.0));
        const auto looped = playFrom (0, blockSize);
        EXPECT_EQ (onsBySample (looped), (std::map<long long, std::vector<int>> { { 0, { 48, 57 } } })); // Am keeps E

        // The host stops: everything the steps started ends in that block.
        playHead.playing = false;
        std::vector<int> ended;
        for (const auto& [sample, message] : renderBlock())
            if (message.isNoteOff() && message.getChannel() == 4)
                ended.push_back (message.getNoteNumber());
        EXPECT_EQ (ended, (std::vector<int> { 48, 52, 57 }));

        for (int block = 0; block < 4; ++block)
            EXPECT_TRUE (renderBlock().empty());
        instance->releaseResources();
    }
}

INSTANTIATE_TEST_SUITE_P (BuiltBundles, HostedTimelineTest, ::testing::ValuesIn (HostedPlugin::builtFormats()),
                          [] (const ::testing::TestParamInfo<HostedPlugin::Format>& info)
                          { return std::string (info.param.label); });
