#include "BlockProcessingFixture.h"
#include "engine/ScaleModel.h"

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
                { processor.withEngineParts ([this] (VeltraneProcessor::EngineParts&)
                                             {
                                                 holding = true;
                                                 while (! release)
                                                     std::this_thread::sleep_for (std::chrono::milliseconds (1)); }); })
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

    // The first block takes the default scale, and hands over nothing of its own (a host
    // may run a new instance once and discard that block): its markers lead the next.
    EXPECT_TRUE (runBlock().isEmpty());
    EXPECT_EQ (processor.getScale().root, 0);
    EXPECT_EQ (processor.getScale().name, "Diatonic");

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

    // The block acted on the default parameters: the next move starts from them.
    setChoice ("scaleRoot", 3);
    runBlock();
    EXPECT_EQ (traceSinceMark ("[E]"), (juce::StringArray { scaleChangeLine (-1, 0, -1, 1), scaleChangeLine (0, 3, 1, 1) }));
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
        EXPECT_EQ (eventsOf (runBlock()), c.markers);
        EXPECT_TRUE (runBlock().isEmpty());

        EXPECT_EQ (traceSinceMark ("[E]"), juce::StringArray (scaleChangeLine (lastRoot, c.root, lastClass, c.classIndex)));
        EXPECT_EQ (processor.getScale().name, VeltraneProcessor::getScaleClassOptions()[c.classIndex]);
        EXPECT_EQ (processor.getScale().root, c.root);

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
    processor.setScale ("Whole Tone", 2);

    EXPECT_TRUE (runBlock().isEmpty());
    EXPECT_TRUE (runBlock().isEmpty());
    EXPECT_TRUE (traceSinceMark ("[E]").isEmpty());

    // The blocks never acted on the parameters: the first move starts from none.
    setChoice ("scaleRoot", 3);
    runBlock();
    EXPECT_EQ (traceSinceMark ("[E]"), juce::StringArray (scaleChangeLine (-1, 3, -1, 6)));
}

TEST_F (BlockProcessing, ScaleNameChangeWithoutNewParametersQueuesNotesButRunsNoPass)
{
    runBlock();
    runBlock();
    markTrace();

    // A restore left a name that is not a class name while the parameters stay put.
    processor.setScale ("major", processor.getScale().root);

    EXPECT_EQ (eventsOf (runBlock()), (Events { hostNoteOn (1, 0), hostNoteOn (2, 0) }));
    EXPECT_TRUE (runBlock().isEmpty());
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
    processor.setSketchpadNodes (R"([{"id":"first"},{"id":"second"}])");
    runBlock();
    runBlock();
    markTrace();

    setChoice ("scaleRoot", 2);
    setChoice ("scaleClass", 6);
    setTrigger ("nextChord", true);
    setTrigger ("rndAdjacent", true);
    setTrigger ("rndPivot", true);
    setChoice ("sketchpadNode", 2);

    // The scale's markers first, then those of the adjacent and the pivot scale, all in the
    // block that saw the moves.
    EXPECT_EQ (eventsOf (runBlock()), (Events { hostNoteOn (1, 2), hostNoteOn (2, 7), hostNoteOn (1, 4), hostNoteOn (2, 0),
                                                hostNoteOn (1, 5), hostNoteOn (2, 19) }));

    EXPECT_EQ (notifications(), (std::vector<std::string> { "chord Em", "scale e_diatonic", "scale f_acoustic", "node 2 second" }));

    const auto trace = traceSinceMark ("[");
    const auto scaleLine = trace.indexOf (scaleChangeLine (0, 2, 1, 6));
    const auto chordLine = trace.indexOf ("[C] triggerNextChord() called");
    ASSERT_GE (scaleLine, 0);
    EXPECT_GT (chordLine, scaleLine);
}

TEST_F (BlockProcessing, SketchpadSlotMovesNotifyOnlyForStoredNodes)
{
    processor.setSketchpadNodes (R"([{"id":"a"},{"id":"b"},{"id":"c"},{"id":"d"},{"id":"e"}])");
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
        EXPECT_EQ (processor.getSketchpadSlot(), step.slot);
        EXPECT_EQ (notifications(), step.calls);
    }
}

TEST_F (BlockProcessing, PageSelectionMakesTheBlockIgnoreTheSlotOnce)
{
    processor.setSketchpadNodes (R"([{"id":"a"},{"id":"b"}])");
    runBlock();

    // The page selects "b" (slot 2); before the next block the host's slot moves again.
    processor.selectSketchpadNodeFromPage ("b");
    setChoice ("sketchpadNode", 1);
    runBlock();

    EXPECT_EQ (processor.getSketchpadSlot(), 2);
    EXPECT_TRUE (notifications().empty());

    // The page's selection lasts one block: the next one sees the slot move.
    runBlock();
    EXPECT_EQ (processor.getSketchpadSlot(), 1);
    EXPECT_EQ (notifications(), (std::vector<std::string> { "node 1 a" }));
}

TEST_F (BlockProcessing, HostMidiPassesThroughWithTheMarkersAdded)
{
    // The first block takes the default scale; its markers lead the next block, the host's
    // events follow them.
    runBlock();
    const Events hostEvents { { 0, { 0xb0, 7, 100 } }, { 5, { 0x90, 64, 90 } }, { 63, { 0x80, 64, 0 } } };
    const auto result = eventsOf (runBlock (64, bufferWith (hostEvents)));

    const Events expected { hostNoteOn (1, 0), hostNoteOn (2, 0), hostEvents[0], hostEvents[1], hostEvents[2] };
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
    EXPECT_TRUE (runBlock().isEmpty());
}

TEST_F (BlockProcessing, MarkersBeyondTheRoomOfTheHostsBufferWaitInOrder)
{
    runBlock();
    runBlock();

    // More markers than one block's buffer holds: each block hands over the whole events
    // that fit, and the rest waits, in order, for the next one.
    Events queued;
    for (int i = 0; i < 250; ++i)
    {
        processor.handleScaleChange (ScaleModel::makeScaleId (i % 12, 1));
        queued.push_back (hostNoteOn (1, i % 12));
        queued.push_back (hostNoteOn (2, 0));
    }

    Events arrived;
    int blocks = 0;
    for (; blocks < 10 && arrived.size() < queued.size(); ++blocks)
    {
        EXPECT_TRUE (runBlock (0).isEmpty());
        const auto events = eventsOf (runBlock (16));
        ASSERT_FALSE (events.empty());
        arrived.insert (arrived.end(), events.begin(), events.end());
    }

    EXPECT_GT (blocks, 1) << "one block took them all: nothing had to wait";
    EXPECT_EQ (arrived, queued);
    EXPECT_TRUE (processor.getWaitingMarkers().isEmpty());
}

TEST_F (BlockProcessing, TempoComesFromThePlayHeadWhenItHasOne)
{
    EXPECT_EQ (processor.getHostBpm(), 120.0);

    runBlock();
    EXPECT_EQ (processor.getHostBpm(), 120.0); // no play head

    FakePlayHead playHead;
    processor.setPlayHead (&playHead);

    runBlock();
    EXPECT_EQ (processor.getHostBpm(), 120.0); // a position without a tempo

    playHead.bpm = 90.0;
    runBlock();
    EXPECT_EQ (processor.getHostBpm(), 90.0);

    playHead.bpm = 133.25;
    runBlock();
    EXPECT_EQ (processor.getHostBpm(), 133.25);

    playHead.bpm.reset();
    runBlock();
    EXPECT_EQ (processor.getHostBpm(), 133.25);

    processor.setPlayHead (nullptr);
}

TEST_F (BlockProcessing, TheSharedRecordCarriesTheBlocksTempoWithoutAnEditor)
{
    auto& shared = SharedScaleState::getInstance();
    ASSERT_TRUE (shared.isAvailable());

    FakePlayHead playHead;
    processor.setPlayHead (&playHead);
    processor.prepareToPlay (48000.0, 64);

    for (const auto bpm : { 87.5, 141.0 })
    {
        playHead.bpm = bpm;
        runBlock();

        // The worker publishes it on its next round, a few milliseconds on.
        const auto published = [&shared]
        { return SharedScaleLayout::loadField (shared.getRecord()->tempoTimes100); };
        const auto giveUp = juce::Time::getMillisecondCounter() + 5000;
        while (published() != (int) (bpm * 100) && juce::Time::getMillisecondCounter() < giveUp)
            juce::Thread::sleep (2);
        EXPECT_EQ (published(), (int) (bpm * 100));
    }

    processor.releaseResources();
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
    EXPECT_EQ (processor.getNextChordCounter(), nextChordEdges);
    EXPECT_EQ (processor.getSoundingNotes ("scale:0"), (std::set<int> { 60 + lastRoot }));

    // Of the picks the worker took coalesced, the ports and the editor follow the last one
    // (the host's stream played each in its block): the last edge's chord.
    const juce::String offered[] = { "C", "F", "G" };
    const int offeredRoots[] = { 0, 5, 7 };
    const auto last = (nextChordEdges - 1) % 3;
    EXPECT_EQ (processor.getCurrentChord().name, offered[last]);
    EXPECT_EQ (processor.getSoundingNotes ("chord:1"), (std::set<int> { 48 + offeredRoots[last] }));

    std::vector<std::string> chordCalls, scaleCalls;
    const auto all = notifications();
    for (size_t i = chordsBefore; i < all.size(); ++i)
        (all[i].rfind ("chord ", 0) == 0 ? chordCalls : scaleCalls).push_back (all[i]);
    ASSERT_FALSE (chordCalls.empty());
    EXPECT_LE ((int) chordCalls.size(), nextChordEdges);
    EXPECT_EQ (chordCalls.back(), ("chord " + offered[last]).toStdString());
    ASSERT_FALSE (scaleCalls.empty());
    EXPECT_LE ((int) scaleCalls.size(), adjacentEdges);
    EXPECT_EQ (scaleCalls.back(), "scale d_harmonic_minor");
    EXPECT_GT (processor.getCoalescedCommandCount(), 0u) << "the ring never filled: the test stalled nothing";

    const auto scaleLines = traceSinceMark ("[E]");
    ASSERT_FALSE (scaleLines.isEmpty());
    EXPECT_TRUE (scaleLines[scaleLines.size() - 1].contains (" newRoot=5 ")) << scaleLines[scaleLines.size() - 1];
}

TEST_F (BlockProcessing, CoalescedCommandsNeverOvertakeOlderOnes)
{
    processor.setSketchpadNodes (R"([{"id":"a"},{"id":"b"},{"id":"c"}])");
    offerChords ({ { "C", 0, 0x091 } });
    runBlock();

    // The first chord notification (from a coalesced trigger) holds the worker inside its
    // round of coalesced commands until the test lets it go.
    std::atomic<bool> atGate { false }, openGate { false };
    recordNotifications ([&] (const juce::String&)
                         {
        if (atGate.exchange (true))
            return;
        while (! openGate)
            std::this_thread::sleep_for (std::chrono::milliseconds (1)); });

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
