#include "processor/PluginProcessor.h"
#include "support/FakeMidiDevices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// A worker of its own beside the processor's, so that its idle wait can be made long
// enough that only a wake-up ends it.
TEST (ProcessorWorker, PreparingForPlaybackEndsTheIdleWait)
{
    VeltraneProcessor processor (makeFakeDevices());
    ChordChoices choices;
    juce::String refusal;
    ASSERT_TRUE (ChordChoices::from ({ { "C", 0, 0x091 } }, choices, refusal)) << refusal;

    ProcessorWorker worker (processor, std::chrono::hours (1));
    std::this_thread::sleep_for (std::chrono::milliseconds (20)); // into its idle wait

    worker.setPlaybackActive (true);
    ProcessorWorker::Command command;
    command.type = ProcessorWorker::Command::Type::nextChord;
    command.chord = choices.chords[0];
    worker.post (command); // as a block would: no wake-up of its own

    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    auto ran = false;
    while (! ran && std::chrono::steady_clock::now() < giveUp)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
        ran = processor.getCurrentChord().name == "C";
    }

    EXPECT_TRUE (ran) << "the command waited for the end of the idle wait";
    worker.stop();
}
