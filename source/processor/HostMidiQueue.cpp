#include "processor/HostMidiOut.h"

#include <array>
#include <cstring>
#include <limits>

// Audio thread: the marker notes and the host port's queue handed to the host. Nothing
// here allocates or waits beyond the markers' lock, which every holder keeps for a few
// instructions.

namespace
{
constexpr int midiEventHeaderBytes = HostOutputQueue::ShortMessage::headerBytes;
constexpr int noteOnBytes = 3;
constexpr int noteOnEventBytes = midiEventHeaderBytes + noteOnBytes;

// juce::Array keeps its storage's capacity private, and nothing public tells it. An
// explicit instantiation may name a private member (access is not checked there), which
// gives a pointer to the Array's storage object, whose capacity() is public.
using MidiBytes = decltype (juce::MidiBuffer::data);
using MidiByteStorage = juce::ArrayBase<juce::uint8, juce::DummyCriticalSection>;

MidiByteStorage MidiBytes::*midiByteStorage();

template <MidiByteStorage MidiBytes::*member>
struct NameStorageMember
{
    friend MidiByteStorage MidiBytes::*midiByteStorage() { return member; }
};

template struct NameStorageMember<&MidiBytes::values>;

/**
    Bytes the host's buffer takes without growing its storage. A host that reserved none
    at all (JUCE's Standalone player) has every event it adds itself allocate too; there
    the first block grows it once, and later blocks keep within what it grew to.
*/
} // namespace

int roomWithoutAllocating (const juce::MidiBuffer& buffer) noexcept
{
    const auto capacity = (buffer.data.*midiByteStorage()).capacity();
    return capacity == 0 ? std::numeric_limits<int>::max() : capacity - buffer.data.size();
}

namespace
{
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
    std::array<juce::uint8, (size_t) HostMidiOut::capacityBytes> kept;
    const auto copied = wholeEventBytesWithin (bytes.begin() + consumedBytes, bytes.size() - consumedBytes, (int) kept.size());
    std::memcpy (kept.data(), bytes.begin() + consumedBytes, (size_t) copied);
    bytes.clearQuick();
    bytes.addArray (kept.data(), copied);
}
} // namespace

void HostMidiOut::queueNoteOn (int channel, int key) noexcept
{
    if (markers.data.size() + noteOnEventBytes > capacityBytes)
        return;

    const juce::uint8 bytes[noteOnBytes] = { (juce::uint8) (0x90 | (channel - 1)), (juce::uint8) (key & 0x7f), 127 };
    markers.addEvent (bytes, noteOnBytes, 0);
    queued.store (true, std::memory_order_release);
}

void HostMidiOut::queueMarkers (int root, int classKey) noexcept
{
    if (! markersEnabled.load (std::memory_order_relaxed))
        return;

    const juce::ScopedLock held (lock);
    if (root >= 0 && root < 12)
        queueNoteOn (1, root);
    if (classKey >= 0)
        queueNoteOn (2, classKey);
    wake.post();
}

void HostMidiOut::addMarkersAt (int sample, int root, int classKey, juce::MidiBuffer& hostMidi, int& room) noexcept
{
    if (! markersEnabled.load (std::memory_order_relaxed))
        return;

    const auto count = (root >= 0 && root < 12 ? 1 : 0) + (classKey >= 0 ? 1 : 0);
    if (queued.load (std::memory_order_acquire) || count * noteOnEventBytes > room)
    {
        queueMarkers (root, classKey);
        return;
    }

    const auto add = [&] (int channel, int key)
    {
        const juce::uint8 bytes[noteOnBytes] = { (juce::uint8) (0x90 | (channel - 1)), (juce::uint8) (key & 0x7f), 127 };
        hostMidi.addEvent (bytes, noteOnBytes, sample);
        room -= noteOnEventBytes;
    };
    if (root >= 0 && root < 12)
        add (1, root);
    if (classKey >= 0)
        add (2, classKey);
}

void HostOutputQueue::drainInto (juce::MidiBuffer& buffer, int& room) noexcept
{
    const auto ready = juce::jmin (maxPerBlock, fifo.getNumReady());
    if (ready <= 0)
        return;

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToRead (ready, start1, size1, start2, size2);
    const auto slotAt = [&] (int i) -> const ShortMessage&
    { return slots[(size_t) (i < size1 ? start1 + i : start2 + (i - size1))]; };

    // As many as the buffer's storage holds; the rest stay queued, in order, for the next block.
    int count = 0;
    while (count < ready && slotAt (count).eventBytes() <= room)
        room -= slotAt (count++).eventBytes();

    if (count == 0)
        return;

    // After the events the buffer already holds at sample 0.
    auto& bytes = buffer.data;
    int offset = 0;
    while (offset + midiEventHeaderBytes <= bytes.size() && juce::readUnaligned<juce::int32> (bytes.begin() + offset) <= 0)
        offset += midiEventHeaderBytes + (int) juce::readUnaligned<juce::uint16> (bytes.begin() + offset + 4);

    // The slots are MidiBuffer events already: a run of three-byte messages goes in with
    // one copy, a shorter message alone (its slot is padded).
    const auto insertSlots = [&] (int start, int slotCount)
    {
        const auto end = start + slotCount;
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

    insertSlots (start1, juce::jmin (count, size1));
    insertSlots (start2, juce::jmax (0, count - size1));
    fifo.finishedRead (count);
}

void HostMidiOut::handOverMarkers (int numSamples, juce::MidiBuffer& hostMidi, int& room) noexcept
{
    // The flag is set under the lock by every writer; a write that races with this read
    // is seen by the next block.
    if (! queued.load (std::memory_order_acquire))
        return;

    // What lies beyond this block stays for the next one.
    const juce::ScopedLock held (lock);
    int consumedBytes = 0;

    for (const auto metadata : markers)
    {
        const auto eventBytes = midiEventHeaderBytes + metadata.numBytes;
        if (metadata.samplePosition >= numSamples || (metadata.samplePosition >= 0 && eventBytes > room))
            break;

        consumedBytes += eventBytes;

        if (metadata.samplePosition >= 0)
        {
            hostMidi.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);
            room -= eventBytes;
        }
    }

    if (consumedBytes >= markers.data.size())
        markers.clear();
    else if (consumedBytes > 0)
        dropHandedOverEvents (markers, consumedBytes);

    if (markers.isEmpty())
        queued.store (false, std::memory_order_release);
}
