#include "processor/ProcessorWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
/** Counts the commands the worker ran. */
class CountingRunner final : public ProcessorWorker::Runner
{
public:
    void runCommand (const ProcessorWorker::Command& command) override
    {
        if (command.type == ProcessorWorker::Command::Type::nextChord)
            ++nextChords;
    }

    void afterCommands() override {}

    std::atomic<int> nextChords { 0 };
};
} // namespace

// The idle wait is made long enough that only a wake-up ends it.
TEST (ProcessorWorker, PreparingForPlaybackEndsTheIdleWait)
{
    CountingRunner runner;
    ProcessorWorker worker (runner, std::chrono::hours (1));
    std::this_thread::sleep_for (std::chrono::milliseconds (20)); // into its idle wait

    worker.setPlaybackActive (true);
    ProcessorWorker::Command command;
    command.type = ProcessorWorker::Command::Type::nextChord;
    worker.post (command); // as a block would: no wake-up of its own

    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (runner.nextChords.load() == 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    EXPECT_EQ (runner.nextChords.load(), 1) << "the command waited for the end of the idle wait";
    worker.stop();
}
