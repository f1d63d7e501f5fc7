#include "processor/ProcessorWorker.h"

#include "persistence/DiagLog.h"
#include "persistence/SharedScaleState.h"

#include <chrono>

namespace
{
using Type = ProcessorWorker::Command::Type;

// A coalesced scale change in one word, so that the audio thread and the worker exchange
// it whole: pending bit, parameters-moved bit, then four signed bytes.
constexpr std::uint64_t scalePendingBit = 1ull << 63;
constexpr std::uint64_t scaleMovedBit = 1ull << 62;

std::uint64_t packScale (const ProcessorWorker::Command& c) noexcept
{
    const auto byte = [] (int value, int shift)
    { return (std::uint64_t) (std::uint8_t) (std::int8_t) value << shift; };
    return scalePendingBit | (c.parametersMoved ? scaleMovedBit : 0) | byte (c.newRoot, 0) | byte (c.newClass, 8)
           | byte (c.oldRoot, 16) | byte (c.oldClass, 24);
}

ProcessorWorker::Command unpackScale (std::uint64_t word) noexcept
{
    const auto byte = [word] (int shift)
    { return (int) (std::int8_t) (std::uint8_t) (word >> shift); };
    ProcessorWorker::Command c;
    c.type = Type::scaleChange;
    c.newRoot = byte (0);
    c.newClass = byte (8);
    c.oldRoot = byte (16);
    c.oldClass = byte (24);
    c.parametersMoved = (word & scaleMovedBit) != 0;
    return c;
}

std::size_t triggerIndex (Type type) noexcept
{
    return type == Type::nextChord ? 0 : type == Type::randomAdjacent ? 1
                                                                      : 2;
}

constexpr std::chrono::milliseconds playbackPollInterval { 2 };
} // namespace

ProcessorWorker::ProcessorWorker (Runner& runnerIn, std::chrono::milliseconds idlePoll) :
    runner (runnerIn),
    idlePollInterval (idlePoll)
{
    // The process-wide trace writer and shared record this thread uses are made before it
    // starts, so that they are destroyed after it even when the processor itself is a
    // static that lives until the process exits.
    DiagLog::prepare();
    SharedScaleState::getInstance();

    thread = std::thread ([this]
                          { run(); });
}

ProcessorWorker::~ProcessorWorker()
{
    stop();
}

void ProcessorWorker::stop()
{
    if (! thread.joinable())
        return;

    {
        const std::lock_guard<std::mutex> lock (wakeMutex);
        stopping.store (true);
        wakeRequested = true;
    }
    wakeCondition.notify_all();
    thread.join();
}

void ProcessorWorker::setPlaybackActive (bool active) noexcept
{
    playbackActive.store (active);

    // The worker may be in the long wait it began while idle: it starts polling at the
    // playback rate now, not when that wait ends.
    if (active)
    {
        {
            const std::lock_guard<std::mutex> lock (wakeMutex);
            wakeRequested = true;
        }
        wakeCondition.notify_all();
    }
}

void ProcessorWorker::post (const Command& command) noexcept
{
    const auto written = writeCount.load (std::memory_order_relaxed);
    const auto ringFull = written - readCount.load (std::memory_order_acquire) >= capacity;

    // Back to the ring only once the worker has taken every coalesced command: one still
    // waiting in a store would otherwise run after ring entries posted later than it.
    if (overflowing)
    {
        if (ringFull || coalescedTaken.load (std::memory_order_acquire) != coalescedPosted.load (std::memory_order_relaxed))
        {
            coalesce (command);
            return;
        }
        overflowing = false;
    }
    else if (ringFull)
    {
        coalesce (command);
        return;
    }

    ring[written % capacity] = command;
    writeCount.store (written + 1, std::memory_order_release);
}

void ProcessorWorker::coalesce (const Command& command) noexcept
{
    switch (command.type)
    {
        case Type::scaleChange:
        {
            auto word = packScale (command);
            auto expected = pendingScale.load (std::memory_order_relaxed);
            for (;;)
            {
                // An earlier coalesced change keeps its "before" values and its moved flag.
                auto merged = word;
                if ((expected & scalePendingBit) != 0)
                    merged = (word & ~(std::uint64_t) 0xffff0000) | (expected & 0xffff0000) | (expected & scaleMovedBit);
                if (pendingScale.compare_exchange_weak (expected, merged, std::memory_order_acq_rel))
                    break;
            }
            break;
        }

        case Type::nextChord:
            pendingChordPick.publish (command.chord);
            pendingTriggers[triggerIndex (command.type)].fetch_add (1, std::memory_order_acq_rel);
            break;

        case Type::randomAdjacent:
        case Type::randomPivot:
            pendingScalePicks[triggerIndex (command.type) - 1].publish (command.scale);
            pendingTriggers[triggerIndex (command.type)].fetch_add (1, std::memory_order_acq_rel);
            break;

        case Type::sketchpadSlot:
            pendingSlot.store (command.slot, std::memory_order_release);
            break;

        case Type::keyChord:
            pendingKeyChord.publish (command.chord);
            pendingKeyChords.fetch_add (1, std::memory_order_acq_rel);
            break;

        case Type::timelineStep:
            pendingTimelineStep.publish (command);
            if (command.stepScaleMoved)
                pendingTimelineScaleMoved.store (true, std::memory_order_release);
            pendingTimelineSteps.fetch_add (1, std::memory_order_acq_rel);
            break;
    }

    // Counted after the command is in its place, so that a worker that sees the count
    // also finds the command.
    coalescedPosted.fetch_add (1, std::memory_order_acq_rel);
    overflowing = true;
}

void ProcessorWorker::waitUntilIdle()
{
    const auto ringTarget = writeCount.load (std::memory_order_acquire);
    const auto coalescedTarget = coalescedPosted.load (std::memory_order_acquire);
    {
        const std::lock_guard<std::mutex> lock (wakeMutex);
        wakeRequested = true;
    }
    wakeCondition.notify_all();

    std::unique_lock<std::mutex> lock (idleMutex);
    idleCondition.wait (lock, [&]
                        { return (ringDone.load (std::memory_order_acquire) >= ringTarget
                                  && coalescedDone.load (std::memory_order_acquire) >= coalescedTarget)
                                 || finished.load(); });
}

bool ProcessorWorker::runPending()
{
    bool ranAny = false;

    for (auto read = readCount.load (std::memory_order_relaxed); read < writeCount.load (std::memory_order_acquire); ++read)
    {
        const auto command = ring[read % capacity];
        readCount.store (read + 1, std::memory_order_release); // frees the slot
        runner.runCommand (command);
        ringDone.store (read + 1, std::memory_order_release);
        ranAny = true;
    }

    if (coalescedPosted.load (std::memory_order_acquire) != coalescedTaken.load (std::memory_order_relaxed))
    {
        runCoalesced();
        ranAny = true;
    }

    if (ranAny)
    {
        {
            const std::lock_guard<std::mutex> lock (idleMutex);
        }
        idleCondition.notify_all();
    }

    return ranAny;
}

void ProcessorWorker::runCoalesced()
{
    // Every store is taken before any of them runs. A command can wait on the engine lock
    // and the trace, and meanwhile blocks fill the ring again and coalesce newer edges:
    // those wait for the next round, behind the ring entries posted before them. A post
    // that lands in a store after `counted` was read may be taken here already; the next
    // round then finds its store empty and only counts it.
    const auto counted = coalescedPosted.load (std::memory_order_acquire);
    const auto scaleWord = pendingScale.exchange (0, std::memory_order_acq_rel);
    std::array<std::uint32_t, 3> triggerCounts {};
    for (size_t i = 0; i < triggerCounts.size(); ++i)
        triggerCounts[i] = pendingTriggers[i].exchange (0, std::memory_order_acq_rel);
    const auto slot = pendingSlot.exchange (-1, std::memory_order_acq_rel);
    const auto keyChords = pendingKeyChords.exchange (0, std::memory_order_acq_rel);
    const auto timelineSteps = pendingTimelineSteps.exchange (0, std::memory_order_acq_rel);
    coalescedTaken.store (counted, std::memory_order_release);

    DiagLog::log ("[W] worker fell behind the audio thread: running coalesced commands (" + std::to_string (counted)
                  + " coalesced so far)");

    if ((scaleWord & scalePendingBit) != 0)
        runner.runCommand (unpackScale (scaleWord));

    if (const auto picks = triggerCounts[triggerIndex (Type::nextChord)]; picks > 0)
    {
        Command command;
        command.type = Type::nextChord;
        // A pick published after the counts were taken may have been taken in the last
        // round already: then that one is still the last.
        if (const auto* pick = pendingChordPick.takeLatest())
            lastCoalescedPick = *pick;
        command.chord = lastCoalescedPick;
        if (picks > 1)
            DiagLog::log ("[W] " + std::to_string (picks - 1) + " next-chord picks were coalesced: the ports follow the last one");
        runner.runCommand (command);
    }

    for (const auto type : { Type::randomAdjacent, Type::randomPivot })
    {
        const auto index = triggerIndex (type) - 1;
        if (triggerCounts[index + 1] == 0)
            continue;

        Command command;
        command.type = type;
        if (const auto* pick = pendingScalePicks[index].takeLatest())
            lastCoalescedScalePicks[index] = *pick;
        command.scale = lastCoalescedScalePicks[index];
        runner.runCommand (command);
    }

    if (keyChords > 0)
    {
        Command command;
        command.type = Type::keyChord;
        if (const auto* pick = pendingKeyChord.takeLatest())
            lastCoalescedKeyChord = *pick;
        command.chord = lastCoalescedKeyChord;
        if (keyChords > 1)
            DiagLog::log ("[W] " + std::to_string (keyChords - 1) + " chords played from keys were coalesced: the ports follow the last one");
        runner.runCommand (command);
    }

    if (timelineSteps > 0)
    {
        if (const auto* step = pendingTimelineStep.takeLatest())
            lastCoalescedTimelineStep = *step;
        auto command = lastCoalescedTimelineStep;
        // A scale one of the skipped steps made current is played on the ports with the last.
        command.stepScaleMoved = pendingTimelineScaleMoved.exchange (false, std::memory_order_acq_rel) || command.stepScaleMoved;
        if (timelineSteps > 1)
            DiagLog::log ("[W] " + std::to_string (timelineSteps - 1) + " steps of the timeline were coalesced: the ports follow the last one");
        runner.runCommand (command);
    }

    if (slot >= 0)
    {
        Command command;
        command.type = Type::sketchpadSlot;
        command.slot = slot;
        runner.runCommand (command);
    }

    // Every coalesced post counted before the commands were taken has now run.
    coalescedDone.store (counted, std::memory_order_release);
}

void ProcessorWorker::run()
{
    for (;;)
    {
        runPending();
        runner.afterCommands();

        std::unique_lock<std::mutex> lock (wakeMutex);
        if (stopping.load())
        {
            lock.unlock();
            runPending();
            runner.afterCommands();
            {
                const std::lock_guard<std::mutex> idleLock (idleMutex);
                finished.store (true);
            }
            idleCondition.notify_all();
            return;
        }

        wakeCondition.wait_for (lock, playbackActive.load() ? playbackPollInterval : idlePollInterval,
                                [this]
                                { return wakeRequested; });
        wakeRequested = false;
    }
}
