/*
 * Tests the host-driven triggers nextChord, rndAdjacent and rndPivot through a fixture that sets
 * trigger parameters and runs processing blocks. nextChord steps through the offered chord list by
 * a running counter and applies each chord with an empty voicing. The two random triggers pick
 * from the offered scale lists, send marker notes to the host and notify; rndPivot leaves the
 * processor's own scale unchanged. Each test reads the notifications, the diagnostic trace since a
 * mark, the counter and, where available, the shared scale record. The last test replaces the
 * chord list from a second thread and checks that every press still names a chord from one whole
 * list.
 */
#include "BlockProcessingFixture.h"

#include <atomic>
#include <cstring>
#include <map>
#include <thread>

using Events = std::vector<HostEvent>;
using Names = std::vector<std::string>;

namespace
{
std::string recordedChordName()
{
    // Called only after isAvailable() confirms the shared record exists. chordName is a fixed-size
    // buffer that need not end in a terminator, so strnlen limits the read to its size.
    const auto* record = SharedScaleState::getInstance().getRecord();
    return std::string (record->chordName, strnlen (record->chordName, sizeof (record->chordName)));
}
} // namespace

/** The host switches a trigger on and off again, one block each. */
class NextChordTrigger : public BlockProcessingFixture
{
protected:
    NextChordTrigger()
    {
        runBlock(); // the first block's scale change
        // A further block runs before markTrace, so the trace windows that tests read start after
        // setup.
        runBlock();
        markTrace();
    }

    // Raises the trigger for one block and lowers it for the next, so each repetition counts as
    // one press.
    void fire (const char* trigger, int times = 1)
    {
        for (int i = 0; i < times; ++i)
        {
            setTrigger (trigger, true);
            runBlock();
            setTrigger (trigger, false);
            runBlock();
        }
    }

    juce::String currentChordName() const { return processor.getCurrentChord().name; }
};

TEST_F (NextChordTrigger, CyclesThroughTheOfferedChordsInOrder)
{
    // Five presses over three chords wrap around: A, B, C, A, B. That leaves B current and the
    // counter at 5.
    offerChords ({ { "A", 9, 0x212 }, { "B", 11, 0x848 }, { "C", 0, 0x91 } });

    fire ("nextChord", 5);

    EXPECT_EQ (notifications(), (Names { "chord A", "chord B", "chord C", "chord A", "chord B" }));
    EXPECT_EQ (currentChordName(), "B");
    EXPECT_EQ (processor.getNextChordCounter(), 5);

    const auto trace = traceSinceMark ("[C]");
    // Each press writes three [C] lines, so five presses give 15. Index 7 is the second line of
    // the third press, the one that picks C.
    ASSERT_EQ (trace.size(), 15);
    EXPECT_EQ (trace[0], "[C] triggerNextChord() called");
    EXPECT_EQ (trace[1], "[C] triggerNextChord: chord=A root=9 bitmask=0x212");
    EXPECT_EQ (trace[2], "[C] triggerNextChord -> calling setCurrentChord with EMPTY voicing");
    EXPECT_EQ (trace[7], "[C] triggerNextChord: chord=C root=0 bitmask=0x91");

    // Each step applies the chord with an empty voicing, after its own [C] lines.
    const auto all = traceSinceMark ("[");
    // indexOf finds the first occurrence, so this check places the first [A] apply line directly
    // after the first press's calling line.
    EXPECT_EQ (all.indexOf ("[A] setCurrentChord: name=A root=9 bitmask=0x212 voicing.size()=0"),
               all.indexOf ("[C] triggerNextChord -> calling setCurrentChord with EMPTY voicing") + 1);
}

TEST_F (NextChordTrigger, PublishesEachChordAfterApplyingIt)
{
    auto& shared = SharedScaleState::getInstance();
    if (! shared.isAvailable())
        GTEST_SKIP() << "the shared record is unavailable on this machine";

    offerChords ({ { "F#m7b5", 6, 0x1049 } });
    // Read before the press, so the check below counts only the increments the press causes.
    const auto before = shared.getRecord()->changeCounter.load();

    fire ("nextChord");

    // At least two increments are required; more are accepted.
    EXPECT_GE (shared.getRecord()->changeCounter.load(), before + 2);
    EXPECT_EQ (shared.getRecord()->chordRoot, 6);
    EXPECT_EQ (shared.getRecord()->chordPitchClasses, 0x1049);
    EXPECT_EQ (recordedChordName(), "F#m7b5");
}

TEST_F (NextChordTrigger, CounterKeepsCountingAcrossNewLists)
{
    offerChords ({ { "A", 9, 1 }, { "B", 11, 2 }, { "C", 0, 4 }, { "D", 2, 8 } });
    fire ("nextChord", 3);
    EXPECT_EQ (processor.getNextChordCounter(), 3);

    // A new list does not reset the counter, so the next pick is indexed from the running count of
    // 3.
    offerChords ({ { "X", 1, 16 }, { "Y", 3, 32 } });
    fire ("nextChord");

    EXPECT_EQ (notifications().back(), "chord Y"); // 3 mod 2 = 1
    EXPECT_EQ (processor.getNextChordCounter(), 4);
}

TEST_F (NextChordTrigger, SameNameTwiceStillPublishesAndNotifiesButPlaysNothing)
{
    configureOutputs();
    offerChords ({ { "Am", 9, 0x211 }, { "Am", 4, 0x211 } });

    fire ("nextChord");
    // The first Am, with root 9, sounds note 57 (48 + 9) on the chord port.
    ASSERT_EQ (devices->messagesSentTo ("chord"), (std::vector<std::vector<juce::uint8>> { { 0x91, 48 + 9, 127 } }));
    devices->clearRecordings();
    markTrace();

    // The second press lands on the other Am. Its name matches the current one, so applying it is
    // skipped, but the chord is still stored, published and notified.
    fire ("nextChord");

    EXPECT_TRUE (devices->messagesSentTo ("chord").empty());
    EXPECT_TRUE (traceSinceMark ("[A] setCurrentChord: name unchanged, SKIPPING").size() == 1);
    EXPECT_EQ (notifications(), (Names { "chord Am", "chord Am" }));
    EXPECT_EQ (processor.getCurrentChord().root, 4); // stored, to sound at the next pass

    auto& shared = SharedScaleState::getInstance();
    if (shared.isAvailable())
    {
        EXPECT_EQ (shared.getRecord()->chordRoot, 4);
    }
}

TEST_F (NextChordTrigger, EmptyListsChangeNothing)
{
    // A chord is set first, so the checks can show that presses with empty lists leave it current.
    processor.setCurrentChord ("G", 7, 0x884, { 55, 59, 62 });
    markTrace();

    fire ("nextChord", 2);
    fire ("rndAdjacent", 2);
    fire ("rndPivot", 2);

    // Only nextChord writes trace lines, two for each press that finds no chords; the random
    // triggers add none.
    EXPECT_EQ (traceSinceMark(), juce::StringArray ({ "[C] triggerNextChord() called", "[C] triggerNextChord: NO CHORDS AVAILABLE",
                                                      "[C] triggerNextChord() called", "[C] triggerNextChord: NO CHORDS AVAILABLE" }));
    EXPECT_EQ (processor.getNextChordCounter(), 0);
    EXPECT_EQ (currentChordName(), "G");
    EXPECT_TRUE (notifications().empty());
    EXPECT_TRUE (runBlock().isEmpty()); // no marker notes either
}

TEST_F (NextChordTrigger, OneAdjacentScaleIsPickedEveryTime)
{
    offerScales ({ "d_harmonic_minor" });
    runBlock(); // the default scale

    // The pick's markers go out in the block that sees the trigger.
    for (int i = 0; i < 5; ++i)
    {
        setTrigger ("rndAdjacent", true);
        // Both markers arrive in the block where the trigger is raised, on host channels 1 and 2.
        // The block that lowers it carries nothing.
        EXPECT_EQ (eventsOf (runBlock()), (Events { hostNoteOn (1, 2), hostNoteOn (2, 13) }));
        setTrigger ("rndAdjacent", false);
        EXPECT_TRUE (runBlock().isEmpty());
    }

    EXPECT_EQ (notifications(), Names (5, "scale d_harmonic_minor"));
}

TEST_F (NextChordTrigger, RandomScaleOnlyQueuesMarkersAndNotifies)
{
    configureOutputs();
    // The first list, for rndAdjacent, is empty; the second, for rndPivot, holds one scale.
    offerScales ({}, { "hexatonic_2" });
    runBlock(); // the default scale
    devices->clearRecordings();
    markTrace();

    setTrigger ("rndPivot", true);
    EXPECT_EQ (eventsOf (runBlock()), (Events { hostNoteOn (1, 1) })); // no channel 2 key for hexatonic

    // The pick changes neither the processor's scale (still root 0, Diatonic) nor the scaleClass
    // parameter index. Nothing reaches the scale port or the trace.
    EXPECT_EQ (processor.getScale().root, 0);
    EXPECT_EQ (processor.getScale().name, "Diatonic");
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (processor.getParameterState().getParameter ("scaleClass"))->getIndex(), 1);
    EXPECT_TRUE (devices->messagesSentTo ("scale").empty());
    EXPECT_TRUE (traceSinceMark ("[").isEmpty());
    EXPECT_EQ (notifications(), (Names { "scale hexatonic_2" }));
}

TEST_F (NextChordTrigger, RandomPicksReachEveryOfferedScale)
{
    const juce::StringArray offered { "c_diatonic", "g_acoustic", "octatonic_3" };
    // The same three scales are offered to both random triggers, so both draw from one pool.
    offerScales (offered, offered);

    fire ("rndAdjacent", 40);
    fire ("rndPivot", 40);

    std::map<std::string, int> picks;
    for (const auto& notification : notifications())
        ++picks[notification];

    ASSERT_EQ (picks.size(), 3u) << "a uniform pick over 80 draws misses a scale with probability < 1e-13";
    for (const auto& [scale, count] : picks)
        EXPECT_GT (count, 0) << scale;
}

TEST_F (NextChordTrigger, ListReplacedWhileTriggersRunIsSeenWhole)
{
    // The page replaces the list on the message thread while the host keeps triggering.
    offerChords ({ { "P", 1, 2 }, { "Q", 3, 8 } });
    // Set once the presses end, to stop the page thread's loop.
    std::atomic<bool> done { false };
    std::thread page ([&]
                      {
        for (int i = 0; ! done; ++i)
        {
            // Alternates between a two-chord list and a three-chord list that share no names, so
            // each notification must name a chord from one whole list.
            if (i % 2 == 0)
                offerChords ({ { "P", 1, 2 }, { "Q", 3, 8 } });
            else
                offerChords ({ { "R", 5, 32 }, { "S", 7, 128 }, { "T", 9, 512 } });
        } });

    fire ("nextChord", 200);
    done = true;
    page.join();

    const auto calls = notifications();
    // Every one of the 200 presses produced exactly one notification despite the concurrent
    // replacements.
    ASSERT_EQ (calls.size(), 200u);
    for (const auto& name : calls)
        EXPECT_TRUE (name == "chord P" || name == "chord Q" || name == "chord R" || name == "chord S" || name == "chord T") << name;
}
