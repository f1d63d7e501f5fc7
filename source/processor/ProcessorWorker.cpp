#include "processor/ProcessorWorker.h"

#include "processor/PluginProcessor.h"
#include "persistence/DiagLog.h"
#include "persistence/SharedScaleState.h"

ProcessorWorker::ProcessorWorker (VeltraneProcessor& owner) : processor (owner)
{
    // The process-wide trace writer and shared record this thread uses are made before it
    // starts, so that they are destroyed after it even when the processor itself is a
    // static that lives until the process exits.
    DiagLog::prepare();
    SharedScaleState::getInstance();

    sem_init (&wakeUp, 0, 0);
    thread = std::thread ([this] { run(); });
}

ProcessorWorker::~ProcessorWorker()
{
    stopping.store (true);
    sem_post (&wakeUp);
    thread.join();
    sem_destroy (&wakeUp);
}

bool ProcessorWorker::post (const Command& command) noexcept
{
    const auto written = writeCount.load (std::memory_order_relaxed);
    if (written - readCount.load (std::memory_order_acquire) >= capacity)
    {
        dropped.fetch_add (1, std::memory_order_relaxed);
        return false;
    }

    ring[written % capacity] = command;
    writeCount.store (written + 1, std::memory_order_release);
    sem_post (&wakeUp);
    return true;
}

void ProcessorWorker::waitUntilIdle()
{
    const auto target = writeCount.load (std::memory_order_acquire);
    std::unique_lock<std::mutex> lock (idleMutex);
    idleCondition.wait (lock, [&] { return doneCount.load (std::memory_order_acquire) >= target; });
}

void ProcessorWorker::run()
{
    for (;;)
    {
        while (sem_wait (&wakeUp) != 0) {}

        for (auto read = readCount.load (std::memory_order_relaxed);
             read < writeCount.load (std::memory_order_acquire);
             ++read)
        {
            const auto command = ring[read % capacity];
            readCount.store (read + 1, std::memory_order_release); // frees the slot
            processor.runWorkerCommand (command);
            {
                std::lock_guard<std::mutex> idleLock (idleMutex);
                doneCount.store (read + 1, std::memory_order_release);
            }
            idleCondition.notify_all();
        }

        if (stopping.load())
            return;
    }
}
