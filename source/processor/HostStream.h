#pragma once

#include "engine/StreamLedger.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <memory>

/** Bytes a host's buffer takes without growing its storage (unlimited for a buffer that
    has no storage at all: it grows once, in its first block). Audio thread. */
int roomWithoutAllocating (const juce::MidiBuffer& buffer) noexcept;

/**
    The host's MIDI stream as one block writes it: every event the host handed in that
    passes, and every event the players add, in the order of their samples, through one
    ledger of the notes that sound.

    A block begins by taking the host's events out of its buffer (they stay readable for
    the block's walk) and ends when the next one begins. Events are written in the order
    they are given; a sample earlier than the last one written is moved up to it, so the
    stream never goes back in time. What the host's storage cannot take without growing
    waits, in order, and leads the next block at sample 0; once something waits, every
    later event of the block waits behind it.

    Nothing is lost for lack of room but note-ons, controllers and marker notes, which are
    refused while the waiting room is short: a note-off always finds room, because at most
    one is owed per sounding note. Audio thread only; no allocation after construction.
*/
class HostStream
{
public:
    HostStream();

    /** Largest MIDI block (bytes of JUCE's event storage) that is rebuilt. A larger one
        passes as it is, and what the block adds waits for the next. */
    static constexpr int maxIncomingBytes = 64 * 1024;

    /** Starts a block: takes the host's events out of `hostMidi` and writes what waited
        at sample 0. `holdBack`: everything the players write waits for the next block (the
        host's own events still pass). False when the host's MIDI is too large to rebuild. */
    bool begin (juce::MidiBuffer& hostMidi, int numSamples, bool holdBack = false) noexcept;

    /** Calls `f (sample, bytes, size)` for every event the host handed in, in order. The
        host's events keep the room they came in until they are visited here. */
    template <typename Function>
    void forEachHostEvent (Function&& f)
    {
        for (int offset = 0; offset + headerBytes <= incomingSize;)
        {
            const auto* event = incoming->data() + offset;
            const auto sample = juce::readUnaligned<std::int32_t> (event);
            const auto size = (int) juce::readUnaligned<std::uint16_t> (event + 4);
            offset += headerBytes + size;
            if (offset > incomingSize)
                break;
            hostBytesAhead -= headerBytes + size;
            f (sample, event + headerBytes, size);
        }
        hostBytesAhead = 0;
    }

    /** One of the host's events, written as it came, in the room it came in: it never
        waits behind the players' events. Only from inside forEachHostEvent. */
    void passHost (int sample, const std::uint8_t* bytes, int size) noexcept;

    /** A note through the ledger: the note-on goes out when nothing else sounds it. */
    void noteOn (int sample, int channel, int note, int velocity) noexcept;

    /** A note through the ledger: the note-off goes out when nothing else sounds it. */
    void noteOff (int sample, int channel, int note) noexcept;

    /** A message of a player that is not a note (controller 123, the page's controllers). */
    void message (int sample, const std::uint8_t* bytes, int size) noexcept;

    /** A scale marker note: outside the ledger, since it has no note-off by design. */
    void marker (int sample, int wireChannel, int key) noexcept;

    /** A note-off for every note the ledger counts, which then counts none. */
    void endAll (int sample) noexcept;

    const StreamLedger& ledger() const noexcept { return notes; }

    /** For a host whose buffer grows with what is added to it (JUCE's Standalone player,
        which hands a buffer of whatever size its last block left): the block's events all
        go out in their block, and the buffer grows when it must. Before the first block. */
    void letBufferGrow() noexcept { bufferMayGrow = true; }

    /** Whether events wait for the next block. */
    bool hasWaiting() const noexcept { return waitingSize > 0; }

    /** Events refused since the last call (note-ons, controllers or markers that found
        no room). Audio thread. */
    std::uint32_t takeRefused() noexcept { return std::exchange (refused, 0u); }

private:
    static constexpr int headerBytes = 6; // JUCE's MidiBuffer event: a 4-byte position, a 2-byte size

    // A note-off is owed for each sounding note at most, with controller 123 on each channel.
    static constexpr int owedBytes = (StreamLedger::numChannels * StreamLedger::numNotes + 16) * (headerBytes + 3);
    static constexpr int waitingCapacity = 2 * maxIncomingBytes + owedBytes;

    bool hasRoomFor (int size, bool mayBeRefused) const noexcept;
    int roomNow() const noexcept;
    void append (int sample, const std::uint8_t* bytes, int size) noexcept;
    void write (int sample, const std::uint8_t* bytes, int size) noexcept;
    void writeWaiting() noexcept;

    juce::MidiBuffer* buffer = nullptr;
    int blockLength = 0;
    int capacity = 0; // bytes the host's buffer holds without growing
    int hostBytesAhead = 0; // the host's events not visited yet, whose room is kept for them
    int lastSample = 0;
    bool deferring = false;
    bool bufferMayGrow = false;

    StreamLedger notes;

    std::unique_ptr<std::array<std::uint8_t, maxIncomingBytes>> incoming;
    int incomingSize = 0;

    std::unique_ptr<std::array<std::uint8_t, waitingCapacity>> waiting;
    int waitingSize = 0;

    std::uint32_t refused = 0;
};
