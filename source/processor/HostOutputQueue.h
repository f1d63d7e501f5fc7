#pragma once

#include "engine/MidiDevices.h"
#include "processor/BlockWake.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <deque>
#include <memory>

class HostStream;

/**
    The messages outputs on the host port send, on their way from the thread that sends
    them to the host's MIDI stream.

    Senders push through `push` and `retryBacklog`, one at a time (the processor calls both
    under midiOutputLock). The audio thread takes what is ready with `drainInto`, which
    never waits or allocates. When the pre-allocated queue is full, later messages wait in
    the sender's backlog, in order, until the queue has room again.
*/
class HostOutputQueue
{
public:
    explicit HostOutputQueue (BlockWake& wakeToPost) :
        wake (wakeToPost) {}

    /** A channel message of at most three bytes (the host port carries nothing longer),
        laid out as a MidiBuffer stores an event at sample 0: a 4-byte position, a 2-byte
        size, then the bytes, padded to three. A run of three-byte messages in the queue is
        therefore a run of MidiBuffer events, which the audio thread copies in one go. */
    struct ShortMessage
    {
        static constexpr int headerBytes = 6; // MidiBuffer's: a 4-byte sample position, a 2-byte size

        std::array<juce::uint8, headerBytes + 3> event {};

        int size() const noexcept { return event[4]; }
        int eventBytes() const noexcept { return headerBytes + size(); }
    };
    static_assert (sizeof (ShortMessage) == 9, "queued messages must lie back to back as MidiBuffer events");

    /** Queues a message; false (nothing queued) for a message longer than three bytes.
        Sender side. */
    bool push (const juce::MidiMessage& message);

    /** Moves what waits in the backlog into the queue, as far as it has room. Sender side. */
    void retryBacklog();

    bool hasBacklog() const noexcept { return backlogSize.load (std::memory_order_acquire) > 0; }

    /** Audio thread: whether messages wait for a block. */
    bool hasReady() const noexcept { return fifo.getNumReady() > 0; }

    /** Audio thread: hands up to `maxPerBlock` ready messages to the host's stream at
        sample 0, in the order they were pushed; the rest wait for the next call. Defined
        with the processor's other audio-thread code. */
    void drainInto (HostStream& stream) noexcept;

    static constexpr int capacity = 1024;

    /** Messages one block emits at most; the rest follow in the next blocks. */
    static constexpr int maxPerBlock = 256;

    /** Messages a backlog holds at most; one more is refused and traced. Reached only
        when no block has run for a very long stretch of output changes. */
    static constexpr std::size_t backlogLimit = 1u << 16;

private:
    bool pushToQueue (const ShortMessage& message) noexcept;

    juce::AbstractFifo fifo { capacity };
    std::array<ShortMessage, capacity> slots {};

    BlockWake& wake;
    std::deque<ShortMessage> backlog; // sender side only
    std::atomic<std::size_t> backlogSize { 0 };
};

/**
    The device seam as the processor sees it: the host port first, then the machine's
    devices. Opening the host port gives a port that pushes into the processor's queue.
*/
class DevicesWithHostPort final : public MidiDevices
{
public:
    DevicesWithHostPort (std::shared_ptr<MidiDevices> machineDevices, HostOutputQueue& hostQueue);

    juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override;
    std::unique_ptr<MidiOutputPort> openDevice (const juce::String& identifier) override;

private:
    std::shared_ptr<MidiDevices> machine;
    HostOutputQueue& queue;
};
