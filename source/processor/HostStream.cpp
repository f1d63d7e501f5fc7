#include "processor/HostStream.h"

#include <cstring>
#include <limits>

// Audio thread only: nothing in this file allocates after construction, waits or makes a
// system call.

namespace
{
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
} // namespace

int roomWithoutAllocating (const juce::MidiBuffer& buffer) noexcept
{
    // A host that reserved no storage at all (JUCE's Standalone player) has every event it
    // adds itself allocate too; there the first block grows it once.
    const auto capacity = (buffer.data.*midiByteStorage()).capacity();
    return capacity == 0 ? std::numeric_limits<int>::max() : capacity - buffer.data.size();
}

HostStream::HostStream() :
    incoming (std::make_unique<std::array<std::uint8_t, maxIncomingBytes>>()),
    waiting (std::make_unique<std::array<std::uint8_t, waitingCapacity>>())
{
}

bool HostStream::begin (juce::MidiBuffer& hostMidi, int numSamples, bool holdBack) noexcept
{
    buffer = &hostMidi;
    blockLength = juce::jmax (1, numSamples);
    lastSample = 0;
    incomingSize = 0;
    hostBytesAhead = 0;

    auto& events = hostMidi.data;
    if (events.size() > maxIncomingBytes)
    {
        // Too much to rebuild without growing: the host's events stay as they are, and
        // everything the block adds waits behind what already waits.
        capacity = 0;
        deferring = true;
        return false;
    }

    incomingSize = events.size();
    if (incomingSize > 0)
        std::memcpy (incoming->data(), events.begin(), (size_t) incomingSize);
    events.clearQuick();

    // What the storage holds once its events are out; a buffer with no storage at all
    // (JUCE's Standalone player) grows once, in the first block that hands it anything.
    const auto free = roomWithoutAllocating (hostMidi);
    capacity = bufferMayGrow || free == std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() / 2 : free;
    hostBytesAhead = incomingSize;
    deferring = holdBack;
    if (! holdBack)
        writeWaiting();
    return true;
}

int HostStream::roomNow() const noexcept
{
    return capacity - buffer->data.size() - hostBytesAhead;
}

void HostStream::writeWaiting() noexcept
{
    if (waitingSize == 0)
        return;

    auto room = roomNow();
    int taken = 0;
    while (taken + headerBytes <= waitingSize)
    {
        const auto eventBytes = headerBytes + (int) juce::readUnaligned<std::uint16_t> (waiting->data() + taken + 4);
        if (eventBytes > room)
            break;
        taken += eventBytes;
        room -= eventBytes;
    }

    // Every waiting event sits at sample 0, so the run goes in with one copy.
    if (taken > 0)
        buffer->data.addArray (waiting->data(), taken);

    waitingSize -= taken;
    if (waitingSize > 0)
    {
        std::memmove (waiting->data(), waiting->data() + taken, (size_t) waitingSize);
        deferring = true;
    }
}

bool HostStream::hasRoomFor (int size, bool mayBeRefused) const noexcept
{
    const auto eventBytes = headerBytes + size;
    if (! deferring && buffer != nullptr && eventBytes <= roomNow())
        return true;

    const auto reserve = mayBeRefused ? owedBytes : 0;
    return waitingSize + eventBytes + reserve <= waitingCapacity;
}

void HostStream::append (int sample, const std::uint8_t* bytes, int size) noexcept
{
    lastSample = juce::jlimit (lastSample, blockLength - 1, sample);
    std::array<std::uint8_t, headerBytes> header {};
    juce::writeUnaligned<std::int32_t> (header.data(), lastSample);
    juce::writeUnaligned<std::uint16_t> (header.data() + 4, (std::uint16_t) size);
    buffer->data.addArray (header.data(), headerBytes);
    buffer->data.addArray (bytes, size);
}

void HostStream::write (int sample, const std::uint8_t* bytes, int size) noexcept
{
    if (buffer == nullptr || size <= 0 || size > 0xffff)
        return;

    const auto eventBytes = headerBytes + size;
    if (! deferring && eventBytes <= roomNow())
    {
        append (sample, bytes, size);
        return;
    }

    if (waitingSize + eventBytes > waitingCapacity)
    {
        ++refused;
        return;
    }

    deferring = true;
    auto* event = waiting->data() + waitingSize;
    juce::writeUnaligned<std::int32_t> (event, 0);
    juce::writeUnaligned<std::uint16_t> (event + 4, (std::uint16_t) size);
    std::memcpy (event + headerBytes, bytes, (size_t) size);
    waitingSize += eventBytes;
}

void HostStream::passHost (int sample, const std::uint8_t* bytes, int size) noexcept
{
    if (buffer != nullptr && size > 0)
        append (sample, bytes, size);
}

void HostStream::noteOn (int sample, int channel, int note, int velocity) noexcept
{
    if (! hasRoomFor (3, true))
    {
        ++refused;
        return;
    }

    if (notes.strike (channel, note))
    {
        const std::uint8_t bytes[] { (std::uint8_t) (0x90 | (channel & 0x0f)), (std::uint8_t) (note & 0x7f),
                                     (std::uint8_t) juce::jlimit (1, 127, velocity) };
        write (sample, bytes, 3);
    }
}

void HostStream::noteOff (int sample, int channel, int note) noexcept
{
    if (notes.release (channel, note))
    {
        const std::uint8_t bytes[] { (std::uint8_t) (0x80 | (channel & 0x0f)), (std::uint8_t) (note & 0x7f), 0 };
        write (sample, bytes, 3);
    }
}

void HostStream::message (int sample, const std::uint8_t* bytes, int size) noexcept
{
    if (! hasRoomFor (size, true))
    {
        ++refused;
        return;
    }

    write (sample, bytes, size);
}

void HostStream::marker (int sample, int wireChannel, int key) noexcept
{
    const std::uint8_t bytes[] { (std::uint8_t) (0x90 | (wireChannel & 0x0f)), (std::uint8_t) (key & 0x7f), 127 };
    message (sample, bytes, 3);
}

void HostStream::endAll (int sample) noexcept
{
    notes.releaseAll ([this, sample] (int channel, int note)
                      {
        const std::uint8_t bytes[] { (std::uint8_t) (0x80 | channel), (std::uint8_t) note, 0 };
        write (sample, bytes, 3); });
}
