#include "BlockProcessingFixture.h"

#include <limits>
#include <map>
#include <optional>
#include <set>

// The host's stream has one owner: every note the players write passes one count per
// channel and note, so no note is struck while it sounds, a note two players share ends
// with the last of them, and each lifecycle event ends what the players hold. Each case
// plays through processBlock as a host does and reads back only what the host received.

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

// Keys in chords mode on input channel 1 (wire 0), their chords on channel 5 (wire 4);
// the chord's pitch classes from C3 on wire channel 2 and the scale's root from C5 on wire
// channel 3, both on the host's stream (outputs name wire channels).
constexpr auto keysInChords = R"({"mode":"chords","inputChannel":1,"outputChannel":5,"followTransport":true})";
constexpr auto outputsOnHost = R"([{"type":"chord_pitch_classes","outputPortId":"overdeck-host","channel":2,"octave":48},)"
                               R"({"type":"current_scale_root","outputPortId":"overdeck-host","channel":3,"octave":72}])";
constexpr auto fourSteps = R"([{"scaleId":"c_diatonic","chordName":"C","beats":1},{"scaleId":"c_diatonic","chordName":"F","beats":1},)"
                           R"({"scaleId":"c_diatonic","chordName":"G","beats":1},{"scaleId":"c_diatonic","chordName":"Am","beats":1}])";

using ChannelNote = std::pair<int, int>; // wire channel, note

class StreamOwnerTest : public BlockProcessingFixture
{
public:
    void SetUp() override
    {
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        processor.setPlayHead (&playHead);
        playHead.bpm = 120.0;
        playHead.ppq = 0.0;
        play(); // a new instance's first block hands over nothing of its own
    }

    /** One block; its events are counted into `sounding`, and a note-on for a note that
        already sounds fails the test. Marker notes (velocity 127 on channels 1 and 2)
        have no note-offs by design and are left out. */
    std::vector<HostEvent> play (std::vector<HostEvent> keys = {}, int numSamples = blockSize, bool bypassed = false)
    {
        juce::MidiBuffer midi;
        midi.ensureSize (2048);
        for (const auto& key : keys)
            midi.addEvent (key.bytes.data(), (int) key.bytes.size(), key.position);

        juce::AudioBuffer<float> audio (2, juce::jmax (1, numSamples));
        audio.setSize (2, numSamples, false, false, true);
        if (bypassed)
            processor.processBlockBypassed (audio, midi);
        else
            processor.processBlock (audio, midi);
        processor.waitForPendingWork();

        if (playHead.playing && playHead.ppq.has_value())
            *playHead.ppq += numSamples * *playHead.bpm / 60.0 / sampleRate;

        const auto events = eventsOf (midi);
        for (const auto& event : events)
            count (event);
        return events;
    }

    void count (const HostEvent& event)
    {
        if (event.bytes.size() != 3)
            return;
        const auto kind = event.bytes[0] & 0xf0;
        const auto channel = event.bytes[0] & 0x0f;
        const ChannelNote key { channel, event.bytes[1] };
        if (kind == 0x90 && event.bytes[2] > 0)
        {
            if (event.bytes[2] == 127 && channel < 2)
                return;
            EXPECT_EQ (sounding.count (key), 0u) << "struck twice: channel " << channel + 1 << " note " << key.second;
            sounding.insert (key);
        }
        else if (kind == 0x80 || kind == 0x90)
        {
            sounding.erase (key);
            ended.insert (key);
        }
    }

    static HostEvent keyOn (int note, int sample = 0, int wireChannel = 0) { return { sample, { (juce::uint8) (0x90 | wireChannel), (juce::uint8) note, 100 } }; }
    static HostEvent keyOff (int note, int sample = 0, int wireChannel = 0) { return { sample, { (juce::uint8) (0x80 | wireChannel), (juce::uint8) note, 0 } }; }

    static std::set<ChannelNote> notesOn (const std::vector<HostEvent>& events, int wireChannel)
    {
        std::set<ChannelNote> notes;
        for (const auto& event : events)
            if ((event.bytes[0] & 0xf0) == 0x90 && event.bytes[2] > 0 && (event.bytes[0] & 0x0f) == wireChannel)
                notes.insert ({ wireChannel, event.bytes[1] });
        return notes;
    }

    /** The two outputs on the host and the four steps following the transport. */
    void followTheSteps()
    {
        processor.replaceOutputSettings (outputsOnHost);
        processor.storeTablature (fourSteps);
        processor.storePlaySettings (R"({"followTransport":true})");
    }

    /** Keys in chords mode, the two outputs on the host, the steps following the transport,
        playing, with a key held: chords on channels 3 and 5, the root on 4. */
    void startPlaying()
    {
        processor.replaceOutputSettings (outputsOnHost);
        processor.storeTablature (fourSteps);
        processor.storePlaySettings (keysInChords);
        playHead.playing = true;
        play();
        play ({ keyOn (62, 10) });
    }

    FakePlayHead playHead;
    std::set<ChannelNote> sounding, ended;
};

TEST_F (StreamOwnerTest, EveryLifecycleEventEndsWhatThePlayersHold)
{
    struct Case
    {
        const char* name;
        std::function<void (StreamOwnerTest&, VeltraneProcessor&)> event;
        int blocksToEnd; // blocks after the event in which every earlier note has ended
    };

    const std::vector<Case> cases {
        { "bypass", [] (StreamOwnerTest& t, VeltraneProcessor&)
          { t.play ({}, blockSize, true); },
          0 },
        { "re-prepare", [] (StreamOwnerTest&, VeltraneProcessor& p)
          {
              p.releaseResources();
              p.prepareToPlay (sampleRate, blockSize);
          },
          1 },
        { "restore of a project without outputs or keyboard", [] (StreamOwnerTest&, VeltraneProcessor& p)
          {
              VeltraneProcessor empty (makeFakeDevices());
              juce::MemoryBlock saved;
              empty.getStateInformation (saved);
              p.setStateInformation (saved.getData(), (int) saved.getSize());
          },
          1 },
        { "All notes off", [] (StreamOwnerTest&, VeltraneProcessor& p)
          { p.allNotesOff(); },
          1 },
        { "a stop first seen in a block of 0 samples", [] (StreamOwnerTest& t, VeltraneProcessor&)
          {
              t.playHead.playing = false;
              t.play ({}, 0);
          },
          1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        sounding.clear();
        processor.replaceOutputSettings ("[]");
        processor.storePlaySettings ("{}");
        playHead.playing = false;
        play();
        play();
        sounding.clear();

        startPlaying();
        const auto before = sounding;
        ASSERT_GE (before.size(), 6u) << "the key's chord and the outputs should sound";

        // A step that follows the transport may sound again from the play head at once;
        // what sounded before must have ended first.
        ended.clear();
        c.event (*this, processor);
        for (int i = 0; i < c.blocksToEnd; ++i)
            play();

        for (const auto& note : before)
            EXPECT_EQ (ended.count (note), 1u) << "never ended: channel " << note.first + 1 << " note " << note.second;

        play ({ keyOff (62) });
        playHead.playing = false;
        play();
    }
}

TEST_F (StreamOwnerTest, AKeysChordReachesTheHostsChordOutputsInItsBlock)
{
    processor.replaceOutputSettings (outputsOnHost);
    processor.storePlaySettings (R"({"mode":"chords","inputChannel":1,"outputChannel":5})");
    play();

    // D minor: the key's chord on channel 5 from D4, the chord output's on channel 3 from C3.
    const auto events = play ({ keyOn (62, 40) });
    EXPECT_EQ (notesOn (events, 4), (std::set<ChannelNote> { { 4, 62 }, { 4, 65 }, { 4, 69 } }));
    EXPECT_EQ (notesOn (events, 2), (std::set<ChannelNote> { { 2, 50 }, { 2, 53 }, { 2, 57 } }));
    for (const auto& event : events)
    {
        if ((event.bytes[0] & 0x0f) == 2)
        {
            EXPECT_EQ (event.position, 40) << "the chord outputs follow the key at its sample";
        }
    }
}

TEST_F (StreamOwnerTest, APassingKeyAndAChordThatShareANoteEndItWithTheLastOfThem)
{
    // Keys 60..63 play chords on their own channel; key 64 passes. C major (60 64 67) and
    // the passing E4 share 64.
    processor.storePlaySettings (R"({"mode":"chords","low":60,"high":63})");
    play();
    play ({ keyOn (60) });
    const auto passing = play ({ keyOn (64, 5) });
    EXPECT_TRUE (passing.empty()) << "64 sounds already: it is not struck again";

    const auto melodyReleased = play ({ keyOff (64, 5) });
    EXPECT_TRUE (melodyReleased.empty()) << "the chord still holds 64";
    EXPECT_EQ (sounding.count ({ 0, 64 }), 1u);

    play ({ keyOff (60) });
    EXPECT_TRUE (sounding.empty());
}

TEST_F (StreamOwnerTest, AKeyStruckAgainAfterTheKeyboardWasTurnedOffIsNotStruckTwice)
{
    // C4 held in chords mode; the keyboard turned off leaves the key playing its own note
    // until it is let go of. The same key struck again (two controllers, an overlapping
    // region) strikes the note anew, never on top of itself, and its releases end it.
    processor.storePlaySettings (R"({"mode":"chords"})");
    play();
    play ({ keyOn (60) });
    processor.storePlaySettings (R"({"mode":"off"})");
    play();
    ASSERT_EQ (sounding, (std::set<ChannelNote> { { 0, 60 } }));

    // Struck again, the note is struck anew: its note-off first, then its note-on.
    EXPECT_EQ (play ({ keyOn (60, 10) }), (std::vector<HostEvent> { keyOff (60, 10), keyOn (60, 10) }));
    play ({ keyOff (60, 20) });
    play ({ keyOff (60, 20) });
    EXPECT_TRUE (sounding.empty());

    // With nothing left held, the keys pass untouched again.
    EXPECT_EQ (play ({ keyOn (62, 3) }), (std::vector<HostEvent> { keyOn (62, 3) }));
}

TEST_F (StreamOwnerTest, ControllersPlayedWithTheKeysAreCopiedToTheirOutputChannel)
{
    // Keys on channel 5 play their chords on channel 7: what is played with them reaches 7
    // too, and stays on 5 for the keys that pass there.
    processor.storePlaySettings (R"({"mode":"chords","inputChannel":5,"outputChannel":7})");
    play();

    struct Case
    {
        const char* name;
        std::vector<juce::uint8> onFive, onSeven;
    };
    const std::vector<Case> copied {
        { "sustain pedal", { 0xb4, 64, 127 }, { 0xb6, 64, 127 } },
        { "modulation wheel", { 0xb4, 1, 90 }, { 0xb6, 1, 90 } },
        { "pitch bend", { 0xe4, 0, 80 }, { 0xe6, 0, 80 } },
        { "channel pressure", { 0xd4, 70 }, { 0xd6, 70 } },
        { "key pressure", { 0xa4, 60, 50 }, { 0xa6, 60, 50 } },
    };
    for (const auto& c : copied)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (play ({ { 12, c.onFive } }), (std::vector<HostEvent> { { 12, c.onFive }, { 12, c.onSeven } }));
    }

    // Not copied: another channel, and "All notes off", which would end more than the keys'.
    for (const auto& kept : { std::vector<juce::uint8> { 0xb3, 64, 127 }, std::vector<juce::uint8> { 0xb4, 123, 0 } })
        EXPECT_EQ (play ({ { 12, kept } }), (std::vector<HostEvent> { { 12, kept } }));
}

TEST_F (StreamOwnerTest, AHostilePlayHeadStartsAtMostOneStepABlock)
{
    followTheSteps();

    struct Case
    {
        const char* name;
        std::optional<double> bpm, ppq;
        std::optional<juce::int64> samples;
    };
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases {
        { "10^15 quarters ahead at 999 bpm", 999.0, 1.0e15, {} },
        { "10^15 quarters before the start at 999 bpm", 999.0, -1.0e15, {} },
        { "10^18 samples ahead, no quarters", 999.0, {}, (juce::int64) 1000000000000000000 },
        { "10^18 samples before the start, no quarters", 999.0, {}, -(juce::int64) 1000000000000000000 },
        { "not a number", 120.0, nan, {} },
        { "no tempo at all", 0.0, 4.0, {} },
        { "a million beats a minute", 1.0e6, 4.0, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        playHead.playing = true;
        playHead.bpm = c.bpm;
        playHead.samples = c.samples;
        playHead.ppq = c.ppq;
        for (int block = 0; block < 24; ++block)
        {
            const auto events = play();
            int chordOns = 0;
            for (const auto& event : events)
                chordOns += (event.bytes[0] & 0xf0) == 0x90 && (event.bytes[0] & 0x0f) == 2 ? 1 : 0;
            EXPECT_LE (chordOns, 3) << "block " << block << ": " << ::testing::PrintToString (events);
            EXPECT_LE (events.size(), 12u) << "block " << block;
        }
        playHead.playing = false;
        play();
        EXPECT_TRUE (sounding.empty());
    }
    playHead.samples.reset();
}

TEST_F (StreamOwnerTest, KeyboardSettingsDoNotStrikeTheStepAgainNorUndoAChordPickedInIt)
{
    followTheSteps();
    playHead.playing = true;
    playHead.bpm = 30.0; // a step lasts 2 s: every block below is inside the first one
    play();
    ASSERT_EQ (sounding.count ({ 2, 48 }), 1u) << "C sounds with the first step";

    // The musician picks G in the middle of the step, then changes a keyboard setting.
    processor.setCurrentChord ("G", 7, 0x884, {});
    const auto picked = play();
    EXPECT_EQ (notesOn (picked, 2), (std::set<ChannelNote> { { 2, 50 }, { 2, 59 } })); // G from C: 55 stays

    for (const auto* settings : { R"({"followTransport":true,"markers":false})", R"({"followTransport":true})" })
    {
        processor.storePlaySettings (settings);
        const auto events = play();
        EXPECT_TRUE (events.empty()) << settings << ": " << ::testing::PrintToString (events);
    }
}

TEST_F (StreamOwnerTest, AfterAStopOrASilentStepTheScaleOutputsComeBack)
{
    followTheSteps();
    playHead.playing = true;
    play();
    ASSERT_EQ (sounding.count ({ 3, 72 }), 1u) << "the scale's root sounds with the first step";

    playHead.playing = false;
    play();
    EXPECT_TRUE (sounding.empty()) << "a stop ends the steps' notes";

    playHead.playing = true;
    playHead.ppq = 0.0;
    play();
    EXPECT_EQ (sounding.count ({ 3, 72 }), 1u) << "the scale output plays again with the next step";
}

TEST_F (StreamOwnerTest, ABypassedStepEndsAndComesBackWhenThePluginPlaysAgain)
{
    followTheSteps();
    playHead.playing = true;
    play();
    ASSERT_FALSE (sounding.empty());

    play ({}, blockSize, true);
    EXPECT_TRUE (sounding.empty()) << "a step's chord does not sound on through a bypass";
    const auto bypassedAgain = play ({ keyOn (40) }, blockSize, true);
    EXPECT_EQ (bypassedAgain, (std::vector<HostEvent> { keyOn (40) })) << "the host's MIDI passes untouched";
    sounding.clear();

    play();
    EXPECT_FALSE (sounding.empty()) << "the step under the play head sounds again";
}

TEST_F (StreamOwnerTest, APositionTwoSamplesOffThePredictionDoesNotStrikeTheOldStepAgain)
{
    // One beat lasts 24320.5 samples: the second step starts between two blocks of 256.
    const auto bpm = 60.0 * sampleRate / 24320.5;
    const auto ppqAtSample = [bpm] (double sample)
    { return sample * bpm / 60.0 / sampleRate; };
    followTheSteps();
    playHead.bpm = bpm;
    playHead.playing = true;

    for (int block = 0; block < 94; ++block)
    {
        playHead.ppq = ppqAtSample (block * blockSize);
        play();
    }

    // The host's position wobbles: two samples early in one block, which starts F at its
    // last sample, then on time in the next.
    playHead.ppq = ppqAtSample (94 * blockSize + 2);
    const auto early = play();
    ASSERT_EQ (notesOn (early, 2), (std::set<ChannelNote> { { 2, 53 }, { 2, 57 } })) << "F starts in the block that saw it";

    playHead.ppq = ppqAtSample (95 * blockSize);
    const auto onTime = play();
    EXPECT_TRUE (onTime.empty()) << "C struck again, then F: " << ::testing::PrintToString (onTime);
}

TEST_F (StreamOwnerTest, NoteOffsAreNeverDroppedForLackOfRoomAndAStopEndsWhatWaits)
{
    // More notes in one block than the host's buffer takes: what does not fit waits, in
    // order, and every note still ends.
    processor.storePlaySettings (R"({"mode":"chords"})");
    playHead.playing = true;
    play();

    struct Case
    {
        const char* name;
        bool releaseInTheBlock; // each key let go of right after it was struck
    };

    for (const auto& c : { Case { "keys struck and released, 6,000 notes in one block", true },
                           Case { "keys held, then a stop while their notes wait", false } })
    {
        SCOPED_TRACE (c.name);
        std::vector<HostEvent> keys;
        for (int channel = 0; channel < 16; ++channel)
            for (int note = 36; note < 96; ++note)
            {
                keys.push_back (keyOn (note, note - 36, channel));
                if (c.releaseInTheBlock)
                    keys.push_back (keyOff (note, note - 35, channel));
            }
        play (keys);

        if (! c.releaseInTheBlock)
        {
            playHead.playing = false;
            play();
            playHead.playing = true;
        }

        for (int i = 0; i < 200 && ! sounding.empty(); ++i)
            play();
        EXPECT_TRUE (sounding.empty()) << sounding.size() << " notes left sounding";
    }
}

TEST (StandaloneStream, TheStandaloneAppPlaysAChordInTheBlockThatAskedForIt)
{
    // JUCE's Standalone player hands over a buffer no larger than its last block needed.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    VeltraneProcessor standalone (makeFakeDevices());
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    ASSERT_EQ (standalone.wrapperType, juce::AudioProcessor::wrapperType_Standalone);

    standalone.storePlaySettings (R"({"mode":"chords"})");
    juce::AudioBuffer<float> audio (2, 64);
    const auto blockWith = [&] (std::initializer_list<juce::MidiMessage> keys)
    {
        juce::MidiBuffer midi;
        for (const auto& key : keys)
            midi.addEvent (key, 0); // the buffer's storage holds these and no more
        standalone.processBlock (audio, midi);
        standalone.waitForPendingWork();
        return eventsOf (midi);
    };
    blockWith ({});
    blockWith ({});

    const auto chord = blockWith ({ juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) });
    EXPECT_EQ (chord, (std::vector<HostEvent> { { 0, { 0x90, 60, 100 } }, { 0, { 0x90, 64, 100 } }, { 0, { 0x90, 67, 100 } } }));
}
} // namespace
