#include "processor/HostKeys.h"

#include "processor/HostMidiOut.h"

#include <cstring>

// The settings handover and the request flags may be used from any thread; everything else
// here is the audio thread's. Nothing in this file allocates after construction, waits or
// makes a system call.

namespace
{
constexpr int eventHeaderBytes = 6; // JUCE's MidiBuffer event: a 4-byte position, a 2-byte size
constexpr int noteEventBytes = eventHeaderBytes + 3;

bool isAllNotesOffOrAllSoundOff (const std::uint8_t* bytes, int size) noexcept
{
    return size == 3 && (bytes[0] & 0xf0) == 0xb0 && (bytes[1] == 123 || bytes[1] == 120);
}
} // namespace

HostKeys::HostKeys() :
    collector (std::make_unique<Collector>()),
    waiting (std::make_unique<Collector>()),
    incoming (std::make_unique<std::array<std::uint8_t, maxIncomingBytes>>())
{
}

void HostKeys::handSettings (const PlaySettings& settings) noexcept
{
    settingsForBlock.publish (settings);
    settingsPosted.store (true, std::memory_order_release);
}

void HostKeys::requestEndAll() noexcept
{
    endAllRequested.store (true, std::memory_order_release);
}

void HostKeys::followScale (int scaleRootIn, int scaleClassIn) noexcept
{
    if (scaleRootIn == scaleRoot && scaleClassIn == scaleClass)
        return;

    scaleRoot = scaleRootIn;
    scaleClass = scaleClassIn;
    scalePending = true;
}

const KeyChord* HostKeys::takeChordPlayed() noexcept
{
    const auto serial = player.getChordSerial();
    if (serial == chordSerialTaken)
        return nullptr;

    chordSerialTaken = serial;
    chordTaken = player.getLastChord();
    return &chordTaken;
}

//==============================================================================
void HostKeys::Collector::noteOn (int samplePosition, int channel, int note, int velocity)
{
    add (samplePosition, (std::uint8_t) (0x90 | (channel & 0x0f)), note, velocity);
}

void HostKeys::Collector::noteOff (int samplePosition, int channel, int note)
{
    add (samplePosition, (std::uint8_t) (0x80 | (channel & 0x0f)), note, 0);
}

void HostKeys::Collector::add (int samplePosition, std::uint8_t status, int note, int velocity) noexcept
{
    if (count >= maxNotesPerBlock)
        return;

    notes[(size_t) count++] = { samplePosition, { status, (std::uint8_t) (note & 0x7f), (std::uint8_t) (velocity & 0x7f) } };
}

//==============================================================================
bool HostKeys::hasWork (const juce::MidiBuffer& midi, bool transportStopped) const noexcept
{
    return waiting->count > 0 || scalePending || transportStopped
           || settingsPosted.load (std::memory_order_acquire) || endAllRequested.load (std::memory_order_acquire)
           || (! midi.isEmpty() && (player.getSettings().mode != KeyMode::off || player.isHoldingKeys()));
}

void HostKeys::takeRequests (bool transportStopped) noexcept
{
    if (settingsPosted.exchange (false, std::memory_order_acq_rel))
        if (const auto* settings = settingsForBlock.takeLatest())
            player.setSettings (*settings, 0, *collector);

    if (std::exchange (scalePending, false))
        player.setMusic (scaleRoot, scaleClass, 0, *collector);

    if (endAllRequested.exchange (false, std::memory_order_acq_rel) || transportStopped)
        player.endAll (0, *collector);
}

void HostKeys::process (juce::MidiBuffer& midi, bool transportStopped) noexcept
{
    if (! hasWork (midi, transportStopped))
        return;

    // What waited leads, then whatever the settings, the scale or a request change.
    std::swap (collector, waiting);
    takeRequests (transportStopped);

    auto& events = midi.data;
    const auto size = events.size();

    if (size > maxIncomingBytes)
    {
        // Too much to rebuild without growing: nothing stays held, and the keys pass.
        oversizedBlocks.fetch_add (1, std::memory_order_relaxed);
        player.endAll (0, *collector);
        addNotes (midi);
        return;
    }

    if (size > 0)
    {
        std::memcpy (incoming->data(), events.begin(), (size_t) size);
        events.clearQuick();
    }

    // The passing events go back first, in their order: they fit the storage they came from.
    for (int offset = 0; offset + eventHeaderBytes <= size;)
    {
        const auto* event = incoming->data() + offset;
        const auto position = juce::readUnaligned<std::int32_t> (event);
        const auto length = (int) juce::readUnaligned<std::uint16_t> (event + 4);
        const auto* bytes = event + eventHeaderBytes;
        offset += eventHeaderBytes + length;
        if (offset > size)
            break;

        if (isAllNotesOffOrAllSoundOff (bytes, length))
            player.endAll (position, *collector);
        else if (length <= 3 && player.handle (bytes, length, position, *collector))
            continue;

        events.addArray (event, eventHeaderBytes + length);
    }

    addNotes (midi);
}

void HostKeys::endAllInto (juce::MidiBuffer& midi) noexcept
{
    std::swap (collector, waiting);
    player.endAll (0, *collector);
    addNotes (midi);
}

void HostKeys::addNotes (juce::MidiBuffer& midi) noexcept
{
    // A note goes where its position puts it, after the host's events at that position;
    // what the storage cannot take waits, in order, for the start of the next block.
    auto room = roomWithoutAllocating (midi);
    waiting->count = 0;

    for (int i = 0; i < collector->count; ++i)
    {
        const auto& note = collector->notes[(size_t) i];
        if (room >= noteEventBytes && waiting->count == 0)
        {
            midi.addEvent (note.bytes.data(), 3, note.samplePosition);
            room -= noteEventBytes;
        }
        else
        {
            waiting->add (0, note.bytes[0], note.bytes[1], note.bytes[2]);
        }
    }

    collector->count = 0;
}
