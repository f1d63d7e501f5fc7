/*
 * Turns incoming note messages into the scale's degree chords or snapped notes, passing out only
 * through the sink. A 128-entry plan, rebuilt by rebuildPlan whenever the scale or settings
 * change, says what each taken note plays. press and release copy a plan entry into the key's
 * record, set or clear its held bit and count each output note per channel, so a shared note
 * starts once and ends with its last key. After a rebuild, moveHeldKeys brings held keys to the
 * new plan. The last chord is recorded as a plan index and read from the plan only when asked for
 * or before the plan changes.
 */
#include "engine/KeyPlayer.h"

#include <juce_core/juce_core.h>

#include <cstring>

namespace
{
// Key 60 is step 0 of the white-key walk, and chord basses start in its octave, 60..71.
constexpr int middleC = 60;

/** The letter (0 = C ... 6 = B) of each white key's pitch class; -1 for the black keys. */
constexpr std::int8_t whiteLetters[] = { 0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6 };

// The % operator truncates toward zero, so the modulus is added back: (-1, 12) gives ((-1 % 12) +
// 12) % 12 = 11.
constexpr int positiveModulo (int n, int m) noexcept
{
    return ((n % m) + m) % m;
}

// Rounds toward minus infinity: (-1, 7) takes modulo 6, then (-1 - 6) / 7 = -1, where plain
// division would give 0.
constexpr int floorDivision (int n, int m) noexcept
{
    return (n - positiveModulo (n, m)) / m;
}

// Channel 0 stays meaning any or own; a range given upside down, 100..20, becomes 20..100; enum
// values cast from integers outside the enum fall back to a default.
PlaySettings clamped (PlaySettings s) noexcept
{
    s.inputChannel = juce::jlimit (0, 16, s.inputChannel);
    s.outputChannel = juce::jlimit (0, 16, s.outputChannel);
    const auto low = juce::jlimit (0, 127, s.low);
    const auto high = juce::jlimit (0, 127, s.high);
    s.low = juce::jmin (low, high);
    s.high = juce::jmax (low, high);
    if (s.mode != KeyMode::off && s.mode != KeyMode::chords && s.mode != KeyMode::scale)
        s.mode = KeyMode::off;
    if (s.size != ChordSize::triads && s.size != ChordSize::sevenths)
        s.size = ChordSize::triads;
    if (s.snap != SnapMode::nearest && s.snap != SnapMode::up && s.snap != SnapMode::down && s.snap != SnapMode::drop)
        s.snap = SnapMode::nearest;
    return s;
}

// Keys and sounding notes are both indexed channel * 128 + note.
constexpr int indexOf (int channel, int note) noexcept
{
    return channel * KeyPlayer::numNotes + note;
}

constexpr int channelOf (int index) noexcept
{
    // Indices are never negative, so unsigned division is only a cheap split: index 300 is channel
    // 2, note 44.
    return (int) ((unsigned int) index / KeyPlayer::numNotes);
}

constexpr int noteOf (int index) noexcept
{
    return (int) ((unsigned int) index % KeyPlayer::numNotes);
}
} // namespace

// markers and followTransport count too, so changing only them still reaches rebuildPlan and
// moveHeldKeys, which then find every key unchanged.
bool PlaySettings::operator== (const PlaySettings& other) const noexcept
{
    return mode == other.mode && inputChannel == other.inputChannel && outputChannel == other.outputChannel
           && low == other.low && high == other.high && size == other.size && snap == other.snap
           && markers == other.markers && followTransport == other.followTransport;
}

bool KeyPlayer::KeyNotes::contains (int channelToFind, int note) const noexcept
{
    if (channelToFind != channel)
        return false;
    for (int i = 0; i < count; ++i)
        if (notes[(size_t) i] == note)
            return true;
    return false;
}

// Velocity is left out, so a key whose notes and channel are unchanged counts as unchanged.
bool KeyPlayer::KeyNotes::operator== (const KeyNotes& other) const noexcept
{
    if (count != other.count || channel != other.channel)
        return false;
    for (int i = 0; i < count; ++i)
        if (notes[(size_t) i] != other.notes[(size_t) i])
            return false;
    return true;
}

template <typename Function>
void KeyPlayer::forEachHeldKey (Function&& f) const
{
    // Each step clears the lowest set bit, so keys are visited in ascending order.
    for (int word = 0; word < (int) held.size(); ++word)
        for (auto bits = held[(size_t) word]; bits != 0; bits &= bits - 1)
            f (word * 64 + __builtin_ctzll (bits));
}

//==============================================================================
KeyPlayer::KeyPlayer() noexcept
{
    // The plan must exist before the first handle, even in off mode, where every entry is empty.
    rebuildPlan();
}

void KeyPlayer::setMusic (int newRoot, int classIndex, int samplePosition, KeySink& sink) noexcept
{
    // A root of -1 becomes 11; an unchanged scale returns early and sends nothing.
    newRoot = positiveModulo (newRoot, 12);
    classIndex = juce::jlimit (0, ScaleModel::lastClass, classIndex);
    if (newRoot == scaleRoot && classIndex == scaleClass)
        return;

    scaleRoot = newRoot;
    scaleClass = classIndex;
    // The plan is rebuilt first because moveHeldKeys reads it through wantedBy.
    rebuildPlan();
    moveHeldKeys (samplePosition, sink);
}

void KeyPlayer::setSettings (const PlaySettings& newSettings, int samplePosition, KeySink& sink) noexcept
{
    const auto next = clamped (newSettings);
    if (next == settings)
        return;

    settings = next;
    rebuildPlan();
    moveHeldKeys (samplePosition, sink);
}

bool KeyPlayer::handle (const std::uint8_t* bytes, int size, int samplePosition, KeySink& sink) noexcept
{
    // Only complete three-byte messages are read; any other size passes.
    if (bytes == nullptr || size != 3)
        return false;

    const auto type = bytes[0] & 0xf0;
    // Only note-on and note-off with both data bytes below 128 are read.
    if ((type != 0x80 && type != 0x90) || ((bytes[1] | bytes[2]) & 0x80) != 0)
        return false;

    const auto channel = bytes[0] & 0x0f;
    const auto note = (int) bytes[1];
    const auto velocity = (int) bytes[2];
    const auto key = indexOf (channel, note);

    // A release of a key the player does not hold passes, so a key pressed before the player took
    // it still ends downstream.
    if (type == 0x80 || velocity == 0)
    {
        if (! isHeld (key))
            return false;
        release (key, samplePosition, sink);
        return true;
    }

    if (! takes (channel, note))
    {
        // The key was taken under earlier settings: its notes end, and the new press passes.
        if (isHeld (key))
            release (key, samplePosition, sink);
        return false;
    }

    press (key, velocity, samplePosition, sink);
    return true;
}

bool KeyPlayer::wouldPlayChord (const std::uint8_t* bytes, int size) const noexcept
{
    // Repeats handle's note-on tests without changing state; only chord-mode plan entries have a
    // degree.
    if (bytes == nullptr || size != 3 || (bytes[0] & 0xf0) != 0x90 || bytes[2] == 0 || ((bytes[1] | bytes[2]) & 0x80) != 0)
        return false;

    return settings.mode == KeyMode::chords && takes (bytes[0] & 0x0f, bytes[1]) && plan[(size_t) bytes[1]].degree >= 0;
}

void KeyPlayer::endAll (int samplePosition, KeySink& sink) noexcept
{
    // Each sounding note ends once, whatever its count, and the counts are zeroed.
    for (int i = 0; i < (int) sounding.size(); ++i)
    {
        if (sounding[(size_t) i] == 0)
            continue;
        sounding[(size_t) i] = 0;
        sink.noteOff (samplePosition, channelOf (i), noteOf (i));
    }

    // lastChord and the serial are kept, so getLastChord still answers after everything ends.
    forEachHeldKey ([this] (int key)
                    { keys[(size_t) key] = {}; });
    held = {};
    lastChordKey = -1;
}

bool KeyPlayer::isHoldingKeys() const noexcept
{
    for (const auto word : held)
        if (word != 0)
            return true;
    return false;
}

//==============================================================================
bool KeyPlayer::takes (int channel, int note) const noexcept
{
    // inputChannel counts 1..16 while the wire channel counts 0..15.
    return settings.mode != KeyMode::off
           && (settings.inputChannel == 0 || settings.inputChannel == channel + 1)
           && note >= settings.low && note <= settings.high;
}

// A held key the settings no longer take wants its own note on its input channel, the way it would
// have passed.
KeyPlayer::KeyNotes KeyPlayer::wantedBy (int key, int velocity) const noexcept
{
    const auto channel = channelOf (key);
    const auto note = noteOf (key);

    KeyNotes wanted;
    wanted.velocity = (std::uint8_t) velocity;
    if (! takes (channel, note))
    {
        wanted.channel = (std::uint8_t) channel;
        wanted.count = 1;
        wanted.notes[0] = (std::uint8_t) note;
        return wanted;
    }

    const auto& planned = plan[(size_t) note];
    wanted.channel = (std::uint8_t) (settings.outputChannel == 0 ? channel : settings.outputChannel - 1);
    wanted.count = planned.count;
    wanted.notes = planned.notes;
    return wanted;
}

void KeyPlayer::rebuildPlan() noexcept
{
    // The last chord is copied out now, because chordOfPlan reads the plan and degreeChords that
    // are about to change.
    if (lastChordNote >= 0)
    {
        lastChord = chordOfPlan (lastChordNote);
        lastChordNote = -1;
    }

    for (int d = 0; d < DegreeChords::maxDegrees; ++d)
    {
        degreeChords[(size_t) d] = DegreeChords::degreeChord (scaleRoot, scaleClass, d, settings.size);
        degreePitchClasses[(size_t) d] = degreeChords[(size_t) d].pitchClasses();
    }

    const auto numDegrees = DegreeChords::degreesOf (scaleClass);
    const auto first = DegreeChords::firstPitchClassOf (scaleRoot, scaleClass);
    const auto scaleMask = ScaleModel::pitchClassMask (scaleRoot, scaleClass);

    for (int note = 0; note < numNotes; ++note)
    {
        Planned planned;
        // Notes outside 0..127 are dropped; a chord brings at most four notes, the size of the
        // array.
        const auto add = [&planned] (int n)
        {
            if (n >= 0 && n < numNotes)
                planned.notes[(size_t) planned.count++] = (std::uint8_t) n;
        };

        if (settings.mode == KeyMode::chords)
        {
            const auto letter = whiteLetters[note % 12];
            if (letter >= 0 && numDegrees > 0)
            {
                // Note 62 (D4) has letter 1 and octave 5 - 5 = 0, so step 1 is degree 1. Note 59
                // (B3) gives (4 - 5) * 7 + 6 = -1: degree 6 of a seven-degree scale, and
                // floorDivision puts it an octave down.
                const auto step = (note / 12 - middleC / 12) * 7 + letter;
                const auto degree = positiveModulo (step, numDegrees);
                const auto& chord = degreeChords[(size_t) degree];
                // The degree's note is placed 0..11 semitones above the first note: with first
                // note 2 and chord bass 0, the bass is 60 + 2 + 10 = 72.
                const auto bass = middleC + first + positiveModulo (chord.bass - first, 12) + 12 * floorDivision (step, numDegrees);

                planned.degree = (std::int8_t) degree;
                for (int i = 0; i < chord.numNotes; ++i)
                    add (bass + chord.intervals[(size_t) i]);
            }
        }
        else if (settings.mode == KeyMode::scale)
        {
            // A snap result outside 0..127 leaves the key sounding nothing.
            add (ScaleSnap::snap (note, scaleMask, settings.snap));
        }

        plan[(size_t) note] = planned;
    }
}

inline void KeyPlayer::press (int key, int velocity, int samplePosition, KeySink& sink) noexcept
{
    // Pressing a held key again ends its old notes first, so its counts stay balanced.
    if (isHeld (key))
        release (key, samplePosition, sink);

    // Kept in locals: the sink might be anything, so fields would be read again after each call.
    const auto planned = plan[(size_t) noteOf (key)];
    const auto channel = settings.outputChannel == 0 ? channelOf (key) : settings.outputChannel - 1;

    auto& notes = keys[(size_t) key];
    notes.notes = planned.notes;
    notes.count = planned.count;
    notes.channel = (std::uint8_t) channel;
    notes.velocity = (std::uint8_t) velocity;
    held[(size_t) key >> 6] |= std::uint64_t { 1 } << (key & 63);

    for (int i = 0; i < planned.count; ++i)
    {
        const auto note = planned.notes[(size_t) i];
        // A note-on goes out only when a count goes from 0 to 1.
        if (sounding[(size_t) indexOf (channel, note)]++ == 0)
            sink.noteOn (samplePosition, channel, note, velocity);
    }

    // Only the note and key are kept here; the chord is built lazily. The serial moves on every
    // chord press, even for the same chord.
    if (settings.mode == KeyMode::chords && planned.count > 0)
    {
        lastChordNote = noteOf (key);
        lastChordKey = key;
        ++chordSerial;
    }
}

inline void KeyPlayer::release (int key, int samplePosition, KeySink& sink) noexcept
{
    // The stored record, not the current plan, says what ends, so notes started under older
    // settings end correctly.
    const auto notes = keys[(size_t) key];
    keys[(size_t) key] = {};
    held[(size_t) key >> 6] &= ~(std::uint64_t { 1 } << (key & 63));
    if (key == lastChordKey)
        lastChordKey = -1;

    for (int i = 0; i < notes.count; ++i)
    {
        const auto note = notes.notes[(size_t) i];
        auto& count = sounding[(size_t) indexOf (notes.channel, note)];
        // The count > 0 test stops the count from wrapping below zero.
        if (count > 0 && --count == 0)
            sink.noteOff (samplePosition, notes.channel, note);
    }
}

void KeyPlayer::moveHeldKeys (int samplePosition, KeySink& sink) noexcept
{
    // Counts go up before they go down, so a note one key gives up and another takes keeps
    // sounding; then offs, then each new note once.
    forEachHeldKey ([this] (int key)
                    {
        const auto& before = keys[(size_t) key];
        const auto now = wantedBy (key, before.velocity);
        // Unchanged keys are skipped; the second pass gets the same answer from wantedBy, because
        // nothing changes between passes.
        if (now == before)
            return;
        for (int i = 0; i < now.count; ++i)
        {
            const auto index = indexOf (now.channel, now.notes[(size_t) i]);
            // Only notes going from 0 to 1 are marked to start; pass three sends them.
            if (! before.contains (now.channel, now.notes[(size_t) i]) && sounding[(size_t) index]++ == 0)
                starting[(size_t) index >> 6] |= std::uint64_t { 1 } << (index & 63);
        } });

    forEachHeldKey ([this, samplePosition, &sink] (int key)
                    {
        auto& before = keys[(size_t) key];
        const auto now = wantedBy (key, before.velocity);
        if (now == before)
            return;
        for (int i = 0; i < before.count; ++i)
        {
            const auto note = before.notes[(size_t) i];
            auto& count = sounding[(size_t) indexOf (before.channel, note)];
            if (! now.contains (before.channel, note) && count > 0 && --count == 0)
                sink.noteOff (samplePosition, before.channel, note);
        }
        // The record becomes the new notes only after its old notes have been counted down.
        before = now; });

    forEachHeldKey ([this, samplePosition, &sink] (int key)
                    {
        const auto& notes = keys[(size_t) key];
        for (int i = 0; i < notes.count; ++i)
        {
            const auto index = indexOf (notes.channel, notes.notes[(size_t) i]);
            auto& word = starting[(size_t) index >> 6];
            const auto bit = std::uint64_t { 1 } << (index & 63);
            if ((word & bit) != 0)
            {
                // Clearing the bit starts a note shared by two keys once, with the velocity of the
                // lower key, and leaves starting empty for the next call.
                word &= ~bit;
                sink.noteOn (samplePosition, notes.channel, notes.notes[(size_t) i], notes.velocity);
            }
        } });

    // Runs after the moves, when the plan and lastChord from rebuildPlan are both in place.
    followLastChord();
}

void KeyPlayer::followLastChord() noexcept
{
    if (lastChordKey < 0)
        return;

    const auto note = noteOf (lastChordKey);
    // A chord is followed only while its key is still held and still plays a chord under the new
    // plan.
    if (! takes (channelOf (lastChordKey), note) || plan[(size_t) note].degree < 0 || plan[(size_t) note].count == 0)
        return;

    const auto now = chordOfPlan (note);
    // Only a chord that differs in name or sounding notes moves the serial.
    if (std::strcmp (now.name.data(), lastChord.name.data()) != 0 || now.notes != lastChord.notes || now.numNotes != lastChord.numNotes)
    {
        lastChord = now;
        ++chordSerial;
    }
}

KeyChord KeyPlayer::getLastChord() const noexcept
{
    return lastChordNote >= 0 ? chordOfPlan (lastChordNote) : lastChord;
}

// Callers pass only a note whose plan has a degree: chord-mode presses with notes, and notes
// followLastChord has checked.
KeyChord KeyPlayer::chordOfPlan (int note) const noexcept
{
    const auto& planned = plan[(size_t) note];
    const auto& chord = degreeChords[(size_t) planned.degree];

    KeyChord result;
    result.name = chord.name;
    result.root = chord.root;
    // The pitch classes are the whole degree chord's, while numNotes and notes are what sounds
    // after out-of-range notes are dropped.
    result.pitchClasses = degreePitchClasses[(size_t) planned.degree];
    result.numNotes = planned.count;
    for (int i = 0; i < planned.count; ++i)
        result.notes[(size_t) i] = planned.notes[(size_t) i];
    return result;
}
