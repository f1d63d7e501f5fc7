#include "BlockProcessingFixture.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using Events = std::vector<HostEvent>;

namespace
{
juce::String scaleChangeLine (int oldRoot, int newRoot, int oldClass, int newClass)
{
    return "[E] processBlock SCALE CHANGE: oldRoot=" + juce::String (oldRoot) + " newRoot=" + juce::String (newRoot)
           + " oldClass=" + juce::String (oldClass) + " newClass=" + juce::String (newClass)
           + " -> calling generateMidiForAllOutputs()";
}

/** Holds the processor's engine lock on another thread while it lives, so that the worker
    stalls on its first command that takes it. */
class EngineLockHeld
{
public:
    explicit EngineLockHeld (VeltraneProcessor& processor) :
        holder ([this, &processor]
                {
                    const juce::ScopedLock lock (processor.engineLock);
                    holding = true;
                    while (! release)
                        std::this_thread::sleep_for (std::chrono::milliseconds (1)); })
    {
        while (! holding)
            std::this_thread::yield();
    }

    ~EngineLockHeld()
    {
        release = true;
        holder.join();
    }

private:
    std::atomic<bool> holding { false }, release { false };
    std::thread holder;
};

juce::MidiBuffer bufferWith (const Events& events)
{
    juce::MidiBuffer buffer;
    for (const auto& event : events)
        buffer.addEvent (event.bytes.data(), (int) event.bytes.size(), event.position);
    return buffer;
}
} // namespace

using BlockProcessing = BlockProcessingFixture;

TEST_F (BlockProcessing, FirstBlockOfAFreshProcessorAppliesTheDefaultScale)
{
    configureOutputs();
    auto& shared = SharedScaleState::getInstance();
    const auto counterBefore = shared.isAvailable() ? shared.getRecord()->changeCounter.load() : 0;

    const auto first = runBlock();

    EXPECT_TRUE (first.isEmpty()); // the marker notes wait for the next block
    {
        const juce::SpinLock::ScopedLockType lock (processor.scaleLock);
        EXPECT_EQ (processor.root, 0);
        EXPECT_EQ (processor.scaleName, "Diatonic");
    }
    EXPECT_EQ (processor.lastParamRoot, 0);
    EXPECT_EQ (processor.lastParamClass, 1);

    EXPECT_EQ (traceSinceMark ("[E]"), juce::StringArray (scaleChangeLine (-1, 0, -1, 1)));
    EXPECT_EQ (traceSinceMark ("[B] generateMidiForAllOutputs() ENTER").size(), 1);

    // The full pass includes the scale outputs: the root sounds on the scale port.
    EXPECT_EQ (devices->messagesSentTo ("scale"), (std::vector<std::vector<juce::uint8>> { { 0x90, 60, 127 } }));

    if (shared.isAvailable())
    {
        EXPECT_GE (shared.getRecord()->changeCounter.load(), counterBefore + 1);
        EXPECT_EQ (shared.getRecord()->scaleRoot, 0);
        EXPECT_EQ (shared.getRecord()->scaleClass, 1);
    }

    EXPECT_EQ (eventsOf (runBlock()), (Events { hostNoteOn (1, 0), hostNoteOn (2, 0) }));
    EXPECT_TRUE (runBlock().isEmpty());
    EXPECT_EQ (traceSinceMark ("[E]").size(), 1);
}

TEST_F (BlockProcessing, ScaleParametersQueueMarkerNotesPerClass)
{
    struct Case
    {
        int root, classIndex;
        Events markers;
    };
    const Case cases[] = {
        { 0, 5, { hostNoteOn (1, 0) } }, // Hexatonic: no channel 2 key
        { 2, 6, { hostNoteOn (1, 2), hostNoteOn (2, 7) } }, // D Whole Tone
        { 2, 3, { hostNoteOn (1, 2), hostNoteOn (2, 13) } }, // the class alone moves
        { 11, 0, { hostNoteOn (1, 11), hostNoteOn (2, 19) } },
        { 4, 2, { hostNoteOn (1, 4), hostNoteOn (2, 14) } },
        { 9, 4, { hostNoteOn (1, 9), hostNoteOn (2, 9) } },
        { 10, 4, { hostNoteOn (1, 10), hostNoteOn (2, 9) } }, // the root alone moves
        { 7, 1, { hostNoteOn (1, 7), hostNoteOn (2, 0) } },
    };

    configureOutputs();
    runBlock();
    runBlock();
    int lastRoot = 0, lastClass = 1;

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("root " + std::to_string (c.root) + " class " + std::to_string (c.classIndex));
        markTrace();
        devices->clearRecordings();

        setChoice ("scaleRoot", c.root);
        setChoice ("scaleClass", c.classIndex);
        EXPECT_TRUE (runBlock().isEmpty());
        EXPECT_EQ (eventsOf (runBlock()), c.markers);

        EXPECT_EQ (traceSinceMark ("[E]"), juce::StringArray (scaleChangeLine (lastRoot, c.root, lastClass, c.classIndex)));
        {
            const juce::SpinLock::ScopedLockType lock (processor.scaleLock);
            EXPECT_EQ (processor.scaleName, VeltraneProcessor::getScaleClassOptions()[c.classIndex]);
            EXPECT_EQ (processor.root, c.root);
        }

        // The new root sounds on the scale output after the old one is released.
        const std::vector<std::vector<juce::uint8>> expectedScalePort {
            { 0x80, (juce::uint8) (60 + lastRoot), 0 }, { 0x90, (juce::uint8) (60 + c.root), 127 }
        };
        if (c.root != lastRoot)
            EXPECT_EQ (devices->messagesSentTo ("scale"), expectedScalePort);
        else
            EXPECT_TRUE (devices->messagesSentTo ("scale").empty());

        lastRoot = c.root;
        lastClass = c.classIndex;
    }
}

TEST_F (BlockProcessing, BlocksWithoutChangesDoNothing)
{
    runBlock();
    runBlock();
    markTrace();

    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE (runBlock().isEmpty());

    EXPECT_TRUE (traceSinceMark().isEmpty());
    EXPECT_TRUE (notifications().empty());
}

TEST_F (BlockProcessing, RestoredScaleThatMatchesTheParametersIsNoChange)
{
    setChoice ("scaleRoot", 2);
    setChoice ("scaleClass", 6);
    {
        const juce::SpinLock::ScopedLockType lock (processor.scaleLock);
        processor.root = 2;
        processor.scaleName = "Whole Tone";
        ++processor.scaleGeneration;
    }

    EXPECT_TRUE (runBlock().isEmpty());
    EXPECT_TRUE (runBlock().isEmpty());
    EXPECT_TRUE (traceSinceMark ("[E]").isEmpty());
    EXPECT_EQ (processor.lastParamRoot, -1);
}

TEST_F (BlockProcessing, ScaleNameChangeWithoutNewParametersQueuesNotesButRunsNoPass)
{
    runBlock();
    runBlock();
    markTrace();

    // A restore left a name that is not a class name while the parameters stay put.
    {
        const juce::SpinLock::ScopedLockType lock (processor.scaleLock);
        processor.scaleName = "major";
        ++processor.scaleGeneration;
    }

    runBlock();
    EXPECT_EQ (eventsOf (runBlock()), (Events { hostNoteOn (1, 0), hostNoteOn (2, 0) }));
    EXPECT_TRUE (traceSinceMark ("[E]").isEmpty());
    EXPECT_TRUE (traceSinceMark ("[B] generateMidiForAllOutputs() ENTER").isEmpty());
}

TEST_F (BlockProcessing, EachTriggerRunsOnceOnEveryRisingEdge)
{
    struct Case
    {
        const char* parameter;
        std::string notification;
    };
    const Case cases[] = {
        { "nextChord", "chord Cmaj7" },
        { "rndAdjacent", "scale d_harmonic_minor" },
        { "rndPivot", "scale hexatonic_2" },
    };

    offerChords ({ { "Cmaj7", 0, 0x891 } });
    offerScales ({ "d_harmonic_minor" }, { "hexatonic_2" });
    runBlock();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.parameter);
        const auto before = notifications().size();

        setTrigger (c.parameter, true);
        for (int i = 0; i < 10; ++i)
            runBlock();
        EXPECT_EQ (notifications().size(), before + 1);

        setTrigger (c.parameter, false);
        runBlock();
        setTrigger (c.parameter, true);
        runBlock();
        runBlock();
        EXPECT_EQ (notifications().size(), before + 2);
        EXPECT_EQ (notifications().back(), c.notification);

        // Off and on again between two blocks is never seen: no edge.
        setTrigger (c.parameter, false);
        setTrigger (c.parameter, true);
        runBlock();
        EXPECT_EQ (notifications().size(), before + 2);

        setTrigger (c.parameter, false);
        runBlock();
    }
}

TEST_F (BlockProcessing, TriggerAlreadyOnRunsInTheFirstBlock)
{
    offerChords ({ { "Dm", 2, 0x224 } });
    setTrigger ("nextChord", true);
    runBlock();
    EXPECT_EQ (notifications(), (std::vector<std::string> { "chord Dm" }));
}

TEST_F (BlockProcessing, EverythingInOneBlockRunsInOrder)
{
    offerChords ({ { "Em", 4, 0x890 } });
    offerScales ({ "e_diatonic" }, { "f_acoustic" });
    {
        const juce::ScopedLock lock (processor.engineLock);
        processor.setSketchpadNodes (R"([{"id":"first"},{"id":"second"}])");
    }
    runBlock();
    runBlock();
    markTrace();

    setChoice ("scaleRoot", 2);
    setChoice ("scaleClass", 6);
    setTrigger ("nextChord", true);
    setTrigger ("rndAdjacent", true);
    setTrigger ("rndPivot", true);
    setChoice ("sketchpadNode", 2);
    EXPECT_TRUE (runBlock().isEmpty());

    EXPECT_EQ (notifications(), (std::vector<std::string> { "chord Em", "scale e_diatonic", "scale f_acoustic", "node 2 second" }));

    const auto trace = traceSinceMark ("[");
    const auto scaleLine = trace.indexOf (scaleChangeLine (0, 2, 1, 6));
    const auto chordLine = trace.indexOf ("[C] triggerNextChord() called");
    ASSERT_GE (scaleLine, 0);
    EXPECT_GT (chordLine, scaleLine);

    // The scale's markers first, then those of the adjacent and the pivot scale.
    EXPECT_EQ (eventsOf (runBlock()), (Events { hostNoteOn (1, 2), hostNoteOn (2, 7), hostNoteOn (1, 4), hostNoteOn (2, 0),
                                                hostNoteOn (1, 5), hostNoteOn (2, 19) }));
}

TEST_F (BlockProcessing, SketchpadSlotMovesNotifyOnlyForStoredNodes)
{
    {
        const juce::ScopedLock lock (processor.engineLock);
        processor.setSketchpadNodes (R"([{"id":"a"},{"id":"b"},{"id":"c"},{"id":"d"},{"id":"e"}])");
    }
    runBlock();
    EXPECT_TRUE (notifications().empty()); // slot 0 at start is no move

    struct Step
    {
        int slot;
        std::vector<std::string> calls;
    };
    const Step steps[] = {
        { 3, { "node 3 c" } },
        { 3, { "node 3 c" } }, // staying there calls nothing more
        { 7, { "node 3 c" } }, // no stored node in slot 7
        { 0, { "node 3 c" } },
        { 5, { "node 3 c", "node 5 e" } },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.slot);
        setChoice ("sketchpadNode", step.slot);
        runBlock();
        runBlock();
        EXPECT_EQ (processor.sketchpadNodeIndex.load(), step.slot);
        EXPECT_EQ (notifications(), step.calls);
    }
}

TEST_F (BlockProcessing, PageSelectionMakesTheBlockIgnoreTheSlotOnce)
{
    {
        const juce::ScopedLock lock (processor.engineLock);
        processor.setSketchpadNodes (R"([{"id":"a"},{"id":"b"}])");
    }
    runBlock();

    setChoice ("sketchpadNode", 2);
    processor.sketchpadSelectionFromPage = true;
    runBlock();

    EXPECT_EQ (processor.sketchpadNodeIndex.load(), 0);
    EXPECT_FALSE (processor.sketchpadSelectionFromPage.load());
    EXPECT_TRUE (notifications().empty());

    // The flag lasts one block: the next one sees the slot move.
    runBlock();
    EXPECT_EQ (processor.sketchpadNodeIndex.load(), 2);
    EXPECT_EQ (notifications(), (std::vector<std::string> { "node 2 b" }));
}

TEST_F (BlockProcessing, HostMidiPassesThroughWithTheMarkersAdded)
{
    runBlock();

    const Events hostEvents { { 0, { 0xb0, 7, 100 } }, { 5, { 0x90, 64, 90 } }, { 63, { 0x80, 64, 0 } } };
    const auto result = eventsOf (runBlock (64, bufferWith (hostEvents)));

    const Events expected { hostEvents[0], hostNoteOn (1, 0), hostNoteOn (2, 0), hostEvents[1], hostEvents[2] };
    EXPECT_EQ (result, expected);

    EXPECT_EQ (eventsOf (runBlock (64, bufferWith (hostEvents))), hostEvents);
}

TEST_F (BlockProcessing, QueuedEventsNotHandedOverWaitForTheNextBlock)
{
    runBlock();

    // A block without samples hands nothing over and loses nothing.
    EXPECT_TRUE (runBlock (0).isEmpty());
    EXPECT_TRUE (runBlock (0).isEmpty());
    EXPECT_EQ (eventsOf (runBlock()), (Events { hostNoteOn (1, 0), hostNoteOn (2, 0) }));

    // Events beyond the block stay for a longer block; negative positions are dropped.
    {
        const juce::ScopedLock lock (processor.pendingHostMidiLock);
        const juce::uint8 late[] = { 0x92, 1, 1 }, early[] = { 0x93, 2, 2 }, now[] = { 0x94, 3, 3 };
        processor.pendingHostMidi.addEvent (late, 3, 100);
        processor.pendingHostMidi.addEvent (early, 3, -5);
        processor.pendingHostMidi.addEvent (now, 3, 10);
        processor.hostMidiQueued = true;
    }

    EXPECT_EQ (eventsOf (runBlock (64)), (Events { { 10, { 0x94, 3, 3 } } }));
    EXPECT_EQ (eventsOf (runBlock (128)), (Events { { 100, { 0x92, 1, 1 } } }));
    EXPECT_TRUE (runBlock (128).isEmpty());
}

TEST_F (BlockProcessing, QueueKeepsItsReservedStorageAcrossPartialHandOvers)
{
    runBlock();
    runBlock();

    const auto* storage = [this]
    {
        const juce::ScopedLock lock (processor.pendingHostMidiLock);
        return processor.pendingHostMidi.data.getRawDataPointer();
    }();

    for (int i = 0; i < 50; ++i)
    {
        {
            const juce::ScopedLock lock (processor.pendingHostMidiLock);
            const juce::uint8 late[] = { 0x90, (juce::uint8) i, 1 };
            processor.pendingHostMidi.addEvent (late, 3, 1000 + i);
            processor.handleScaleChange ("c_diatonic");
        }
        EXPECT_TRUE (runBlock (0).isEmpty());
        EXPECT_EQ (eventsOf (runBlock (16)), (Events { hostNoteOn (1, 0), hostNoteOn (2, 0) }));
    }

    const juce::ScopedLock lock (processor.pendingHostMidiLock);
    EXPECT_EQ (processor.pendingHostMidi.data.getRawDataPointer(), storage);
    EXPECT_EQ (processor.pendingHostMidi.getNumEvents(), 50); // the late ones, all kept
}

TEST_F (BlockProcessing, TempoComesFromThePlayHeadWhenItHasOne)
{
    EXPECT_EQ (processor.hostBpm.load(), 120.0);

    runBlock();
    EXPECT_EQ (processor.hostBpm.load(), 120.0); // no play head

    FakePlayHead playHead;
    processor.setPlayHead (&playHead);

    runBlock();
    EXPECT_EQ (processor.hostBpm.load(), 120.0); // a position without a tempo

    playHead.bpm = 90.0;
    runBlock();
    EXPECT_EQ (processor.hostBpm.load(), 90.0);

    playHead.bpm = 133.25;
    runBlock();
    EXPECT_EQ (processor.hostBpm.load(), 133.25);

    playHead.bpm.reset();
    runBlock();
    EXPECT_EQ (processor.hostBpm.load(), 133.25);

    processor.setPlayHead (nullptr);
}

TEST_F (BlockProcessing, AudioPassesThroughUntouched)
{
    juce::AudioBuffer<float> audio (2, 32);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 32; ++i)
            audio.setSample (channel, i, (float) (channel * 100 + i) * 0.01f);

    const juce::AudioBuffer<float> original (audio);
    juce::MidiBuffer midi;
    processor.processBlock (audio, midi);
    processor.waitForPendingWork();

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 32; ++i)
            EXPECT_EQ (audio.getSample (channel, i), original.getSample (channel, i));
}

TEST_F (BlockProcessing, StalledWorkerLosesNoScaleChangeAndNoTriggerEdge)
{
    configureOutputs();
    offerChords ({ { "C", 0, 0x091 }, { "F", 5, 0x221 }, { "G", 7, 0x884 } });
    offerScales ({ "d_harmonic_minor" });
    runBlock();
    const auto chordsBefore = notifications().size();

    // Another thread holds the engine lock, so the worker stalls on its first command while
    // far more blocks than its ring holds keep moving the scale and toggling the triggers.
    auto held = std::make_unique<EngineLockHeld> (processor);

    constexpr int numBlocks = 3000;
    int nextChordEdges = 0, adjacentEdges = 0, lastRoot = 0;
    for (int block = 1; block <= numBlocks; ++block)
    {
        const auto on = block % 2 == 1;
        setTrigger ("nextChord", on);
        nextChordEdges += on ? 1 : 0;
        if (block % 100 == 0)
        {
            setTrigger ("rndAdjacent", true);
            ++adjacentEdges;
        }
        else
        {
            setTrigger ("rndAdjacent", false);
        }
        if (block % 7 == 0)
            setChoice ("scaleRoot", lastRoot = (block / 7) % 12);

        juce::AudioBuffer<float> audio (2, 64);
        juce::MidiBuffer hostMidi;
        processor.processBlock (audio, hostMidi);
    }
    setChoice ("scaleRoot", lastRoot = 5);
    {
        juce::AudioBuffer<float> audio (2, 64);
        juce::MidiBuffer hostMidi;
        processor.processBlock (audio, hostMidi);
    }

    held.reset();
    processor.waitForPendingWork();

    // Every edge stepped once, and the outputs and the shared record follow the last scale.
    {
        const juce::ScopedLock lock (processor.engineLock);
        EXPECT_EQ (processor.nextChordCounter, nextChordEdges);
        EXPECT_EQ (processor.activeNotes["scale:0"], (std::set<int> { 60 + lastRoot }));
    }
    int chordNotifications = 0, scaleNotifications = 0;
    const auto all = notifications();
    for (size_t i = chordsBefore; i < all.size(); ++i)
        (all[i].rfind ("chord ", 0) == 0 ? chordNotifications : scaleNotifications) += 1;
    EXPECT_EQ (chordNotifications, nextChordEdges);
    EXPECT_EQ (scaleNotifications, adjacentEdges);
    EXPECT_GT (processor.getCoalescedCommandCount(), 0u) << "the ring never filled: the test stalled nothing";

    const auto scaleLines = traceSinceMark ("[E]");
    ASSERT_FALSE (scaleLines.isEmpty());
    EXPECT_TRUE (scaleLines[scaleLines.size() - 1].contains (" newRoot=5 ")) << scaleLines[scaleLines.size() - 1];
}

TEST_F (BlockProcessing, CoalescedCommandsNeverOvertakeOlderOnes)
{
    {
        const juce::ScopedLock lock (processor.engineLock);
        processor.setSketchpadNodes (R"([{"id":"a"},{"id":"b"},{"id":"c"}])");
    }
    offerChords ({ { "C", 0, 0x091 } });
    runBlock();

    // The first chord notification (from a coalesced trigger) holds the worker inside its
    // round of coalesced commands until the test lets it go.
    std::atomic<bool> atGate { false }, openGate { false };
    {
        const juce::ScopedLock lock (processor.notificationLock);
        processor.onHostChordChanged = [&] (const juce::String&)
        {
            if (atGate.exchange (true))
                return;
            while (! openGate)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        };
    }

    const auto block = [this]
    {
        juce::AudioBuffer<float> audio (2, 64);
        juce::MidiBuffer hostMidi;
        processor.processBlock (audio, hostMidi);
    };
    const auto moveSlots = [&] (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            setChoice ("sketchpadNode", 1 + i % 2);
            block();
        }
    };

    // More slot moves than the ring holds while the worker stalls: the ring fills, the
    // rest is coalesced together with one trigger edge.
    {
        const EngineLockHeld held (processor);
        moveSlots (300);
        setTrigger ("nextChord", true);
        block();
        setTrigger ("nextChord", false);
    }

    while (! atGate)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    // While the worker runs the coalesced round, newer moves fill the ring again and the
    // newest of all is coalesced once more.
    moveSlots (400);
    setChoice ("sketchpadNode", 3);
    block();

    openGate = true;
    processor.waitForPendingWork();

    EXPECT_GT (processor.getCoalescedCommandCount(), 0u) << "the ring never filled: the test stalled nothing";
    const auto all = notifications();
    ASSERT_FALSE (all.empty());
    EXPECT_EQ (all.back(), "node 3 c") << "an older slot move ran after the newest one";
}
