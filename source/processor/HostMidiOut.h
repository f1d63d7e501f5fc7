#pragma once

#include "processor/BlockWake.h"
#include "processor/HostOutputQueue.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

/** Bytes a host's buffer takes without growing its storage (unlimited for a buffer that
    has no storage at all: it grows once, in its first block). Audio thread. */
int roomWithoutAllocating (const juce::MidiBuffer& buffer) noexcept;

/**
    What waits for the host's MIDI stream besides the host player's notes: the scale
    marker notes, in storage reserved up front, and what other threads send to the host
    port (the page's own MIDI), in a lock-free queue.
*/
class HostMidiOut
{
public:
    explicit HostMidiOut (BlockWake& wakeToPost);

    /** Queues the two marker notes of a scale change for the next block: the root on
        channel 1 when it is 0..11, and the class's key on channel 2 when it has one
        (negative: none).
        Any thread; allocates nothing; dropped beyond the reserved storage. */
    void queueMarkers (int root, int classKey) noexcept;

    /** Whether scale changes send their markers at all (the keyboard's "markers" setting).
        Any thread. */
    void setMarkersEnabled (bool enabled) noexcept { markersEnabled.store (enabled, std::memory_order_relaxed); }

    /** Audio thread: the two marker notes of a scale the block itself makes current, at
        `sample` when the markers wait for no earlier ones and `room` allows, else queued
        behind them for the next block. */
    void addMarkersAt (int sample, int root, int classKey, juce::MidiBuffer& hostMidi, int& room) noexcept;

    /** Audio thread: hands the markers over, as far as `room` bytes go. */
    void handOverMarkers (int numSamples, juce::MidiBuffer& hostMidi, int& room) noexcept;

    /** The queue that the host port's sends go to. */
    HostOutputQueue& sendQueue() noexcept { return queue; }

    /** Audio thread: whether markers are still waiting. */
    bool hasWaitingMarkers() const noexcept { return queued.load (std::memory_order_acquire); }

    /** A copy of the markers still waiting. Not for the audio thread. */
    juce::MidiBuffer waitingMarkers() const;

    /** Capacity reserved for the markers; adds beyond it are dropped. */
    static constexpr int capacityBytes = 8192;

private:
    void queueNoteOn (int channel, int key) noexcept;

    juce::MidiBuffer markers; // [lock], storage reserved up front
    mutable juce::CriticalSection lock; // held for a few instructions by every holder

    // Set with every marker queued, so that an idle block skips the lock.
    std::atomic<bool> queued { false };
    std::atomic<bool> markersEnabled { true };

    BlockWake& wake;
    HostOutputQueue queue;
};
