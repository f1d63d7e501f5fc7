#include "processor/PluginProcessor.h"

#include <array>
#include <cstring>

// The MIDI events waiting for the host: the scale marker notes, in pendingHostMidi's
// reserved storage, then what outputs on the host port sent, from hostOutput's lock-free
// queue. Handed over on the audio thread; nothing here allocates or waits beyond
// pendingHostMidiLock, which every holder keeps for a few instructions.

namespace
{
// A MidiBuffer event is stored as a 4-byte sample position, a 2-byte size and its bytes.
constexpr int midiEventHeaderBytes = 6;
constexpr int noteOnBytes = 3;
constexpr int noteOnEventBytes = midiEventHeaderBytes + noteOnBytes;

/** Bytes of the whole events at the front of `events` that fit into `limit` bytes. */
int wholeEventBytesWithin (const juce::uint8* events, int available, int limit) noexcept
{
    int bytes = 0;
    while (bytes + midiEventHeaderBytes <= available)
    {
        const auto eventBytes = midiEventHeaderBytes + (int) juce::readUnaligned<juce::uint16> (events + bytes + 4);
        if (bytes + eventBytes > juce::jmin (available, limit))
            break;
        bytes += eventBytes;
    }
    return bytes;
}

/**
    Removes the first `consumedBytes` of events and keeps the rest in the same storage.
    MidiBuffer::clear (start, length) would shrink the reserved storage (a reallocation on
    the audio thread, and another one when the queue grows again), so the kept events move
    to the front through a stack copy instead. Only blocks that keep events come here.
*/
void dropHandedOverEvents (juce::MidiBuffer& queue, int consumedBytes) noexcept
{
    auto& bytes = queue.data;
    std::array<juce::uint8, (size_t) VeltraneProcessor::pendingHostMidiCapacityBytes> kept;
    const auto copied = wholeEventBytesWithin (bytes.begin() + consumedBytes, bytes.size() - consumedBytes, (int) kept.size());
    std::memcpy (kept.data(), bytes.begin() + consumedBytes, (size_t) copied);
    bytes.clearQuick();
    bytes.addArray (kept.data(), copied);
}
} // namespace

void VeltraneProcessor::queueHostNoteOn (int channel, int key) noexcept
{
    if (pendingHostMidi.data.size() + noteOnEventBytes > pendingHostMidiCapacityBytes)
        return;

    const juce::uint8 bytes[noteOnBytes] = { (juce::uint8) (0x90 | (channel - 1)), (juce::uint8) (key & 0x7f), 127 };
    pendingHostMidi.addEvent (bytes, noteOnBytes, 0);
    hostMidiQueued.store (true, std::memory_order_release);
}

void HostOutputQueue::drainInto (juce::MidiBuffer& buffer, int maxMessages) noexcept
{
    const auto scope = fifo.read (juce::jmin (maxMessages, fifo.getNumReady()));
    scope.forEach ([&] (int index)
                   {
                       const auto& message = slots[(size_t) index];
                       buffer.addEvent (message.bytes.data(), message.size, 0); });
}

void VeltraneProcessor::handOverHostMidi (int numSamples, juce::MidiBuffer& hostMidi) noexcept
{
    handOverMarkerNotes (numSamples, hostMidi);

    // After the markers: a note an output plays for a new scale follows that scale's markers.
    hostOutput.drainInto (hostMidi, maxHostOutputMessagesPerBlock);
}

void VeltraneProcessor::handOverMarkerNotes (int numSamples, juce::MidiBuffer& hostMidi) noexcept
{
    // The flag is set under the lock by every writer; a write that races with this read
    // is seen by the next block.
    if (! hostMidiQueued.load (std::memory_order_acquire))
        return;

    // What lies beyond this block stays for the next one.
    const juce::ScopedLock lock (pendingHostMidiLock);
    int consumedBytes = 0;

    for (const auto metadata : pendingHostMidi)
    {
        if (numSamples >= 0 && metadata.samplePosition >= numSamples)
            break;

        consumedBytes += midiEventHeaderBytes + metadata.numBytes;

        if (metadata.samplePosition >= 0)
            hostMidi.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);
    }

    if (consumedBytes >= pendingHostMidi.data.size())
        pendingHostMidi.clear();
    else if (consumedBytes > 0)
        dropHandedOverEvents (pendingHostMidi, consumedBytes);

    if (pendingHostMidi.isEmpty())
        hostMidiQueued.store (false, std::memory_order_release);
}
