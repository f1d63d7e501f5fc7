#pragma once

#include "processor/LatestValue.h"
#include "processor/PageState.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

/**
    The processor's non-real-time thread. The audio thread posts small commands into a
    pre-allocated single-producer ring; the worker runs them in the order they were posted.

    The audio side only stores to atomics: it never wakes the worker through the kernel.
    The worker looks at the ring every 2 ms while the processor is prepared for
    playback, and every 50 ms otherwise (waitUntilIdle wakes it at once).

    Nothing the audio thread posts is lost, and commands run in the order they were posted.
    When the ring is full, commands are coalesced instead: the latest scale change (with the
    parameter values before the first one coalesced), a count per trigger, and the latest
    sketchpad slot. The worker runs them after what the ring held, in that order, and the
    audio thread goes back to the ring only once the worker has taken all of them. Of the
    chords the next-chord trigger picked meanwhile, the ports follow the last one (the
    host's stream played each one in its block); of the random scales, the editor hears of
    the last one (the host had the markers of each); of the timeline's steps, the ports and
    the editor follow the last one.
*/
class ProcessorWorker
{
public:
    struct Command
    {
        enum class Type : std::uint8_t
        {
            scaleChange,
            nextChord,
            randomAdjacent,
            randomPivot,
            sketchpadSlot,
            keyChord,
            timelineStep
        };

        Type type = Type::nextChord;

        // scaleChange: the scale the block took, the parameter values it last acted on,
        // and whether the parameters moved (then the outputs follow).
        int newRoot = 0, newClass = 0, oldRoot = 0, oldClass = 0;
        bool parametersMoved = false;

        // sketchpadSlot: the slot the parameter moved to.
        int slot = 0;

        // nextChord: the chord the block picked (and played on the host's stream).
        ChordPick chord;

        // randomAdjacent, randomPivot: the scale the block picked (its markers are queued).
        ScalePick scale;

        // timelineStep: the step that sounds from the block on (-1: the steps' notes ended),
        // its chord (not valid for a silent step), its scale in newRoot and newClass, and
        // whether that scale became current with it.
        int step = -1;
        bool stepScaleMoved = false;
    };

    /** What the worker runs: each command, and after each round of them the work that
        follows every round (retries, the trace). Called on the worker thread only. */
    class Runner
    {
    public:
        virtual ~Runner() = default;
        virtual void runCommand (const Command& command) = 0;
        virtual void afterCommands() = 0;
    };

    /** `idlePoll`: how often the worker looks at the ring while not prepared for playback. */
    explicit ProcessorWorker (Runner& runner, std::chrono::milliseconds idlePoll = std::chrono::milliseconds (50));
    ~ProcessorWorker();

    /** Audio thread only. Never waits, never allocates, never enters the kernel. */
    void post (const Command& command) noexcept;

    /** Whether blocks are expected at audio rate (between prepareToPlay and releaseResources).
        Not for the audio thread: becoming active wakes the worker. */
    void setPlaybackActive (bool active) noexcept;

    /** Blocks until every command posted before this call has run. Not for the audio thread. */
    void waitUntilIdle();

    /** Runs what is still pending and ends the thread; later posts are ignored. Idempotent. */
    void stop();

    /** Commands that went through the coalescing path because the ring was full. */
    std::uint64_t getCoalescedCount() const noexcept { return coalescedPosted.load(); }

    static constexpr std::size_t capacity = 256;

private:
    void run();
    bool runPending();
    void coalesce (const Command& command) noexcept;
    void runCoalesced();

    Runner& runner;
    const std::chrono::milliseconds idlePollInterval;
    std::array<Command, capacity> ring {};
    std::atomic<std::uint64_t> writeCount { 0 }, readCount { 0 };

    // Coalesced commands (see the class comment). The worker takes every store at once and
    // then publishes how many posts it has taken.
    bool overflowing = false; // audio thread only
    std::atomic<std::uint64_t> coalescedTaken { 0 };
    std::atomic<std::uint64_t> pendingScale { 0 };
    std::array<std::atomic<std::uint32_t>, 3> pendingTriggers {};
    LatestValue<ChordPick> pendingChordPick; // the last next-chord pick coalesced
    LatestValue<ChordPick> pendingKeyChord; // the last chord a key played, coalesced
    std::atomic<std::uint32_t> pendingKeyChords { 0 };
    ChordPick lastCoalescedKeyChord;
    LatestValue<Command> pendingTimelineStep; // the last timeline step coalesced
    std::atomic<std::uint32_t> pendingTimelineSteps { 0 };
    std::atomic<bool> pendingTimelineScaleMoved { false };
    Command lastCoalescedTimelineStep;
    ChordPick lastCoalescedPick; // worker only
    std::array<LatestValue<ScalePick>, 2> pendingScalePicks; // the last random-scale picks coalesced
    std::array<ScalePick, 2> lastCoalescedScalePicks; // worker only
    std::atomic<int> pendingSlot { -1 };
    std::atomic<std::uint64_t> ringDone { 0 }, coalescedPosted { 0 }, coalescedDone { 0 };

    std::atomic<bool> playbackActive { false }, stopping { false }, finished { false };
    std::mutex wakeMutex;
    std::condition_variable wakeCondition;
    bool wakeRequested = false; // [wakeMutex]

    std::mutex idleMutex;
    std::condition_variable idleCondition;

    std::thread thread;
};
