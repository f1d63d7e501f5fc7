/*
 * Records, for tests, the MIDI that processBlock hands to the host, and writes it to a text file.
 * `createIfRequested` makes a tap only when the environment variable names an absolute path to an
 * existing folder. On each block, `record` fills the next free slot of a fixed array and publishes
 * it through `kept`. The destructor then names the file and writes the text that `describe` builds
 * from those slots.
 */
#include "processor/BlockTap.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>
#include <vector>

std::unique_ptr<BlockTap> BlockTap::createIfRequested (juce::AudioProcessor::WrapperType format)
{
    const auto* path = std::getenv ("OVERDECK_BLOCK_TAP");
    // A missing or empty variable, or a relative path, gives no tap.
    if (path == nullptr || *path == '\0' || ! juce::File::isAbsolutePath (path))
        return {};

    const juce::File folder (path);
    if (! folder.isDirectory())
        return {};

    return std::make_unique<BlockTap> (folder, format);
}

BlockTap::BlockTap (juce::File folderIn, juce::AudioProcessor::WrapperType formatIn) :
    folder (std::move (folderIn)), format (formatIn), makingThread (juce::Thread::getCurrentThreadId())
{
}

BlockTap::~BlockTap()
{
    // This counter is shared by every tap in the process and counts from 1, so two taps of the
    // same format get different file names.
    static std::atomic<int> instances { 0 };
    const auto name = "block-tap-" + juce::String (juce::AudioProcessor::getWrapperTypeDescription (format)).replaceCharacter (' ', '-')
                      + "-" + juce::String ((int) getpid()) + "-" + juce::String (++instances) + ".txt";
    folder.getChildFile (name).replaceWithText (describe());
}

void BlockTap::record (int numSamples, const juce::MidiBuffer& handedToHost) noexcept
{
    // Block numbers start at 1 and count every call, kept or not.
    const auto number = seen.fetch_add (1, std::memory_order_relaxed) + 1;
    const auto numEvents = handedToHost.getNumEvents();
    const auto slot = kept.load (std::memory_order_relaxed);

    // Every block up to the 64th is kept; after that, only blocks with events are kept, until all
    // 256 slots are used. Block 65 with no events, for example, is skipped.
    if (slot >= capacity || (number > (std::uint32_t) firstBlocksKept && numEvents == 0))
        return;

    auto& block = blocks[(size_t) slot];
    block.number = number;
    block.numSamples = numSamples;
    block.thread = juce::Thread::getCurrentThreadId();
    block.numEvents = numEvents;

    int n = 0;
    for (const auto metadata : handedToHost)
    {
        // Only the first four events are stored, but `numEvents` still counts them all.
        if (n == eventsKeptPerBlock)
            break;

        block.events[(size_t) n] = {};
        // At most three bytes are copied; a shorter message leaves zeros after its bytes, and a
        // longer one is cut off.
        for (int i = 0; i < juce::jmin (3, metadata.numBytes); ++i)
            block.events[(size_t) n][(size_t) i] = metadata.data[i];
        block.positions[(size_t) n] = metadata.samplePosition;
        ++n;
    }

    // The slot is published with release only after it is filled, so `describe`, which loads with
    // acquire, reads only complete slots.
    kept.store (slot + 1, std::memory_order_release);
}

juce::String BlockTap::describe() const
{
    // `makingThread` is put first, so it is always named A; other threads get letters in the order
    // they first appear.
    std::vector<juce::Thread::ThreadID> threads { makingThread };
    const auto threadName = [&threads] (juce::Thread::ThreadID id)
    {
        auto index = (int) (std::find (threads.begin(), threads.end(), id) - threads.begin());
        if (index == (int) threads.size())
            threads.push_back (id);
        // The 26th thread and every later one are all shown as Z.
        return juce::String::charToString ((juce::juce_wchar) ('A' + juce::jmin (index, 25)));
    };

    juce::String text;
    const auto count = kept.load (std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
    {
        const auto& block = blocks[(size_t) i];
        text << "block " << (int) block.number << " samples " << block.numSamples << " thread " << threadName (block.thread)
             << " events " << block.numEvents;

        for (int e = 0; e < juce::jmin (block.numEvents, eventsKeptPerBlock); ++e)
        {
            const auto& bytes = block.events[(size_t) e];
            // The three stored bytes are written in hex, then `@` and the sample position.
            text << (e == 0 ? ": " : ", ") << juce::String::toHexString (bytes.data(), 3).toUpperCase() << " @"
                 << block.positions[(size_t) e];
        }
        text << "\n";
    }
    text << "blocks seen " << (int) seen.load (std::memory_order_relaxed) << "\n";
    return text;
}
