#pragma once

#include "engine/DegreeChords.h"
#include "engine/ScaleSnap.h"

#include <array>
#include <cstdint>

// Plays incoming MIDI keys as the current scale's degree chords, or snapped into the
// scale. A KeyPlayer owns every key it has taken until that key's release, the notes each
// of them sounds and a count per sounding note and channel; it reaches the output only
// through the sink it is handed. After construction it allocates nothing, takes no lock
// and makes no system call: the audio thread owns it and calls everything, one call at a
// time. About 22 kB: keep it in its owner, not on a small stack.
//
// Chords: key 60 (C4) plays the chord on the scale's first degree; each white key above or
// below steps one degree up or down, into the next octave after the scale's last degree.
// Black keys sound nothing. A chord's lowest note is its degree's note (DegreeChord::bass)
// with the other notes stacked above it, within the octave. The first degree's bass is the
// scale's first note in the octave of C4 (60..71, where the page voices its chords);
// another degree's bass lies as many semitones above it as the degree's note lies above
// the first note, plus 12 for each time round the scale, so the bass rises with every
// white key. Notes that would leave 0..127 are left out.
//
// Scale: each key plays the note ScaleSnap gives it, or nothing.
//
// The key's own note-on and note-off never pass on while the player holds the key; its notes
// end at the key's release. A note two held keys share on one channel starts once and ends
// with the last of them.

/** What the player does with keys. */
enum class KeyMode : std::uint8_t
{
    off,
    chords,
    scale
};

struct PlaySettings
{
    KeyMode mode = KeyMode::off;
    int inputChannel = 0; // 0: any, or 1..16
    int outputChannel = 0; // 0: the key's own channel, or 1..16
    int low = 0; // keys outside low..high pass unchanged
    int high = 127;
    ChordSize size = ChordSize::triads;
    SnapMode snap = SnapMode::nearest;
    bool markers = true; // carried along for the owner; the player does not read it
    bool followTransport = false; // the tablature's steps follow the host's transport; not read by the player

    bool operator== (const PlaySettings& other) const noexcept;
    bool operator!= (const PlaySettings& other) const noexcept { return ! (*this == other); }
};

/** Where the player's notes go. Channels are wire channels, 0..15. */
class KeySink
{
public:
    virtual ~KeySink() = default;
    virtual void noteOn (int samplePosition, int channel, int note, int velocity) = 0;
    virtual void noteOff (int samplePosition, int channel, int note) = 0;
};

/** The chord a key played last, for its owner to make the current chord. */
struct KeyChord
{
    std::array<char, DegreeChord::maxNameBytes + 1> name {}; // as the page names it
    int root = 0; // the pitch class the page names it from
    std::uint16_t pitchClasses = 0; // bit i: pitch class i
    int numNotes = 0;
    std::array<int, DegreeChord::maxNotes> notes {}; // as they sound, ascending
};

class KeyPlayer
{
public:
    static constexpr int numChannels = 16;
    static constexpr int numNotes = 128;

    /** C diatonic and the default settings (off). */
    KeyPlayer() noexcept;

    /** A new scale. Held keys move to what they play in it: notes they no longer want end
        and new ones start, at `samplePosition`. */
    void setMusic (int scaleRoot, int classIndex, int samplePosition, KeySink& sink) noexcept;

    /** New settings, out-of-range values clamped and a range upside down turned the right
        way up. Held keys move as for a new scale; a held key the new settings no longer
        take plays its own note, as it would if it passed, until its release. */
    void setSettings (const PlaySettings& newSettings, int samplePosition, KeySink& sink) noexcept;

    /** One incoming message of 1 to 3 bytes. True when the player took it (its own notes,
        if any, went to the sink); false when it passes unchanged: anything but a note, a
        note on another channel or outside the range, every note-on while off, and the
        release of a key the player does not hold. A note-on of velocity 0 is a release. */
    bool handle (const std::uint8_t* bytes, int size, int samplePosition, KeySink& sink) noexcept;

    /** Whether `handle` would play a chord for this message now: a note-on the settings
        take, in chords mode, on a key with a degree. */
    bool wouldPlayChord (const std::uint8_t* bytes, int size) const noexcept;

    /** Ends every note the held keys sound and forgets the keys: their releases will pass. */
    void endAll (int samplePosition, KeySink& sink) noexcept;

    const PlaySettings& getSettings() const noexcept { return settings; }
    bool isHoldingKeys() const noexcept;

    /** Counts the chords keys have played: it moves when a key plays a chord, and when a
        new scale or size changes the chord of the key that played last while it is held. */
    std::uint32_t getChordSerial() const noexcept { return chordSerial; }

    /** The chord the serial last counted; no name and no notes before the first. */
    KeyChord getLastChord() const noexcept;

private:
    static constexpr int numKeys = numChannels * numNotes; // input channel * 128 + note

    // Both records are one aligned 8-byte word, so that they copy as one.

    /** The notes a key sounds: up to four on one wire channel. */
    struct alignas (8) KeyNotes
    {
        std::array<std::uint8_t, DegreeChord::maxNotes> notes {};
        std::uint8_t count = 0;
        std::uint8_t channel = 0;
        std::uint8_t velocity = 0;

        bool contains (int channelToFind, int note) const noexcept;
        bool operator== (const KeyNotes& other) const noexcept;
    };

    /** What a taken key plays with the current scale and settings, whatever its channel. */
    struct alignas (8) Planned
    {
        std::array<std::uint8_t, DegreeChord::maxNotes> notes {};
        std::uint8_t count = 0;
        std::int8_t degree = -1; // the degree chord it plays; -1: none
    };

    bool takes (int channel, int note) const noexcept;
    KeyNotes wantedBy (int key, int velocity) const noexcept;
    void rebuildPlan() noexcept;
    void press (int key, int velocity, int samplePosition, KeySink& sink) noexcept; // a key the settings take
    void release (int key, int samplePosition, KeySink& sink) noexcept;
    void moveHeldKeys (int samplePosition, KeySink& sink) noexcept;
    KeyChord chordOfPlan (int note) const noexcept; // a white key's, in chords mode
    void followLastChord() noexcept;
    bool isHeld (int key) const noexcept { return ((held[(size_t) key >> 6] >> (key & 63)) & 1u) != 0; }

    template <typename Function>
    void forEachHeldKey (Function&& f) const;

    PlaySettings settings;
    int scaleRoot = 0;
    int scaleClass = 1;
    std::array<DegreeChord, DegreeChords::maxDegrees> degreeChords {};
    std::array<std::uint16_t, DegreeChords::maxDegrees> degreePitchClasses {};
    std::array<Planned, numNotes> plan {};

    std::array<KeyNotes, numKeys> keys {};
    static_assert (sizeof (KeyNotes) == 8 && sizeof (Planned) == 8);
    std::array<std::uint64_t, numKeys / 64> held {};
    std::array<std::uint16_t, numChannels * numNotes> sounding {}; // keys holding each channel * 128 + note
    std::array<std::uint64_t, numChannels * numNotes / 64> starting {}; // scratch of moveHeldKeys

    // A key's press only notes which plan holds the last chord; the chord is read from the
    // plan when asked for, or before the plan changes.
    KeyChord lastChord;
    int lastChordNote = -1; // the plan of the last chord, while the plan stays; -1: lastChord
    int lastChordKey = -1; // the key that played it, while held
    std::uint32_t chordSerial = 0;
};
