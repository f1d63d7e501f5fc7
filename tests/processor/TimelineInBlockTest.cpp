#include "BlockProcessingFixture.h"

#include "persistence/StateCodec.h"
#include "support/CraftedTablature.h"

#include <cmath>
#include <condition_variable>
#include <thread>

// The tablature's steps played from the host's timeline: each step's chord on the host's
// stream from the first sample at or after its beat, a step with its own scale announced
// there too, loops and locates answered in the first block, and the steps' notes ended by
// a stop.

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Am 4 beats, F 2, E (A harmonic minor) 2, C 4: 12 beats a round.
constexpr auto tablature = R"([{"scaleId":"c_diatonic","chordName":"Am","beats":4},)"
                           R"({"scaleId":"c_diatonic","chordName":"F","beats":2},)"
                           R"({"scaleId":"a_harmonic_minor","chordName":"E","beats":2},)"
                           R"({"scaleId":"c_diatonic","chordName":"C","beats":"4"}])";

// The chord's pitch classes from C3, on wire channel 3.
constexpr auto chordOnHost = R"([{"type":"chord_pitch_classes","outputPortId":"overdeck-host","channel":3,"octave":48}])";

const std::vector<int> am { 48, 52, 57 }, f { 48, 53, 57 }, e { 52, 56, 59 }, c { 48, 52, 55 };

/** An event with its position from the start of the song. */
struct TimedEvent
{
    long long sample;
    std::vector<juce::uint8> bytes;

    bool isNoteOn() const { return bytes.size() == 3 && (bytes[0] & 0xf0) == 0x90 && bytes[2] > 0; }
    bool isNoteOff() const { return bytes.size() == 3 && ((bytes[0] & 0xf0) == 0x80 || ((bytes[0] & 0xf0) == 0x90 && bytes[2] == 0)); }
    int channel() const { return bytes[0] & 0x0f; }
};

/** The first sample at or after a beat. */
long long sampleOfBeat (double beat, double bpm)
{
    return (long long) std::ceil (beat * 60.0 / bpm * sampleRate - 1.0e-6);
}

class TimelineInBlockTest : public BlockProcessingFixture
{
protected:
    void SetUp() override
    {
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.setPlayHead (&playHead);
        processor.setTimelineNotification ([this] (const VeltraneProcessor::TimelineStepNotice& notice)
                                           {
            std::lock_guard<std::mutex> lock (noticeMutex);
            notices.push_back (std::to_string (notice.step) + " " + notice.chordName.toStdString() + " " + notice.scaleId.toStdString()); });
        processor.replaceOutputSettings (chordOnHost);
        processor.storeTablature (tablature);
        processor.storePlaySettings (R"({"followTransport":true})");
        runBlock (blockSize); // takes the outputs and the scale, stopped
        runBlock (blockSize); // hands over the scale's first markers
    }

    void TearDown() override
    {
        processor.setPlayHead (nullptr);
        processor.waitForPendingWork();
        processor.setTimelineNotification ({});
    }

    /** Plays blocks from a position at a tempo; every event stamped with its song sample. */
    std::vector<TimedEvent> play (long long fromSample, int blocks, double bpm)
    {
        std::vector<TimedEvent> events;
        playHead.bpm = bpm;
        playHead.playing = true;
        for (int b = 0; b < blocks; ++b)
        {
            const auto start = fromSample + (long long) b * blockSize;
            playHead.ppq = (double) start * bpm / 60.0 / sampleRate;
            for (const auto& event : eventsOf (runBlock (blockSize)))
                events.push_back ({ start + event.position, event.bytes });
        }
        return events;
    }

    /** Note-ons on the chord output's channel, grouped by the sample they start at. */
    static std::map<long long, std::vector<int>> chordsStarted (const std::vector<TimedEvent>& events)
    {
        std::map<long long, std::vector<int>> chords;
        for (const auto& event : events)
            if (event.isNoteOn() && event.channel() == 3)
                chords[event.sample].push_back (event.bytes[1]);
        for (auto& [sample, notes] : chords)
            std::sort (notes.begin(), notes.end());
        return chords;
    }

    std::vector<std::string> takeNotices()
    {
        processor.waitForPendingWork();
        std::lock_guard<std::mutex> lock (noticeMutex);
        return std::exchange (notices, {});
    }

    FakePlayHead playHead;
    std::mutex noticeMutex;
    std::vector<std::string> notices;
};
} // namespace

TEST_F (TimelineInBlockTest, EachStepSoundsFromTheSampleOfItsBeatAtTwoTemposAndTheRoundRepeats)
{
    for (const auto bpm : { 120.0, 97.0 })
    {
        SCOPED_TRACE ("at " + std::to_string (bpm) + " bpm");
        playHead.playing = false;
        runBlock (blockSize); // the notes of a previous round end
        takeNotices();

        const auto blocks = (int) (sampleOfBeat (13.0, bpm) / blockSize) + 1;
        const auto started = chordsStarted (play (0, blocks, bpm));

        const std::map<long long, std::vector<int>> expected {
            { 0, am },
            { sampleOfBeat (4.0, bpm), { 53 } }, // F after Am: the notes they share hold
            { sampleOfBeat (6.0, bpm), e },
            { sampleOfBeat (8.0, bpm), { 48, 55 } }, // C after E
            { sampleOfBeat (12.0, bpm), { 57 } }, // the round again: Am after C
        };
        EXPECT_EQ (started, expected);
        EXPECT_EQ (takeNotices(), (std::vector<std::string> { "0 Am c_diatonic", "1 F c_diatonic", "2 E a_harmonic_minor", "3 C c_diatonic", "0 Am c_diatonic" }));
    }
}

TEST_F (TimelineInBlockTest, AStepWithItsOwnScaleSendsItsMarkersAtItsSampleAndLeavesTheParametersAlone)
{
    const auto bpm = 120.0;
    const auto events = play (sampleOfBeat (5.5, bpm), 120, bpm); // through the boundaries at beats 6 and 8

    std::vector<std::pair<long long, std::vector<juce::uint8>>> markers;
    for (const auto& event : events)
        if (event.isNoteOn() && event.channel() <= 1)
            markers.emplace_back (event.sample, event.bytes);

    const auto at6 = sampleOfBeat (6.0, bpm), at8 = sampleOfBeat (8.0, bpm);
    const decltype (markers) expected {
        { at6, { 0x90, 9, 127 } }, { at6, { 0x91, 13, 127 } }, // A, harmonic minor
        { at8, { 0x90, 0, 127 } },
        { at8, { 0x91, 0, 127 } }, // back to C diatonic
    };
    EXPECT_EQ (markers, expected);

    // Each step's markers come before its notes.
    for (const auto at : { at6, at8 })
    {
        const auto first = std::find_if (events.begin(), events.end(), [at] (const TimedEvent& e)
                                         { return e.sample == at; });
        ASSERT_NE (first, events.end());
        EXPECT_LE (first->channel(), 1);
    }

    auto* root = processor.getParameterState().getParameter ("scaleRoot");
    auto* scaleClass = processor.getParameterState().getParameter ("scaleClass");
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (root)->getIndex(), 0);
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (scaleClass)->getIndex(), 1);

    // The harmonic minor step's scale was current while it played; the C step made C current again.
    play (sampleOfBeat (6.5, bpm), 1, bpm);
    EXPECT_EQ (processor.getScale().root, 9);
    EXPECT_EQ (processor.getScale().name, "Harmonic Minor");
}

TEST_F (TimelineInBlockTest, ALoopBackOrALocateSoundsTheStepUnderTheNewPositionInItsFirstBlock)
{
    const auto bpm = 120.0;
    play (sampleOfBeat (4.5, bpm), 2, bpm); // F sounds
    takeNotices();

    struct Case
    {
        const char* what;
        double beat;
        std::vector<int> newNotes;
        const char* notice;
    };
    const Case cases[] = {
        { "a loop back to the start", 0.0, { 52 }, "0 Am c_diatonic" }, // F -> Am: E is new
        { "a locate into the third step", 7.0, { 56, 59 }, "2 E a_harmonic_minor" },
        { "a locate into the next round's second step", 12.0 + 5.0, f, "1 F c_diatonic" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto from = sampleOfBeat (c.beat, bpm) + 100; // between two of the steps' boundaries
        const auto started = chordsStarted (play (from, 1, bpm));
        ASSERT_EQ (started.size(), 1u);
        EXPECT_EQ (started.begin()->first, from);
        EXPECT_EQ (started.begin()->second, c.newNotes);
        EXPECT_EQ (takeNotices(), std::vector<std::string> { c.notice });
    }
}

TEST_F (TimelineInBlockTest, AStopOrALostPositionEndsTheStepsNotesInItsBlockAndKeepsTheChord)
{
    struct Case
    {
        const char* what;
        std::function<void (FakePlayHead&)> change;
    };
    const Case cases[] = {
        { "the transport stops", [] (FakePlayHead& head)
          { head.playing = false; } },
        { "the host gives no position", [] (FakePlayHead& head)
          { head.ppq.reset(); } },
        { "following is turned off", [] (FakePlayHead&) {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        processor.storePlaySettings (R"({"followTransport":true})");
        play (sampleOfBeat (1.0, 120.0), 1, 120.0);
        takeNotices();

        c.change (playHead);
        if (std::string (c.what) == "following is turned off")
            processor.storePlaySettings (R"({"followTransport":false})");
        const auto block = eventsOf (runBlock (blockSize));

        std::vector<HostEvent> expected;
        for (const auto note : am)
            expected.push_back ({ 0, { 0x83, (juce::uint8) note, 0 } });
        EXPECT_EQ (block, expected);
        EXPECT_EQ (processor.getCurrentChord().name, "Am");
        EXPECT_EQ (takeNotices(), std::vector<std::string> { "-1  " });

        // Nothing more once stopped.
        EXPECT_TRUE (runBlock (blockSize).isEmpty());
        playHead.playing = true;
        playHead.ppq = 0.0;
    }
}

TEST_F (TimelineInBlockTest, AStepTheProcessorCannotResolveKeepsItsBeatsAsSilenceWithATraceLine)
{
    markTrace();
    processor.storeTablature (R"([{"scaleId":"c_diatonic","chordName":"Am","beats":2},)"
                              R"({"scaleId":"c_diatonic","chordName":"G#m","beats":2},)"
                              R"({"scaleId":"no_such_scale","chordName":"C","beats":1},)"
                              R"("not a step",)"
                              R"({"scaleId":"c_diatonic","chordName":"F","beats":1}])");

    // One line says what the timeline holds and what it left out or silenced, and why.
    const auto trace = traceSinceMark ("[T] ");
    EXPECT_EQ (trace, juce::StringArray ("[T] the timeline has 4 steps, 6 beats a round; "
                                         "step 2 (G#m in c_diatonic) names no chord of its scale: its 2 beats are silent; "
                                         "step 3 (C in no_such_scale) names no chord of its scale: its 1 beats are silent; "
                                         "entry 4 is not a step: left out"));

    const auto bpm = 120.0;
    const auto events = play (0, (int) (sampleOfBeat (6.0, bpm) / blockSize) + 1, bpm);
    std::vector<std::pair<long long, int>> changes; // (sample, +note on / -note off)
    for (const auto& event : events)
        if (event.channel() == 3 && (event.isNoteOn() || event.isNoteOff()) && event.sample < sampleOfBeat (6.0, bpm))
            changes.emplace_back (event.sample, event.isNoteOn() ? event.bytes[1] : -event.bytes[1]);

    const auto at2 = sampleOfBeat (2.0, bpm), at5 = sampleOfBeat (5.0, bpm);
    const decltype (changes) expected {
        { 0, 48 }, { 0, 52 }, { 0, 57 }, // Am
        { at2, -48 },
        { at2, -52 },
        { at2, -57 }, // three silent beats
        { at5, 48 },
        { at5, 53 },
        { at5, 57 }, // F
    };
    EXPECT_EQ (changes, expected);
}

TEST_F (TimelineInBlockTest, AHostThatTellsThePositionOnlyWhenItJumpsStillGetsEveryBoundaryOnItsSample)
{
    // As an LV2 host does: a position (here as a transport sample, without quarter notes)
    // in the block where the transport starts, then blocks without any.
    const auto bpm = 97.0;
    const auto from = sampleOfBeat (3.0, bpm) + 7;
    playHead.bpm = bpm;
    playHead.playing = true;
    playHead.ppq.reset();
    playHead.samples = from;

    std::map<long long, std::vector<int>> started;
    const auto blocks = (int) ((sampleOfBeat (6.5, bpm) - from) / blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        playHead.silent = b > 0;
        const auto start = from + (long long) b * blockSize;
        for (const auto& event : eventsOf (runBlock (blockSize)))
            if (event.bytes.size() == 3 && (event.bytes[0] & 0xf0) == 0x90 && (event.bytes[0] & 0x0f) == 3)
                started[start + event.position].push_back (event.bytes[1]);
    }

    const std::map<long long, std::vector<int>> expected { { from, am }, { sampleOfBeat (4.0, bpm), { 53 } }, { sampleOfBeat (6.0, bpm), e } };
    EXPECT_EQ (started, expected);

    // Its stop message ends the steps' notes.
    playHead.silent = false;
    playHead.playing = false;
    EXPECT_EQ (eventsOf (runBlock (blockSize)).size(), 3u);
}

namespace
{
/** A project as the host saves it: the chord output on the host's stream, following the
    transport, with this tablature (none when empty). */
juce::MemoryBlock projectWithTablature (const juce::String& tablatureText)
{
    StateCodec::SavedState state;
    state.scaleName = "major";
    state.midiOutputsSettings = chordOnHost;
    state.playSettings = R"({"followTransport":true})";
    state.tablature = tablatureText;
    juce::MemoryBlock block;
    StateCodec::write (state, block);
    return block;
}

} // namespace

TEST_F (TimelineInBlockTest, ARestoredProjectWithoutATablatureKeepsNoStepOfTheOneBefore)
{
    const auto bpm = 120.0;
    const auto beforeProject = projectWithTablature (tablature);
    processor.setStateInformation (beforeProject.getData(), (int) beforeProject.getSize());
    ASSERT_EQ (chordsStarted (play (0, 4, bpm)).at (0), am);
    playHead.playing = false;
    runBlock (blockSize);

    const auto without = projectWithTablature ({});
    processor.setStateInformation (without.getData(), (int) without.getSize());

    EXPECT_TRUE (chordsStarted (play (0, (int) (sampleOfBeat (13.0, bpm) / blockSize) + 1, bpm)).empty());
    EXPECT_EQ (processor.getPageRestoreTexts().tablature, "");

    // What it saves now is that project again: no tablature.
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto reread = StateCodec::read (saved.getData(), saved.getSize(), {});
    ASSERT_TRUE (reread.has_value());
    EXPECT_EQ (reread->tablature, "");
}

TEST_F (TimelineInBlockTest, AHugeTablatureCostsOneTraceLineWhereverItComesFromAndKeepsItsSteps)
{
    const auto text = hugeTablature();
    const auto bpm = 120.0;
    const auto expectSteps = [&]
    {
        playHead.playing = false;
        runBlock (blockSize);
        const auto started = chordsStarted (play (0, (int) (sampleOfBeat (6.5, bpm) / blockSize) + 1, bpm));
        // Am, F, and Am again after a round of 6 beats: the numbers take no time.
        const std::map<long long, std::vector<int>> expected { { 0, am }, { sampleOfBeat (4.0, bpm), { 53 } }, { sampleOfBeat (6.0, bpm), { 52 } } };
        EXPECT_EQ (started, expected);
        EXPECT_EQ (processor.getPageRestoreTexts().tablature, text); // kept as the page wrote it
    };
    const auto expectOneLine = [&] (const char* prefix, const juce::String& start)
    {
        const auto lines = traceSinceMark (prefix);
        ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("\n").substring (0, 2000);
        EXPECT_TRUE (lines[0].startsWith (start)) << lines[0];
        EXPECT_TRUE (lines[0].contains ("entry 1 is not a step: left out")) << lines[0];
        EXPECT_TRUE (lines[0].contains ("and 999996 more")) << lines[0];
    };

    {
        SCOPED_TRACE ("restored with a project");
        const auto project = projectWithTablature (text);
        markTrace();
        processor.setStateInformation (project.getData(), (int) project.getSize());
        expectOneLine ("[T] ", "[T] restored: the timeline has 2 steps, 6 beats a round");
        expectSteps();
    }
    {
        SCOPED_TRACE ("from the page");
        processor.storeTablature ("[]");
        markTrace();
        processor.storeTablature (text);
        expectOneLine ("[T] ", "[T] the timeline has 2 steps, 6 beats a round");
        expectSteps();
    }
    {
        SCOPED_TRACE ("exported");
        const auto folder = juce::File::createTempFile ("export");
        ASSERT_TRUE (folder.createDirectory());
        markTrace();
        const auto result = processor.exportTablatureMidi (folder.getFullPathName(), "huge");
        EXPECT_TRUE (result.ok) << result.message;
        expectOneLine ("[X] ", "[X] export of 2 steps");
        folder.deleteRecursively();
    }
}

TEST_F (TimelineInBlockTest, TheTablatureIsReadBeforeTheEngineLockIsTaken)
{
    // Another thread holds engineLock (as a save or the worker may) until the page's
    // tablature has been read and traced: the reading must not wait for it.
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false, release = false;

    std::thread holder ([&]
                        { processor.withEngineParts ([&] (VeltraneProcessor::EngineParts&)
                                                     {
                            std::unique_lock<std::mutex> lock (mutex);
                            holding = true;
                            changed.notify_all();
                            changed.wait (lock, [&] { return release; }); }); });
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [&]
                      { return holding; });
    }

    markTrace();
    std::thread page ([&]
                      { processor.storeTablature (hugeTablature()); });

    // The reading's line appears while the lock is still held; a minute is only there so
    // that a reader that waits for the lock fails instead of hanging.
    bool traced = false;
    for (int i = 0; i < 6000 && ! traced; ++i)
    {
        traced = traceSinceMark ("[T] the timeline has 2 steps").size() == 1;
        if (! traced)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    EXPECT_TRUE (traced);

    {
        std::lock_guard<std::mutex> lock (mutex);
        release = true;
    }
    changed.notify_all();
    holder.join();
    page.join();
    EXPECT_EQ (processor.getPageRestoreTexts().tablature, hugeTablature());
}
