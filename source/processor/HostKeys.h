#pragma once

#include "engine/KeyPlayer.h"
#include "processor/LatestValue.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

/**
    The keys the host plays into the track: the key player turns them into chords or keeps
    them in the scale, in the block, at each key's sample position, with the key's
    velocity. What the player does not take passes unchanged, in its place.

    Settings and requests come from any thread through a handover and flags (neither side
    waits), which every block looks at; everything else runs on the audio thread and
    allocates nothing. The host's
    buffer is rebuilt in its own storage: its events are copied into a buffer reserved
    here, the passing ones go back, and the player's notes are added where they belong.
    Notes that do not fit the host's storage wait here, in order, and lead the next block.
*/
class HostKeys
{
public:
    HostKeys();

    //==============================================================================
    // Any thread, one writer at a time.

    /** The settings the next block plays with. */
    void handSettings (const PlaySettings& settings) noexcept;

    /** Every note the keys hold ends in the next block ("All notes off", resources released). */
    void requestEndAll() noexcept;

    //==============================================================================
    // Audio thread.

    /** The scale the parameters hold; a new one is followed by held keys from the next
        process call on (at its sample 0). */
    void followScale (int scaleRoot, int scaleClass) noexcept;

    /** Plays the block's keys into `midi`. `transportStopped`: the host's transport stopped
        since the last block, which ends every note the keys hold. */
    void process (juce::MidiBuffer& midi, bool transportStopped) noexcept;

    /** Ends every note the keys hold, into `midi` at sample 0 (a bypassed block). */
    void endAllInto (juce::MidiBuffer& midi) noexcept;

    /** The chord a key played since the last call, or null. */
    const KeyChord* takeChordPlayed() noexcept;

    /** Blocks since the last call whose MIDI was too large to copy: their keys passed
        unplayed, after every held note ended. Any thread, for the trace. */
    std::uint32_t takeOversizedBlocks() noexcept { return oversizedBlocks.exchange (0, std::memory_order_relaxed); }

    /** Largest MIDI block (bytes of JUCE's event storage) whose keys are played. */
    static constexpr int maxIncomingBytes = 64 * 1024;

    /** Notes of the player that one block keeps for the host, and that wait for the next. */
    static constexpr int maxNotesPerBlock = 4096;

private:
    struct Note
    {
        int samplePosition = 0;
        std::array<std::uint8_t, 3> bytes {};
    };

    /** Collects the player's notes of one block, in the order it played them. */
    class Collector final : public KeySink
    {
    public:
        void noteOn (int samplePosition, int channel, int note, int velocity) override;
        void noteOff (int samplePosition, int channel, int note) override;
        void add (int samplePosition, std::uint8_t status, int note, int velocity) noexcept;

        std::array<Note, maxNotesPerBlock> notes {};
        int count = 0;
    };

    bool hasWork (const juce::MidiBuffer& midi, bool transportStopped) const noexcept;
    void takeRequests (bool transportStopped) noexcept;
    void addNotes (juce::MidiBuffer& midi) noexcept;

    LatestValue<PlaySettings> settingsForBlock;
    std::atomic<bool> settingsPosted { false };
    std::atomic<bool> endAllRequested { false };
    std::atomic<std::uint32_t> oversizedBlocks { 0 };

    // Audio thread.
    KeyPlayer player;
    std::unique_ptr<Collector> collector; // the player's notes of this block
    std::unique_ptr<Collector> waiting; // those that did not fit the last block, at sample 0
    std::unique_ptr<std::array<std::uint8_t, maxIncomingBytes>> incoming;
    int scaleRoot = 0, scaleClass = 1;
    bool scalePending = false;
    std::uint32_t chordSerialTaken = 0;
    KeyChord chordTaken;
};
