#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include <semaphore.h>

class VeltraneProcessor;

/**
    The processor's non-real-time thread. The audio thread posts small commands into a
    pre-allocated single-producer ring and wakes the worker with a semaphore (sem_post
    neither blocks nor allocates); the worker runs them in the order they were posted.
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
            sketchpadSlot
        };

        Type type = Type::nextChord;

        // scaleChange: the scale the block took, the parameter values it last acted on,
        // and whether the parameters moved (then the outputs follow).
        int newRoot = 0, newClass = 0, oldRoot = 0, oldClass = 0;
        bool parametersMoved = false;

        // sketchpadSlot: the slot the parameter moved to.
        int slot = 0;
    };

    explicit ProcessorWorker (VeltraneProcessor& owner);
    ~ProcessorWorker();

    /** Audio thread only. Returns false (and drops the command) when the ring is full. */
    bool post (const Command& command) noexcept;

    /** Blocks until every command posted before this call has run. Not for the audio thread. */
    void waitUntilIdle();

    /** Commands dropped because the ring was full. */
    std::uint64_t getDroppedCount() const noexcept { return dropped.load(); }

    static constexpr std::size_t capacity = 256;

private:
    void run();

    VeltraneProcessor& processor;
    std::array<Command, capacity> ring {};
    std::atomic<std::uint64_t> writeCount { 0 }, readCount { 0 }, doneCount { 0 }, dropped { 0 };
    sem_t wakeUp {};
    std::atomic<bool> stopping { false };

    std::mutex idleMutex;
    std::condition_variable idleCondition;

    std::thread thread;
};
