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

void HostOutputQueue::drainInto (juce::MidiBuffer& buffer) noexcept
{
    const auto ready = juce::jmin (maxPerBlock, fifo.getNumReady());
    if (ready <= 0)
        return;

    // The events are laid out on the stack and inserted in one go, after the events the
    // buffer already holds at sample 0: adding them one by one would scan the buffer and
    // move its tail once per event. Three data bytes are copied whatever the size (a
    // fixed-size copy needs no call); a shorter message's spare bytes are overwritten by the
    // next event or lie beyond `used`.
    std::array<juce::uint8, (size_t) maxPerBlock * (midiEventHeaderBytes + 3)> events;
    int used = 0;
    fifo.read (ready).forEach ([&] (int index)
                               {
                                   const auto& message = slots[(size_t) index];
                                   auto* event = events.data() + used;
                                   juce::writeUnaligned<juce::int32> (event, 0);
                                   juce::writeUnaligned<juce::uint16> (event + 4, message.size);
                                   std::memcpy (event + midiEventHeaderBytes, message.bytes.data(), 3);
                                   used += midiEventHeaderBytes + message.size; });

    auto& bytes = buffer.data;
    int offset = 0;
    while (offset + midiEventHeaderBytes <= bytes.size() && juce::readUnaligned<juce::int32> (bytes.begin() + offset) <= 0)
        offset += midiEventHeaderBytes + (int) juce::readUnaligned<juce::uint16> (bytes.begin() + offset + 4);

    bytes.insertArray (offset, events.data(), used);
}

void VeltraneProcessor::handOverHostMidi (int numSamples, juce::MidiBuffer& hostMidi) noexcept
{
    handOverMarkerNotes (numSamples, hostMidi);

    // After the markers: a note an output plays for a new scale follows that scale's markers.
    hostOutput.drainInto (hostMidi);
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
