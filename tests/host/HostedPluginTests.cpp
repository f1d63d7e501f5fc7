#include "HostedPlugin.h"
#include "persistence/StateBytes.h"
#include "support/NoteLedger.h"

#include <gtest/gtest.h>

#include <cmath>

// The built VST3 and LV2 bundles, scanned and instantiated through JUCE's own hosting as a
// host would, checked for what that host shows: identity, buses, MIDI, parameters, and
// a pass of audio and host MIDI through processBlock.

namespace
{
struct ExpectedParameter
{
    const char* id;
    const char* name;
    juce::StringArray choices; // texts at each step, in order
    int defaultIndex;
};

const juce::StringArray offOn { "Off", "On" };

const std::vector<ExpectedParameter>& expectedParameters()
{
    static const std::vector<ExpectedParameter> parameters {
        { "scaleRoot", "Scale Root", { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }, 0 },
        { "scaleClass", "Scale Class", { "Acoustic", "Diatonic", "Harmonic Major", "Harmonic Minor", "Octatonic", "Hexatonic", "Whole Tone" }, 1 },
        { "nextChord", "Next Chord", offOn, 0 },
        { "rndAdjacent", "Rnd Adjacent", offOn, 0 },
        { "rndPivot", "Rnd Pivot", offOn, 0 },
        { "sketchpadNode", "Sketchpad Node", { "None", "Node 1", "Node 2", "Node 3", "Node 4", "Node 5", "Node 6", "Node 7", "Node 8", "Node 9", "Node 10" }, 0 },
    };
    return parameters;
}

/** What a host shows through each format. */
struct Shown
{
    // Both formats carry the product name; the processor's own getName() never reaches
    // the host.
    juce::String name;
    // Automatable parameters in the host's order, the wrapper's bypass included. The
    // VST3 wrapper keeps the declared order and appends its bypass; JUCE's LV2 hosting
    // lists the designated enable port first, then the LV2 parameters sorted by URI.
    juce::StringArray automatable;
    // The identifier a host stores for a parameter: what saved sessions and automation
    // refer to.
    std::function<juce::String (const juce::String& parameterId)> hostIdentifier;
};

Shown shownBy (const juce::String& formatLabel)
{
    if (formatLabel == "VST3")
        return { "Overdeck",
                 { "Scale Root", "Scale Class", "Next Chord", "Rnd Adjacent", "Rnd Pivot", "Sketchpad Node", "Bypass" },
                 [] (const juce::String& id)
                 {
                     // The VST3 wrapper's parameter number: the ID's hash without the sign bit.
                     return juce::String ((juce::uint32) id.hashCode() & 0x7fffffffu);
                 } };

    return { "Overdeck",
             { "Bypass", "Next Chord", "Rnd Adjacent", "Rnd Pivot", "Scale Class", "Scale Root", "Sketchpad Node" },
             [] (const juce::String& id)
             { return "des:" + juce::String (OVERDECK_TEST_LV2_URI) + ":" + id; } };
}

juce::String hostIdentifierOf (juce::AudioProcessorParameter& parameter)
{
    if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&parameter))
        return hosted->getParameterID();
    return {};
}

class HostedPluginTest : public ::testing::TestWithParam<HostedPlugin::Format>
{
protected:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    void SetUp() override
    {
        format = GetParam().create();
        juce::String error;
        description = HostedPlugin::describe (*format, GetParam(), error);
        ASSERT_NE (description, nullptr) << error;
        instance = HostedPlugin::instantiate (*format, *description, sampleRate, blockSize, error);
        ASSERT_NE (instance, nullptr) << error;
        shown = shownBy (GetParam().label);
    }

    void TearDown() override
    {
        instance.reset();
        format.reset();
    }

    juce::AudioProcessorParameter* findParameter (const juce::String& id) const
    {
        const auto wanted = shown.hostIdentifier (id);
        for (auto* parameter : instance->getParameters())
            if (hostIdentifierOf (*parameter) == wanted)
                return parameter;
        return nullptr;
    }

    std::unique_ptr<juce::AudioPluginFormat> format;
    std::unique_ptr<juce::PluginDescription> description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    Shown shown;
};

TEST_P (HostedPluginTest, ScanDescribesAStereoEffectFromTheMaker)
{
    EXPECT_EQ (description->name, shown.name);
    EXPECT_EQ (description->manufacturerName, "Veltrane");
    EXPECT_FALSE (description->isInstrument);
    EXPECT_EQ (description->numInputChannels, 2);
    EXPECT_EQ (description->numOutputChannels, 2);
}

TEST_P (HostedPluginTest, InstanceHasTheNameStereoBusesAndMidiInAndOut)
{
    EXPECT_EQ (instance->getName(), shown.name);
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_TRUE (instance->producesMidi());

    // Audio buses in and out are what separates this plug-in from a MIDI effect.
    for (const bool isInput : { true, false })
    {
        SCOPED_TRACE (isInput ? "input" : "output");
        ASSERT_EQ (instance->getBusCount (isInput), 1);
        const auto* bus = instance->getBus (isInput, 0);
        EXPECT_EQ (bus->getName(), isInput ? "Input" : "Output");
        EXPECT_EQ (bus->getCurrentLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE (bus->isEnabled());
    }
}

TEST_P (HostedPluginTest, HostListsTheAutomatableParametersInItsOrder)
{
    juce::StringArray automatable;
    for (auto* parameter : instance->getParameters())
        if (parameter->isAutomatable())
            automatable.add (parameter->getName (1024));

    EXPECT_EQ (automatable.joinIntoString (" | "), shown.automatable.joinIntoString (" | "));
}

TEST_P (HostedPluginTest, EachParameterHasItsIdentityStepsTextsAndDefault)
{
    for (const auto& expected : expectedParameters())
    {
        SCOPED_TRACE (expected.id);
        auto* parameter = findParameter (expected.id);
        ASSERT_NE (parameter, nullptr) << "no parameter with host identifier " << shown.hostIdentifier (expected.id);

        const auto steps = expected.choices.size();
        EXPECT_EQ (parameter->getName (1024), expected.name);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_TRUE (parameter->isDiscrete());
        EXPECT_EQ (parameter->getNumSteps(), steps);

        juce::StringArray texts;
        for (int i = 0; i < steps; ++i)
            texts.add (parameter->getText ((float) i / (float) (steps - 1), 1024));
        EXPECT_EQ (texts.joinIntoString (" | "), expected.choices.joinIntoString (" | "));

        EXPECT_NEAR (parameter->getDefaultValue(), (float) expected.defaultIndex / (float) (steps - 1), 1.0e-4f);
        EXPECT_EQ (parameter->getText (parameter->getDefaultValue(), 1024), expected.choices[expected.defaultIndex]);
        EXPECT_EQ (parameter->getCurrentValueAsText(), expected.choices[expected.defaultIndex]) << "fresh instance";
    }
}

/** A stereo test signal that no processing leaves unchanged by accident. */
juce::AudioBuffer<float> testSignal (int numChannels, int numSamples)
{
    juce::AudioBuffer<float> audio (numChannels, numSamples);
    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            audio.setSample (channel, i, 0.5f * std::sin (0.013f * (float) (i + 1) * (float) (channel + 1)));
    return audio;
}

/** Marker note: a note-on with velocity 127 on channel 1 or 2. */
bool isMarkerNote (const HostedPlugin::Event& event)
{
    const auto message = event.message();
    return message.isNoteOn() && message.getVelocity() == 127 && (message.getChannel() == 1 || message.getChannel() == 2);
}

TEST_P (HostedPluginTest, AudioAndHostMidiPassThroughBlocks)
{
    instance->enableAllBuses();
    instance->prepareToPlay (sampleRate, blockSize);

    const auto numChannels = juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    ASSERT_EQ (numChannels, 2);
    const auto audio = testSignal (numChannels, blockSize);

    // Host MIDI on channels the plug-in's marker notes never use.
    const std::vector<HostedPlugin::Event> hostEvents {
        { 10, { 0x92, 60, 100 } }, // note-on, channel 3
        { 100, { 0xb4, 7, 64 } }, // controller, channel 5
        { 200, { 0x82, 60, 0 } }, // note-off, channel 3
        { blockSize - 1, { 0x95, 72, 1 } },
    };

    // What the plug-in added, per block. A fresh instance queues its scale marker notes
    // (channel 1 key 0, channel 2 key 0 for C Diatonic) in the first block; they come
    // back in the second block at sample 0. Checks on them go after the loop.
    std::vector<std::vector<HostedPlugin::Event>> addedByBlock;

    for (int block = 0; block < 4; ++block)
    {
        SCOPED_TRACE ("block " + std::to_string (block));
        const auto result = HostedPlugin::runBlock (*instance, audio, hostEvents, GetParam().controllersKeepTiming);

        EXPECT_TRUE (result.audioUnchanged);
        EXPECT_TRUE (result.hostEventsMissing.empty()) << "missing " << HostedPlugin::describe (result.hostEventsMissing);

        for (const auto& event : result.added)
            EXPECT_TRUE (isMarkerNote (event)) << "unexpected event " << HostedPlugin::describe ({ event });

        addedByBlock.push_back (result.added);
    }

    instance->releaseResources();
}

/**
    Runs blocks (with time for the plug-in's worker between them) until the plug-in has
    added `count` events, or a generous number of blocks has passed; returns them in order.
*/
std::vector<HostedPlugin::Event> addedEvents (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& audio,
                                              bool controllersKeepTiming, size_t count)
{
    std::vector<HostedPlugin::Event> added;
    for (int block = 0; block < 1000 && added.size() < count; ++block)
    {
        const auto result = HostedPlugin::runBlock (instance, audio, {}, controllersKeepTiming);
        added.insert (added.end(), result.added.begin(), result.added.end());
        if (result.added.empty())
            juce::Thread::sleep (2);
    }
    return added;
}

TEST_P (HostedPluginTest, OutputsOnTheHostPortPlayIntoTheHostMidiStream)
{
    // A project with a scale output and a chord output on the track's own MIDI stream.
    const auto project = StateBytes()
                             .count (1)
                             .textProperty ("midiOutputsSettings",
                                            R"([{"type":"current_scale_root","outputPortId":"overdeck-host","channel":2,"octave":60},)"
                                            R"({"type":"current_chord_root","outputPortId":"overdeck-host","channel":3,"octave":48}])")
                             .finish();
    const auto hostState = HostedPlugin::hostStateWith (*instance, project);
    ASSERT_GT (hostState.getSize(), 0u);
    instance->setStateInformation (hostState.getData(), (int) hostState.getSize());

    instance->enableAllBuses();
    instance->prepareToPlay (sampleRate, blockSize);
    const auto audio = testSignal (2, blockSize);
    const auto keepTiming = GetParam().controllersKeepTiming;
    using Events = std::vector<HostedPlugin::Event>;

    // The first block takes the default scale, C Diatonic: its markers, then both outputs.
    EXPECT_EQ (addedEvents (*instance, audio, keepTiming, 4),
               (Events { { 0, { 0x90, 0, 127 } }, { 0, { 0x91, 0, 127 } }, { 0, { 0x92, 60, 127 } }, { 0, { 0x93, 48, 127 } } }));

    auto* scaleRoot = findParameter ("scaleRoot");
    ASSERT_NE (scaleRoot, nullptr);
    scaleRoot->setValueNotifyingHost (7.0f / 11.0f); // G of the twelve roots

    // G: the markers, then the scale output moves from C to G; the chord output stays.
    EXPECT_EQ (addedEvents (*instance, audio, keepTiming, 4),
               (Events { { 0, { 0x90, 7, 127 } }, { 0, { 0x91, 0, 127 } }, { 0, { 0x82, 60, 0 } }, { 0, { 0x92, 67, 127 } } }));
    EXPECT_TRUE (addedEvents (*instance, audio, keepTiming, 1).empty());

    instance->releaseResources();
}

/** The events the plug-in adds, markers (channels 1 and 2) left out, until `count` have
    come or a generous number of blocks has passed. */
std::vector<HostedPlugin::Event> addedOutputEvents (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& audio,
                                                    bool controllersKeepTiming, size_t count)
{
    std::vector<HostedPlugin::Event> added;
    for (int block = 0; block < 1000 && added.size() < count; ++block)
    {
        const auto result = HostedPlugin::runBlock (instance, audio, {}, controllersKeepTiming);
        for (const auto& event : result.added)
            if ((event.bytes[0] & 0x0f) > 1)
                added.push_back (event);
        if (result.added.empty())
            juce::Thread::sleep (2);
    }
    return added;
}

/** A project with one scale output on the track's own MIDI stream, channel 3, from `octave`. */
juce::MemoryBlock scaleOutputProject (juce::AudioPluginInstance& instance, int octave)
{
    const auto settings = R"([{"type":"current_scale_pitch_classes","outputPortId":"overdeck-host","channel":2,"octave":)"
                          + std::to_string (octave) + "}]";
    return HostedPlugin::hostStateWith (instance, StateBytes().count (1).textProperty ("midiOutputsSettings", settings).finish());
}

TEST_P (HostedPluginTest, RestoredProjectEndsTheNotesItsOutputsNoLongerPlay)
{
    // A scale output from note 60; then the same project saved with the output one octave up.
    const auto lower = scaleOutputProject (*instance, 60);
    const auto higher = scaleOutputProject (*instance, 72);
    ASSERT_GT (lower.getSize(), 0u);
    ASSERT_GT (higher.getSize(), 0u);

    const juce::String key = "overdeck-host:2";
    const auto keepTiming = GetParam().controllersKeepTiming;
    const auto audio = testSignal (2, blockSize);
    NoteLedger ledger;
    const auto playedOnTheTrack = [&] (size_t count)
    {
        const auto events = addedOutputEvents (*instance, audio, keepTiming, count);
        for (const auto& event : events)
            ledger.add ("overdeck-host", event.bytes);
        return events;
    };

    instance->setStateInformation (lower.getData(), (int) lower.getSize());
    instance->enableAllBuses();
    instance->prepareToPlay (sampleRate, blockSize);

    // The first block takes C Diatonic and the output plays it.
    playedOnTheTrack (7);
    EXPECT_EQ (ledger.findMismatches ({ { key, { 60, 62, 64, 65, 67, 69, 71 } } }, { "overdeck-host" }), juce::StringArray());

    instance->setStateInformation (higher.getData(), (int) higher.getSize());

    std::vector<HostedPlugin::Event> oldNotesOff;
    for (const auto note : { 60, 62, 64, 65, 67, 69, 71 })
        oldNotesOff.push_back ({ 0, { 0x82, (juce::uint8) note, 0 } });
    const auto afterRestore = playedOnTheTrack (7);
    EXPECT_EQ (afterRestore, oldNotesOff) << "added: " << HostedPlugin::describe (afterRestore);

    // The next scale, G Diatonic, sounds from the restored octave and nothing else is left.
    auto* scaleRoot = findParameter ("scaleRoot");
    ASSERT_NE (scaleRoot, nullptr);
    scaleRoot->setValueNotifyingHost (7.0f / 11.0f);
    playedOnTheTrack (7);
    EXPECT_EQ (ledger.findMismatches ({ { key, { 72, 74, 76, 78, 79, 81, 83 } } }, { "overdeck-host" }), juce::StringArray());

    instance->releaseResources();
}

TEST_P (HostedPluginTest, InAnOfflineRenderARestoreEndsTheOldNotesInTheNextBlockWithSamples)
{
    const auto lower = scaleOutputProject (*instance, 60);
    const auto higher = scaleOutputProject (*instance, 72);
    ASSERT_GT (lower.getSize(), 0u);
    ASSERT_GT (higher.getSize(), 0u);

    instance->setStateInformation (lower.getData(), (int) lower.getSize());
    instance->enableAllBuses();
    instance->prepareToPlay (sampleRate, blockSize);
    const auto audio = testSignal (2, blockSize);
    ASSERT_EQ (addedOutputEvents (*instance, audio, GetParam().controllersKeepTiming, 7).size(), 7u);

    // A bounce: blocks back to back, the first one a flush call without samples.
    instance->setNonRealtime (true);
    instance->setStateInformation (higher.getData(), (int) higher.getSize());

    const juce::AudioBuffer<float> empty (2, 0);
    const auto flush = HostedPlugin::runBlock (*instance, empty, {}, GetParam().controllersKeepTiming);
    EXPECT_TRUE (flush.added.empty()) << HostedPlugin::describe (flush.added);

    std::vector<HostedPlugin::Event> oldNotesOff;
    for (const auto note : { 60, 62, 64, 65, 67, 69, 71 })
        oldNotesOff.push_back ({ 0, { 0x82, (juce::uint8) note, 0 } });
    // After the restored scale's marker notes (channels 1 and 2).
    const auto next = HostedPlugin::runBlock (*instance, audio, {}, GetParam().controllersKeepTiming);
    std::vector<HostedPlugin::Event> outputs;
    for (const auto& event : next.added)
        if ((event.bytes[0] & 0x0f) > 1)
            outputs.push_back (event);
    EXPECT_EQ (outputs, oldNotesOff) << "added: " << HostedPlugin::describe (next.added);

    instance->releaseResources();
}

TEST_P (HostedPluginTest, InAnOfflineRenderScaleMovesPlayTheirOutputsInTheBlockOfTheirMarkers)
{
    // A scale output and a chord output on the track's own stream (wire channels 3 and 4).
    const auto project = HostedPlugin::hostStateWith (
        *instance, StateBytes()
                       .count (1)
                       .textProperty ("midiOutputsSettings",
                                      R"([{"type":"current_scale_root","outputPortId":"overdeck-host","channel":2,"octave":60},)"
                                      R"({"type":"chord_pitch_classes","outputPortId":"overdeck-host","channel":3,"octave":48}])")
                       .finish());
    ASSERT_GT (project.getSize(), 0u);
    instance->setStateInformation (project.getData(), (int) project.getSize());

    // A bounce from the start: blocks back to back, no pause for the plug-in's threads.
    instance->enableAllBuses();
    instance->setNonRealtime (true);
    instance->prepareToPlay (sampleRate, blockSize);
    const auto audio = testSignal (2, blockSize);
    const auto keepTiming = GetParam().controllersKeepTiming;
    using Events = std::vector<HostedPlugin::Event>;
    const auto render = [&]
    { return HostedPlugin::runBlock (*instance, audio, {}, keepTiming).added; };

    // The first block takes C Diatonic and hands over nothing of its own (a host may run a
    // new instance once and throw that block away); the second carries its markers, then
    // the output.
    EXPECT_EQ (render(), Events {});
    EXPECT_EQ (render(), (Events { { 0, { 0x90, 0, 127 } }, { 0, { 0x91, 0, 127 } }, { 0, { 0x92, 60, 127 } } }));

    auto* scaleRoot = findParameter ("scaleRoot");
    ASSERT_NE (scaleRoot, nullptr);

    // Three moves, 64 blocks apart: each move's notes come in the block that takes it, right
    // after its markers, and nowhere else.
    int previous = 0;
    for (const auto root : { 7, 2, 9 })
    {
        SCOPED_TRACE ("root " + std::to_string (root));
        scaleRoot->setValueNotifyingHost ((float) root / 11.0f);

        std::vector<Events> window;
        for (int block = 0; block < 64; ++block)
            window.push_back (render());

        EXPECT_EQ (window[0], (Events { { 0, { 0x90, (juce::uint8) root, 127 } }, { 0, { 0x91, 0, 127 } }, { 0, { 0x82, (juce::uint8) (60 + previous), 0 } }, { 0, { 0x92, (juce::uint8) (60 + root), 127 } } }))
            << HostedPlugin::describe (window[0]);
        for (size_t block = 1; block < window.size(); ++block)
            EXPECT_EQ (window[block], Events {}) << "block " << block << ": " << HostedPlugin::describe (window[block]);
        previous = root;
    }

    instance->releaseResources();
}

TEST_P (HostedPluginTest, ProjectTextsThatWouldRecurseOncePerBracketRestoreWithoutHarm)
{
    // JUCE's parser takes the quote after the '-' as a digit, so no string opens, and then
    // descends once per '['.
    const auto deep = "[-\"," + std::string (1000000, '[');
    const auto project = HostedPlugin::hostStateWith (*instance, StateBytes()
                                                                     .count (2)
                                                                     .textProperty ("midiOutputsSettings", deep)
                                                                     .textProperty ("sketchpadNodes", deep)
                                                                     .finish());
    ASSERT_GT (project.getSize(), 0u);
    instance->setStateInformation (project.getData(), (int) project.getSize());

    // Kept out like missing properties: what the host saves now is small again.
    juce::MemoryBlock saved;
    instance->getStateInformation (saved);
    EXPECT_GT (saved.getSize(), 0u);
    EXPECT_LT (saved.getSize(), 64u * 1024u);

    // And the plug-in still plays: it announces the default scale (in the block after the
    // one that took it).
    instance->enableAllBuses();
    instance->prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> silence (2, blockSize);
    silence.clear();
    std::vector<HostedPlugin::Event> added;
    for (int block = 0; block < 2; ++block)
        for (const auto& event : HostedPlugin::runBlock (*instance, silence, {}, GetParam().controllersKeepTiming).added)
            added.push_back (event);
    EXPECT_EQ (added.size(), 2u) << HostedPlugin::describe (added);
    instance->releaseResources();
}

std::string formatName (const ::testing::TestParamInfo<HostedPlugin::Format>& info)
{
    return info.param.label;
}

INSTANTIATE_TEST_SUITE_P (BuiltBundles, HostedPluginTest, ::testing::ValuesIn (HostedPlugin::builtFormats()), formatName);
} // namespace
