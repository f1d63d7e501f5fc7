/*
 * Checks VeltraneProcessor as a host sees it: its name, MIDI flags, program stubs and single
 * stereo bus pair, which bus layouts it accepts, how it opens MIDI output ports through the fake
 * devices, and that a block leaves audio and the host's MIDI as they came. Each test builds its
 * own processor over makeFakeDevices, so no state carries from one test to the next. The devices
 * object is handed to the processor and still read after the processor is destroyed, so a test can
 * count opens and read sent bytes afterwards.
 */
#include "processor/HostParameters.h"
#include "processor/PluginProcessor.h"
#include "support/FakeMidiDevices.h"

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;

// Adds one bus per listed channel set, in order. An empty list gives that side no buses at all,
// which the missing-bus cases below rely on.
juce::AudioProcessor::BusesLayout layout (std::vector<Set> inputs, std::vector<Set> outputs)
{
    juce::AudioProcessor::BusesLayout l;
    for (auto& s : inputs)
        l.inputBuses.add (s);
    for (auto& s : outputs)
        l.outputBuses.add (s);
    return l;
}
} // namespace

TEST (ProcessorShell, ReportsItsIdentityToTheHost)
{
    VeltraneProcessor p (makeFakeDevices());
    EXPECT_EQ (p.getName(), "Overdeck-Beta-1.1.5");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_TRUE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);

    // ASSERT rather than EXPECT, so the getBus (..., 0) calls below never run against a processor
    // lacking that bus.
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (true, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_TRUE (p.getBus (true, 0)->isEnabled());
    EXPECT_TRUE (p.getBus (false, 0)->isEnabled());
}

TEST (ProcessorShell, AcceptsOnlyStereoInAndStereoOut)
{
    VeltraneProcessor p (makeFakeDevices());
    // Only stereo in with stereo out passes. A mono side, a missing bus or a disabled input bus
    // are all refused.
    EXPECT_TRUE (p.isBusesLayoutSupported (layout ({ Set::stereo() }, { Set::stereo() })));
    EXPECT_FALSE (p.isBusesLayoutSupported (layout ({ Set::stereo() }, { Set::mono() })));
    EXPECT_FALSE (p.isBusesLayoutSupported (layout ({ Set::mono() }, { Set::stereo() })));
    EXPECT_FALSE (p.isBusesLayoutSupported (layout ({}, { Set::stereo() })));
    EXPECT_FALSE (p.isBusesLayoutSupported (layout ({ Set::stereo() }, {})));
    EXPECT_FALSE (p.isBusesLayoutSupported (layout ({ Set::disabled() }, { Set::stereo() })));
}

TEST (ProcessorShell, DestroyingCloseOpenPortsWithoutSendingAnything)
{
    auto devices = makeFakeDevices ({ { "port-a", "Synth A" } });
    {
        // The inner scope ends the processor's lifetime, so the checks after it see only what
        // destruction did: the live count drops back to 0 and no bytes were sent to the port.
        VeltraneProcessor p (devices);
        p.openMidiOutput ("port-a");
        EXPECT_EQ (devices->liveCount ("port-a"), 1);
    }
    EXPECT_EQ (devices->liveCount ("port-a"), 0);
    EXPECT_TRUE (devices->bytesSentTo ("port-a").empty());
}

TEST (MidiPorts, OpensEachPresentDeviceOnceAndIgnoresUnknownIdentifiers)
{
    auto devices = makeFakeDevices ({ { "port-a", "Synth A" }, { "port-b", "Synth B" } });
    VeltraneProcessor p (devices);

    // A repeated open, an empty identifier and an unknown one must together leave exactly one open
    // of port-a. port-b is never asked for and stays closed.
    p.openMidiOutput ("port-a");
    p.openMidiOutput ("port-a");
    p.openMidiOutput ("");
    p.openMidiOutput ("missing");

    EXPECT_EQ (devices->openCount ("port-a"), 1);
    EXPECT_EQ (devices->openCount ("port-b"), 0);
    // port-a and the host port, which is always open.
    const auto open = p.getOpenPortIdentifiers();
    ASSERT_EQ (open.size(), 2);
    EXPECT_TRUE (open.contains ("port-a"));
    EXPECT_TRUE (open.contains (HostMidiPort::identifier));
}

TEST (MidiPorts, SendStepReachesOnlyOpenPorts)
{
    auto devices = makeFakeDevices ({ { "port-a", "Synth A" }, { "port-b", "Synth B" } });
    VeltraneProcessor p (devices);
    p.openMidiOutput ("port-a");

    // port-b exists but was never opened, so the second send must be dropped. The first arrives as
    // raw bytes: 0x90 is a note-on on channel 1, followed by key 60 and velocity 127.
    p.sendToOpenPort ("port-a", juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127));
    p.sendToOpenPort ("port-b", juce::MidiMessage::noteOn (1, 61, (juce::uint8) 127));

    EXPECT_EQ (devices->bytesSentTo ("port-a"), (std::vector<juce::uint8> { 0x90, 60, 127 }));
    EXPECT_TRUE (devices->bytesSentTo ("port-b").empty());
}

TEST (ProcessorShell, PassesAudioAndHostMidiThrough)
{
    VeltraneProcessor p (makeFakeDevices());
    juce::AudioBuffer<float> audio (2, 64);
    // Each sample gets a distinct value, (ch * 100 + i) / 1000, so a swapped channel or shifted
    // sample would show. For example, channel 1, sample 5 holds 0.105.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            audio.setSample (ch, i, (float) (ch * 100 + i) / 1000.0f);
    const juce::AudioBuffer<float> original (audio);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (3, 7, 100), 5);
    midi.addEvent (juce::MidiMessage::noteOn (4, 64, (juce::uint8) 90), 17);

    p.processBlock (audio, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (audio.getSample (ch, i), original.getSample (ch, i));

    std::vector<std::pair<int, juce::String>> hostEvents;
    // Only channels 3 and up are kept, because the processor may add its own events on lower
    // channels (the scale tests queue marker notes on channels 1 and 2). The check therefore
    // covers just the host's two events at samples 5 and 17.
    for (const auto m : midi)
        if (m.getMessage().getChannel() >= 3)
            hostEvents.emplace_back (m.samplePosition, m.getMessage().getDescription());
    ASSERT_EQ (hostEvents.size(), 2u);
    EXPECT_EQ (hostEvents[0].first, 5);
    EXPECT_EQ (hostEvents[1].first, 17);
    EXPECT_EQ (hostEvents[1].second, juce::MidiMessage::noteOn (4, 64, (juce::uint8) 90).getDescription());
}
