// processBlock on an "audio thread" of its own, under an allocation trap and a system-call
// trap, through every kind of block a host can bring: idle ones, scale changes, triggers,
// node moves, host MIDI, tempo, blocks without samples, and the host player's passes.

#include "AllocationTrap.h"
#include "SystemCallTrap.h"

#include "processor/PluginProcessor.h"
#include "support/FakeMidiDevices.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace
{
class TempoPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm.load());
        info.setIsPlaying (playing.load());
        if (const auto position = ppq.load(); position >= 0.0)
            info.setPpqPosition (position);
        return info;
    }

    std::atomic<double> bpm { 120.0 };
    std::atomic<bool> playing { false };
    std::atomic<double> ppq { -1.0 }; // none while negative
};

/** A thread that only runs the blocks it is handed, like a host's audio thread. */
class AudioThread
{
public:
    AudioThread() :
        thread ([this]
                { run(); }) {}

    ~AudioThread()
    {
        call ({});
        thread.join();
    }

    /** Runs `job` on the audio thread and waits for it; an empty job ends the thread. */
    void call (std::function<void()> job)
    {
        std::unique_lock<std::mutex> lock (mutex);
        pending = std::move (job);
        hasJob = true;
        condition.notify_all();
        condition.wait (lock, [this]
                        { return ! hasJob; });
    }

    /** Why the system-call trap could not watch this thread; empty when it does. Read
        after a call. */
    std::string trapUnavailable;

private:
    void run()
    {
        if (! SystemCallTrap::watchThisThread (trapUnavailable) && trapUnavailable.empty())
            trapUnavailable = "unknown";

        for (;;)
        {
            std::unique_lock<std::mutex> lock (mutex);
            condition.wait (lock, [this]
                            { return hasJob; });
            const auto job = std::move (pending);
            if (! job)
            {
                hasJob = false;
                condition.notify_all();
                return;
            }
            lock.unlock();
            job();
            lock.lock();
            hasJob = false;
            condition.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable condition;
    std::function<void()> pending;
    bool hasJob = false;
    std::thread thread;
};

class RealtimeSafety : public ::testing::Test
{
protected:
    RealtimeSafety()
    {
        processor.setPlayHead (&playHead);

        processor.replaceOutputSettings (R"([{"type":"current_scale_pitch_classes","outputPortId":"out","channel":0,"octave":60},
                                             {"type":"current_chord_root","outputPortId":"out","channel":1,"octave":48}])");
        processor.openMidiOutput ("out");
        processor.replaceAvailableChords ({ ChordOption { "Cmaj7", 0, 0x891 }, ChordOption { "Dm7", 2, 0x224 } });
        processor.replaceAvailableScales ({ "d_diatonic", "hexatonic_3" });
        processor.replaceAvailablePivotModulations ({ "whole_tone_2" });
        processor.setSketchpadNodes (R"([{"id":"one"},{"id":"two"},{"id":"three"}])");
    }

    ~RealtimeSafety() override
    {
        processor.waitForPendingWork();
        processor.setPlayHead (nullptr);
    }

    /** One block on the audio thread with the trap armed around processBlock only. */
    void block (int numSamples = 256, bool withHostMidi = false, std::initializer_list<juce::MidiMessage> keys = {})
    {
        audio.setSize (2, numSamples, false, false, true);
        hostMidi.clear();
        if (withHostMidi)
        {
            hostMidi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 0);
            hostMidi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), numSamples / 2);
        }
        int position = 0;
        for (const auto& key : keys)
            hostMidi.addEvent (key, position += 7);

        audioThread.call ([this]
                          {
            const AllocationTrap::Armed trap;
            const SystemCallTrap::Armed callTrap;
            processor.processBlock (audio, hostMidi); });

        processor.waitForPendingWork();
        ++blocks;
    }

    void set (const char* id, float normalised)
    {
        processor.getParameterState().getParameter (id)->setValueNotifyingHost (normalised);
    }

    void setChoice (const char* id, int index)
    {
        auto* parameter = processor.getParameterState().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) index));
    }

    std::shared_ptr<FakeMidiDevices> devices = makeFakeDevices ({ { "out", "Out" } });
    VeltraneProcessor processor { devices };
    TempoPlayHead playHead;
    AudioThread audioThread;
    juce::AudioBuffer<float> audio { 2, 1024 };
    juce::MidiBuffer hostMidi;
    int blocks = 0;

    void SetUp() override
    {
        hostMidi.ensureSize (2048); // as JUCE's VST3 wrapper does before it starts calling blocks
        AllocationTrap::reset();
        SystemCallTrap::reset();
        audioThread.call ([] {});
        ASSERT_EQ (audioThread.trapUnavailable, "") << "the system-call trap cannot watch the audio thread here";
    }

    /** Nothing the armed blocks did allocated, waited on a lock or entered the kernel. */
    static void expectRealtimeSafe()
    {
        EXPECT_EQ (AllocationTrap::violations(), 0) << "first request of " << AllocationTrap::firstViolationSize() << " bytes";
#if ! defined(__SANITIZE_ADDRESS__)
        // (The sanitizer build also checks every virtual call's dynamic type, and the first
        // check of each type probes the vtable through a pipe: its own calls, not ours.)
        EXPECT_EQ (SystemCallTrap::violations(), 0) << "first system call: number " << SystemCallTrap::firstViolation();
#endif
    }
};
} // namespace

TEST (AllocationTrapSelfCheck, CatchesHeapUseOnlyOnTheArmedThread)
{
    // Through a volatile pointer, so that the compiler cannot drop the pair.
    static int* volatile sink = nullptr;

    AllocationTrap::reset();
    sink = new int (1);
    delete sink;
    EXPECT_EQ (AllocationTrap::violations(), 0);

    {
        const AllocationTrap::Armed trap;
        sink = new int (2);
        delete sink;
    }
    EXPECT_GE (AllocationTrap::violations(), 2);

    std::thread other ([]
                       {
        sink = new int (3);
        delete sink; });
    AllocationTrap::reset();
    {
        const AllocationTrap::Armed trap;
        other.join();
    }
    EXPECT_EQ (AllocationTrap::violations(), 0);

#if defined(__GLIBC__) && ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
    // JUCE's ranged MidiBuffer::clear shrinks its storage through realloc: caught too.
    AllocationTrap::reset();
    juce::MidiBuffer buffer;
    buffer.ensureSize (8192);
    buffer.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    buffer.addEvent (juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100), 100);
    {
        const AllocationTrap::Armed trap;
        buffer.clear (0, 64);
    }
    EXPECT_GT (AllocationTrap::violations(), 0);
#endif
    AllocationTrap::reset();
}

TEST (SystemCallTrapSelfCheck, CountsCallsAndLockWaitsOnlyInsideArmedScopesOfTheWatchedThread)
{
    AudioThread watched;
    watched.call ([] {});
    ASSERT_EQ (watched.trapUnavailable, "");

    SystemCallTrap::reset();
    watched.call ([]
                  { (void) getpid(); }); // unarmed: made, not counted
    EXPECT_EQ (SystemCallTrap::violations(), 0);

    pid_t seen = 0;
    watched.call ([&seen]
                  {
        const SystemCallTrap::Armed trap;
        seen = getpid(); });
    EXPECT_EQ (SystemCallTrap::violations(), 1);
    EXPECT_EQ (seen, getpid()) << "the stopped call must still be made for the thread";

    // A lock another thread holds: the armed thread waits in the kernel.
    SystemCallTrap::reset();
    std::mutex held;
    std::atomic<bool> waiting { false };
    std::unique_lock<std::mutex> holder (held);
    std::thread release ([&]
                         {
        while (! waiting.load())
            std::this_thread::yield();
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        holder.unlock(); });
    watched.call ([&]
                  {
        const SystemCallTrap::Armed trap;
        waiting = true;
        const std::lock_guard<std::mutex> lock (held); });
    release.join();
    EXPECT_GE (SystemCallTrap::violations(), 1);

    // Other threads are not watched.
    SystemCallTrap::reset();
    {
        const SystemCallTrap::Armed trap;
        (void) getpid();
    }
    EXPECT_EQ (SystemCallTrap::violations(), 0);
}

TEST_F (RealtimeSafety, IdleBlocksAndTheFirstBlockAllocateNothing)
{
    block(); // the first block: scale change, markers, a full pass on the worker
    for (int i = 0; i < 200; ++i)
        block (i % 3 == 0 ? 512 : 64, i % 5 == 0);

    expectRealtimeSafe();
    EXPECT_FALSE (devices->messagesSentTo ("out").empty()); // the worker played the scale
}

TEST_F (RealtimeSafety, ScaleChangesTriggersAndNodeMovesAllocateNothing)
{
    block();

    for (int round = 0; round < 30; ++round)
    {
        setChoice ("scaleRoot", round % 12);
        setChoice ("scaleClass", round % 7);
        block();

        set ("nextChord", 1.0f);
        set ("rndAdjacent", 1.0f);
        block (128, true);

        set ("rndPivot", 1.0f);
        setChoice ("sketchpadNode", round % 5);
        playHead.bpm = 90.0 + round;
        block();

        // A block without samples keeps the queued markers for the next one, and markers
        // beyond the room of the host's buffer stay queued past the block that follows.
        for (int i = 0; i < 250; ++i)
            processor.handleScaleChange ("d_acoustic");
        block (0);
        EXPECT_GE (processor.getWaitingMarkers().getNumEvents(), 500);

        set ("nextChord", 0.0f);
        set ("rndAdjacent", 0.0f);
        set ("rndPivot", 0.0f);
        if (round % 2 == 0)
            processor.selectSketchpadNodeFromPage (round % 4 == 0 ? "two" : "");
        block (32, true);
        EXPECT_LT (hostMidi.getNumEvents(), 500) << "the block took more than its buffer's room";
        block();
        EXPECT_GT (hostMidi.getNumEvents(), 0) << "the markers beyond the room follow in the next block";
    }

    expectRealtimeSafe();
    EXPECT_EQ (processor.getNextChordCounter(), 30);
    EXPECT_TRUE (processor.getWaitingMarkers().isEmpty());
    EXPECT_EQ (processor.getHostBpm(), 119.0);
}

TEST_F (RealtimeSafety, BlocksThatEmitHostPortNotesAllocateNothing)
{
    const auto hostOutputs = [] (int octave)
    {
        return R"([{"type":"current_scale_pitch_classes","outputPortId":"overdeck-host","channel":2,"octave":)" + juce::String (octave)
               + R"(},{"type":"current_chord_original_voicing","outputPortId":"overdeck-host","channel":3,"octave":0},)"
               + R"({"type":"chord_pitch_classes","outputPortId":"overdeck-host","channel":4,"octave":48}])";
    };
    processor.replaceOutputSettings (hostOutputs (60));

    int hostPortEvents = 0;
    const auto countHostPortEvents = [&]
    {
        for (const auto metadata : hostMidi)
            if ((metadata.data[0] & 0x0f) >= 2)
                ++hostPortEvents;
    };

    block();
    for (int round = 0; round < 20; ++round)
    {
        // A chord from the page, played by the block.
        processor.setCurrentChord (round % 2 == 0 ? "wide" : "narrow", 0, 0x0fff,
                                   round % 2 == 0 ? std::vector<int> { 36, 43, 48, 52, 55, 59, 62, 66 }
                                                  : std::vector<int> { 38, 45, 50, 53, 57, 60, 64, 67 });
        block();
        countHostPortEvents();

        // A scale move: the markers, then the outputs, in the block after.
        setChoice ("scaleRoot", (round * 5) % 12);
        block();
        countHostPortEvents();
        block();
        countHostPortEvents();

        // The next-chord trigger, picked and played by blocks.
        set ("nextChord", 1.0f);
        block();
        block();
        countHostPortEvents();
        set ("nextChord", 0.0f);
        block();

        // New outputs and a full pass, then "All notes off", each taken by a block.
        processor.applyOutputSettings (hostOutputs (round % 2 == 0 ? 72 : 60));
        block();
        countHostPortEvents();
        if (round % 5 == 4)
        {
            processor.allNotesOff();
            block();
            countHostPortEvents();
        }
    }

    expectRealtimeSafe();
    EXPECT_GT (hostPortEvents, 20 * 16);
    EXPECT_EQ (processor.getNextChordCounter(), 20);
}

TEST_F (RealtimeSafety, BlocksThatPlayKeysAllocateNothing)
{
    using M = juce::MidiMessage;
    int keyNotes = 0;
    const auto countKeyNotes = [&]
    {
        for (const auto metadata : hostMidi)
            if ((metadata.data[0] & 0xef) == 0x85) // note-ons and note-offs on channel 6
                ++keyNotes;
    };

    block();
    for (int round = 0; round < 20; ++round)
    {
        processor.storePlaySettings (round % 3 == 2 ? R"({"mode":"scale","outputChannel":6,"snap":"up"})"
                                                    : R"({"mode":"chords","outputChannel":6,"size":"sevenths"})");
        block (256, false, { M::noteOn (1, 60, (juce::uint8) 90), M::noteOn (1, 64, (juce::uint8) 80), M::noteOn (1, 67, (juce::uint8) 70) });
        countKeyNotes();

        // Held keys follow a scale move in the block that sees it.
        setChoice ("scaleRoot", (round * 7) % 12);
        block();
        countKeyNotes();

        block (256, false, { M::noteOff (1, 60), M::noteOff (1, 64) });
        countKeyNotes();

        // What is still held ends on the host's controller 123, or on "All notes off".
        if (round % 2 == 0)
            block (256, false, { M::allNotesOff (1) });
        else
        {
            processor.allNotesOff();
            block();
        }
        countKeyNotes();
        block (256, false, { M::noteOff (1, 67) });
    }

    expectRealtimeSafe();
    EXPECT_GT (keyNotes, 20 * 6);
}

TEST_F (RealtimeSafety, BlocksThatFollowTheTimelineAllocateNothing)
{
    processor.setRateAndBufferSizeDetails (48000.0, 256);
    processor.replaceOutputSettings (R"([{"type":"current_scale_pitch_classes","outputPortId":"overdeck-host","channel":2,"octave":60},)"
                                     R"({"type":"current_chord_original_voicing","outputPortId":"overdeck-host","channel":3,"octave":0},)"
                                     R"({"type":"chord_pitch_classes","outputPortId":"out","channel":4,"octave":48}])");
    const char* const tablatures[] = {
        R"([{"scaleId":"c_diatonic","chordName":"Am","beats":1},{"scaleId":"a_harmonic_minor","chordName":"E7","beats":1},)"
        R"({"scaleId":"octatonic_2","chordName":"Ddim7","beats":2},{"scaleId":"c_diatonic","chordName":"X","beats":1}])",
        R"([{"scaleId":"d_diatonic","chordName":"G","beats":2},{"scaleId":"whole_tone_1","chordName":"Caug","beats":1}])",
    };
    processor.storePlaySettings (R"({"followTransport":true})");

    int stepNotes = 0;
    const auto countStepNotes = [&]
    {
        for (const auto metadata : hostMidi)
            if ((metadata.data[0] & 0xe0) == 0x80 && (metadata.data[0] & 0x0f) >= 2)
                ++stepNotes;
    };

    block();
    double position = 0.0;
    for (int round = 0; round < 20; ++round)
    {
        processor.storeTablature (tablatures[round % 2]);
        playHead.bpm = 90.0 + round * 7;
        playHead.playing = true;
        for (int b = 0; b < 40; ++b) // several steps a round, boundaries inside blocks
        {
            playHead.ppq = position;
            block();
            countStepNotes();
            position += 256.0 * playHead.bpm.load() / 60.0 / 48000.0;
        }

        // A loop back, a block without a position, then a stop.
        position = (round % 3) * 0.5;
        playHead.ppq = position;
        block();
        countStepNotes();
        playHead.ppq = -1.0;
        block();
        playHead.playing = false;
        block();
        countStepNotes();
    }

    expectRealtimeSafe();
    EXPECT_GT (stepNotes, 20 * 10);
}

TEST_F (RealtimeSafety, ABurstForTheHostWaitsForRoomInItsBufferInOrder)
{
    // The page plays only while no output is configured.
    processor.replaceOutputSettings ({});

    // More than one block hands over, on top of what the host's own input fills.
    std::vector<std::vector<juce::uint8>> sent;
    for (int i = 0; i < 600; ++i)
    {
        const auto message = i % 2 == 0 ? juce::MidiMessage::noteOn (5, 20 + (i / 2) % 100, (juce::uint8) 100)
                                        : juce::MidiMessage::noteOff (5, 20 + (i / 2) % 100);
        sent.emplace_back (message.getRawData(), message.getRawData() + message.getRawDataSize());
        processor.playPageMidi ("overdeck-host", message);
    }
    processor.waitForPendingWork();

    std::vector<std::vector<juce::uint8>> arrived;
    for (int round = 0; round < 20 && arrived.size() < sent.size(); ++round)
    {
        audio.setSize (2, 256, false, false, true);
        hostMidi.clear();
        for (int i = 0; i < 120; ++i)
            hostMidi.addEvent (juce::MidiMessage::controllerEvent (1, 1, i), i);

        audioThread.call ([this]
                          {
            const AllocationTrap::Armed trap;
            const SystemCallTrap::Armed callTrap;
            processor.processBlock (audio, hostMidi); });

        for (const auto metadata : hostMidi)
            if ((metadata.data[0] & 0x0f) == 4)
                arrived.emplace_back (metadata.data, metadata.data + metadata.numBytes);
    }

    expectRealtimeSafe();
    EXPECT_EQ (arrived, sent);
}
