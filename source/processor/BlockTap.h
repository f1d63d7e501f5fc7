#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

/**
    A test-only record of the MIDI each processBlock call handed to the host, to tell which
    of a host's calls carried the plug-in's events (hosts also run a plug-in outside its
    track, e.g. once to read its latency, and throw that output away).

    Off unless the environment variable OVERDECK_BLOCK_TAP names an existing folder when
    the processor is made. Then the processor keeps its first blocks, and later the blocks
    that carried events, in storage made up front, and writes them to
    <folder>/block-tap-<format>-<process id>-<n>.txt when it is destroyed, i.e. after the
    host has stopped calling processBlock. Each line names the calling thread by the order
    in which it first appeared; thread A is the one that made the processor.

    record() is called from processBlock only: no allocation, lock or system call.
*/
class BlockTap
{
public:
    /** Null unless OVERDECK_BLOCK_TAP names an existing folder. Message thread. */
    static std::unique_ptr<BlockTap> createIfRequested (juce::AudioProcessor::WrapperType format);

    BlockTap (juce::File folder, juce::AudioProcessor::WrapperType format);

    /** Writes the file. */
    ~BlockTap();

    /** Notes one block and the events it hands to the host. Audio thread. */
    void record (int numSamples, const juce::MidiBuffer& handedToHost) noexcept;

    /** The lines the file gets: one per kept block, then the number of blocks seen. */
    juce::String describe() const;

    static constexpr int firstBlocksKept = 64;
    static constexpr int capacity = 256;
    static constexpr int eventsKeptPerBlock = 4;

private:
    struct Block
    {
        std::uint32_t number = 0;
        int numSamples = 0;
        juce::Thread::ThreadID thread = nullptr;
        int numEvents = 0;
        std::array<std::array<juce::uint8, 3>, eventsKeptPerBlock> events {};
        std::array<int, eventsKeptPerBlock> positions {};
    };

    juce::File folder;
    juce::AudioProcessor::WrapperType format;
    juce::Thread::ThreadID makingThread;
    std::array<Block, capacity> blocks;
    std::atomic<int> kept { 0 };
    std::atomic<std::uint32_t> seen { 0 };

    JUCE_DECLARE_NON_COPYABLE (BlockTap)
};
