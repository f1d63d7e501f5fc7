#include "processor/PluginProcessor.h"

#include <array>
#include <cstring>

// The MIDI events waiting for the host: the scale marker notes, in pendingHostMidi's
// reserved storage, then what outputs on the host port sent, from hostOutput's lock-free
// queue. Handed over on the audio thread; nothing here allocates or waits beyond
// pendingHostMidiLock, which every holder keeps for a few instructions.

namespace
{
constexpr int midiEventHeaderBytes = HostOutputQueue::ShortMessage::headerBytes;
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

    // After the events the buffer already holds at sample 0.
    auto& bytes = buffer.data;
    int offset = 0;
    while (offset + midiEventHeaderBytes <= bytes.size() && juce::readUnaligned<juce::int32> (bytes.begin() + offset) <= 0)
        offset += midiEventHeaderBytes + (int) juce::readUnaligned<juce::uint16> (bytes.begin() + offset + 4);

    // The slots are MidiBuffer events already: a run of three-byte messages goes in with
    // one copy, a shorter message alone (its slot is padded).
    const auto insertSlots = [&] (int start, int count)
    {
        const auto end = start + count;
        for (auto index = start; index < end;)
        {
            auto runEnd = index;
            while (runEnd < end && slots[(size_t) runEnd].size() == 3)
                ++runEnd;

            const auto runBytes = runEnd > index ? (runEnd - index) * (int) sizeof (ShortMessage)
                                                 : slots[(size_t) index].eventBytes();
            bytes.insertArray (offset, slots[(size_t) index].event.data(), runBytes);
            offset += runBytes;
            index = juce::jmax (runEnd, index + 1);
        }
    };

    const auto scope = fifo.read (ready);
    insertSlots (scope.startIndex1, scope.blockSize1);
    insertSlots (scope.startIndex2, scope.blockSize2);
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
