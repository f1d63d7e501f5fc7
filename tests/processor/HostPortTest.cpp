#include "BlockProcessingFixture.h"

#include <chrono>
#include <thread>

using Events = std::vector<HostEvent>;

namespace
{
HostEvent noteOnAt (int channel, int key) { return { 0, { (juce::uint8) (0x8f + channel), (juce::uint8) key, 0x7f } }; }
HostEvent noteOffAt (int channel, int key) { return { 0, { (juce::uint8) (0x7f + channel), (juce::uint8) key, 0x00 } }; }

/** The block events that are not scale marker notes (channels 1 and 2). */
Events withoutMarkers (const juce::MidiBuffer& buffer)
{
    Events kept;
    for (const auto& event : eventsOf (buffer))
        if ((event.bytes[0] & 0x0f) > 1)
            kept.push_back (event);
    return kept;
}
} // namespace

class HostPort : public BlockProcessingFixture
{
protected:
    void configure (const juce::String& settings) { processor.applyOutputSettings (settings); }
};

TEST_F (HostPort, IsOfferedFirstAndOpenWithoutAnyMachineDevice)
{
    const auto none = makeFakeDevices();
    VeltraneProcessor bare (none);

    const auto offered = bare.getMidiDevices().getAvailableDevices();
    ASSERT_EQ (offered.size(), 1);
    EXPECT_EQ (offered[0].identifier, "overdeck-host");
    EXPECT_EQ (offered[0].name, "Host MIDI out (this track)");

    // Already open: opening it again (as a restored project does) changes nothing.
    ASSERT_EQ (bare.getOpenPortIdentifiers(), juce::StringArray ("overdeck-host"));
    bare.openMidiOutput ("overdeck-host");
    EXPECT_EQ (bare.getOpenPortIdentifiers(), juce::StringArray ("overdeck-host"));

    // The machine's devices follow it, in the order the system reports them.
    const auto withDevices = processor.getMidiDevices().getAvailableDevices();
    ASSERT_EQ (withDevices.size(), 3);
    EXPECT_EQ (withDevices[0].identifier, "overdeck-host");
    EXPECT_EQ (withDevices[1].identifier, "scale");
    EXPECT_EQ (withDevices[2].identifier, "chord");
}

TEST_F (HostPort, ScaleOutputPlaysIntoTheHostStreamAfterTheMarkers)
{
    configure (R"([{"type":"current_scale_root","outputPortId":"overdeck-host","channel":2,"octave":60}])");

    // The first block takes the default scale and hands nothing over of its own; the next
    // carries its markers, then the output's first note.
    EXPECT_TRUE (runBlock().isEmpty());
    EXPECT_EQ (eventsOf (runBlock()), (Events { hostNoteOn (1, 0), hostNoteOn (2, 0), noteOnAt (3, 60) }));
    EXPECT_TRUE (runBlock().isEmpty());

    // A move plays in the block that sees it, after its markers.
    setChoice ("scaleRoot", 7);
    EXPECT_EQ (eventsOf (runBlock()), (Events { hostNoteOn (1, 7), hostNoteOn (2, 0), noteOffAt (3, 60), noteOnAt (3, 67) }));

    EXPECT_TRUE (eventsOf (runBlock()).empty());
    EXPECT_TRUE (devices->messagesSentTo ("scale").empty());
}

TEST_F (HostPort, ChordChangeSendsNoteOffsThenNoteOnsAndTwoOutputsShareTheStream)
{
    processor.openMidiOutput ("chord");
    configure (R"([{"type":"current_chord_original_voicing","outputPortId":"overdeck-host","channel":3,"octave":0},
                   {"type":"current_chord_root","outputPortId":"chord","channel":0,"octave":48}])");
    runBlock();
    runBlock(); // the default scale's markers

    processor.setCurrentChord ("C", 0, 0x091, { 60, 64, 67 });
    processor.waitForPendingWork();
    EXPECT_EQ (eventsOf (runBlock()), (Events { noteOnAt (4, 60), noteOnAt (4, 64), noteOnAt (4, 67) }));

    processor.setCurrentChord ("Am", 9, 0x211, { 57, 60, 64 });
    EXPECT_EQ (eventsOf (runBlock()), (Events { noteOffAt (4, 67), noteOnAt (4, 57) }));

    // The other output keeps to its machine port.
    EXPECT_EQ (devices->messagesSentTo ("chord").size(), 3u);
}

TEST_F (HostPort, HostMidiInputStaysAndOutputNotesFollowIt)
{
    configure (R"([{"type":"current_chord_root","outputPortId":"overdeck-host","channel":4,"octave":48}])");
    runBlock();
    runBlock();
    processor.setCurrentChord ("D", 2, 0x244, { 62, 66, 69 });

    juce::MidiBuffer input;
    input.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 100), 0);
    input.addEvent (juce::MidiMessage::noteOn (10, 38, (juce::uint8) 100), 17);

    const auto events = eventsOf (runBlock (64, input));
    // The host's own events stay where they were; the output moves from the first pass's C
    // at the block's start, ahead of what the host has there.
    EXPECT_EQ (events, (Events { noteOffAt (5, 48), noteOnAt (5, 50), { 0, { 0x99, 36, 100 } }, { 17, { 0x99, 38, 100 } } }));
}

TEST_F (HostPort, AFullQueueDelaysMessagesButDropsOrReordersNone)
{
    processor.prepareToPlay (48000.0, 64);
    runBlock();
    runBlock(); // the default scale's markers

    // More than the queue and several blocks can take at once, sent with no block between,
    // with messages of one, two and three bytes among each other.
    const auto message = [] (int i)
    {
        const auto channel = 1 + (i / 128) % 16;
        switch (i % 7)
        {
            case 2: return juce::MidiMessage::programChange (channel, i % 128);
            case 4: return juce::MidiMessage::midiClock();
            case 5: return juce::MidiMessage::channelPressureChange (channel, i % 128);
            default: return juce::MidiMessage::controllerEvent (channel, 7, i % 128);
        }
    };
    constexpr int sent = HostOutputQueue::capacity * 3 + 17;
    for (int i = 0; i < sent; ++i)
        processor.sendToOpenPort ("overdeck-host", message (i));

    std::vector<std::vector<juce::uint8>> arrived;
    for (int block = 0; block < 5000 && (int) arrived.size() < sent; ++block)
    {
        const auto events = eventsOf (runBlock());
        EXPECT_LE ((int) events.size(), HostOutputQueue::maxPerBlock);
        for (const auto& event : events)
            arrived.push_back (event.bytes);
        if (events.empty())
            std::this_thread::sleep_for (std::chrono::milliseconds (1)); // the worker refills the queue
    }

    ASSERT_EQ ((int) arrived.size(), sent);
    for (int i = 0; i < sent; ++i)
    {
        const auto expected = message (i);
        ASSERT_EQ (arrived[(size_t) i], (std::vector<juce::uint8> (expected.getRawData(), expected.getRawData() + expected.getRawDataSize()))) << "message " << i;
    }

    processor.releaseResources();
}

TEST_F (HostPort, RawPageMidiReachesTheHostAndLongMessagesAreRefusedWithATrace)
{
    runBlock(); // the default scale
    runBlock(); // its markers
    processor.playPageMidi ("overdeck-host", juce::MidiMessage::noteOn (6, 70, (juce::uint8) 90));
    const juce::uint8 sysex[] = { 0x7d, 0x01, 0x02 };
    markTrace();
    processor.playPageMidi ("overdeck-host", juce::MidiMessage::createSysExMessage (sysex, 3));

    EXPECT_EQ (eventsOf (runBlock()), (Events { { 0, { 0x95, 70, 90 } } }));
    EXPECT_EQ (traceSinceMark ("[P] host port: a 5-byte message was not sent").size(), 1);
}

TEST_F (HostPort, OutputOnTheHostPortSurvivesSaveAndRestoreAndSoundsWithoutAnEditor)
{
    configure (R"([{"type":"current_chord_root","outputPortId":"overdeck-host","channel":2,"octave":48}])");
    processor.setCurrentChord ("E", 4, 0x890, { 64, 68, 71 });
    processor.waitForPendingWork();

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    VeltraneProcessor reopened (makeFakeDevices ({ { "other", "Another Synth" } }));
    reopened.setStateInformation (saved.getData(), (int) saved.getSize());
    reopened.setCurrentChord ("F", 5, 0x121, { 65, 69, 72 });
    reopened.waitForPendingWork();

    juce::AudioBuffer<float> audio (2, 64);
    audio.clear();
    juce::MidiBuffer hostMidi;
    reopened.processBlock (audio, hostMidi); // the first block hands over nothing of its own
    EXPECT_TRUE (hostMidi.isEmpty());
    reopened.processBlock (audio, hostMidi);

    EXPECT_EQ (withoutMarkers (hostMidi), (Events { noteOnAt (3, 53) }));
    EXPECT_TRUE (reopened.getPageRestoreTexts().midiOutputsSettings.contains ("overdeck-host"));
}

TEST_F (HostPort, MalformedMessagesNeverLeaveForTheHostOrADevice)
{
    using Bytes = std::vector<juce::uint8>;

    struct Case
    {
        Bytes bytes;
        bool wellFormed;
    };

    const Case cases[] = {
        { { 0xf0 }, false }, // a SysEx start alone: JUCE's VST3 layer would size it as 1 - 2
        { { 0x90 }, false }, // a note-on without key or velocity, which nothing ends
        { { 0x90, 0x3c }, false },
        { { 0x90, 0xbc, 0x7f }, false }, // a data byte with its top bit set
        { { 0x3c, 0x7f, 0x00 }, false }, // running status
        { { 0xf7 }, false },
        { { 0xf4 }, false },
        { { 0xc0, 0x05, 0x06 }, false }, // one data byte too many
        { { 0xf0, 0x7d, 0x90, 0xf7 }, false },
        { { 0x95, 0x3c, 0x7f }, true },
        { { 0xc5, 0x05 }, true },
        { { 0xf8 }, true },
        { { 0x85, 0x3c, 0x00 }, true },
    };

    runBlock(); // the default scale
    runBlock(); // its markers
    for (const auto* port : { "overdeck-host", "chord" })
    {
        processor.openMidiOutput ("chord");
        devices->clearRecordings();
        markTrace();

        std::vector<Bytes> expected;
        int refused = 0;
        for (const auto& c : cases)
        {
            processor.playPageMidi (port, juce::MidiMessage (c.bytes.data(), (int) c.bytes.size(), 0.0));
            if (c.wellFormed)
                expected.push_back (c.bytes);
            else
                ++refused;
        }

        std::vector<Bytes> arrived;
        if (juce::String (port) == "overdeck-host")
            for (const auto& event : eventsOf (runBlock()))
                arrived.push_back (event.bytes);
        else
            arrived = devices->messagesSentTo (port);

        EXPECT_EQ (arrived, expected) << port;
        EXPECT_EQ (traceSinceMark ("[P] " + juce::String (port) + ": a malformed MIDI message was not sent").size(), refused) << port;
    }
}

TEST_F (HostPort, ABlockWithoutSamplesHandsNothingToTheHost)
{
    configure (R"([{"type":"current_scale_root","outputPortId":"overdeck-host","channel":2,"octave":60}])");
    runBlock();
    runBlock();

    // A flush call whose output the host may discard takes the move, and the worker plays
    // it, but nothing is handed over until a block with samples.
    setChoice ("scaleRoot", 2);
    EXPECT_TRUE (eventsOf (runBlock (0)).empty());
    EXPECT_TRUE (eventsOf (runBlock (0)).empty());

    const auto block = runBlock (64);
    const auto events = eventsOf (block);
    ASSERT_EQ (events.size(), 4u) << ::testing::PrintToString (events);
    EXPECT_EQ (events[0], hostNoteOn (1, 2));
    EXPECT_EQ (events[1].bytes[0], 0x91);
    EXPECT_EQ (withoutMarkers (block), (Events { noteOffAt (3, 60), noteOnAt (3, 62) }));
}
