/*
 * Tests KeyPlayer, which reads raw MIDI bytes and turns taken key presses into degree chords on
 * white keys or into scale-snapped notes, sending note-ons and note-offs with sample positions to
 * a KeySink. RecordingSink logs every event and keeps the set of sounding (channel, note) pairs.
 * It fails at once on a note started twice or ended while silent, so every test also checks that
 * the player keeps its notes balanced. Keyboard sets up a player with setMusic then setSettings.
 * Script and run drive exact step-by-step expectations, and the random session compares what
 * sounds with a model built from the held keys.
 */
#include "engine/KeyPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
//==============================================================================
// What the player sends.

struct Sent
{
    bool on;
    int channel, note, velocity; // velocity 0 for a note-off
    // The sample position given to handle, setMusic, setSettings or endAll; it takes part in
    // equality, so timing is checked too.
    int position = 0;

    bool operator== (const Sent& other) const
    {
        return std::tie (on, channel, note, velocity, position) == std::tie (other.on, other.channel, other.note, other.velocity, other.position);
    }
};

// Lets gtest print a Sent in failure messages and in the streamed extras of EXPECT macros.
std::ostream& operator<< (std::ostream& os, const Sent& s)
{
    return os << (s.on ? "on" : "off") << " ch " << s.channel << " note " << s.note << " vel " << s.velocity << " @" << s.position;
}

Sent on (int channel, int note, int velocity = 100, int position = 0) { return { true, channel, note, velocity, position }; }
// Velocity is 0 so this compares equal to what RecordingSink records for noteOff.
Sent off (int channel, int note, int position = 0) { return { false, channel, note, 0, position }; }

// Keeps the given order; vectors of Sent are compared element by element, so the player's output
// order matters as much as its content.
std::vector<Sent> onsOf (int channel, const std::vector<int>& notes, int velocity, int position)
{
    std::vector<Sent> sent;
    for (const auto note : notes)
        sent.push_back (on (channel, note, velocity, position));
    return sent;
}

std::vector<Sent> offsOf (int channel, const std::vector<int>& notes, int position)
{
    std::vector<Sent> sent;
    for (const auto note : notes)
        sent.push_back (off (channel, note, position));
    return sent;
}

using Sounding = std::set<std::pair<int, int>>; // (wire channel, note)

/** Records what the player sends, and fails a test the moment it starts a note that
    sounds or ends one that does not. */
class RecordingSink final : public KeySink
{
public:
    void noteOn (int position, int channel, int note, int velocity) override
    {
        // Channel 0–15 and note 0–127 are wire ranges; velocity must be at least 1, because a
        // velocity-0 note-on would be a release.
        EXPECT_TRUE (channel >= 0 && channel <= 15 && note >= 0 && note <= 127 && velocity >= 1 && velocity <= 127)
            << on (channel, note, velocity, position);
        // insert reports false when the pair already sounds.
        EXPECT_TRUE (sounding.insert ({ channel, note }).second) << "started again: " << on (channel, note, velocity, position);
        sent.push_back (on (channel, note, velocity, position));
    }

    void noteOff (int position, int channel, int note) override
    {
        // erase returns 1 only when the pair was sounding.
        EXPECT_EQ (sounding.erase ({ channel, note }), 1u) << "ended while silent: " << off (channel, note, position);
        sent.push_back (off (channel, note, position));
    }

    // Returns the events since the last take and empties the log; `sounding` is kept, so it still
    // reflects every note the player has left on.
    std::vector<Sent> take() { return std::exchange (sent, {}); }

    std::vector<Sent> sent;
    Sounding sounding;
};

//==============================================================================
PlaySettings chords (ChordSize size = ChordSize::triads)
{
    // Only the mode and size are set; a default PlaySettings takes no key, as OffItTakesNoKey
    // shows.
    PlaySettings s;
    s.mode = KeyMode::chords;
    s.size = size;
    return s;
}

PlaySettings scaleLock (SnapMode snap = SnapMode::nearest)
{
    PlaySettings s;
    s.mode = KeyMode::scale;
    s.snap = snap;
    return s;
}

// Both are 1-based with 0 for any input channel or the key's own output channel. For example,
// outputChannel 10 sends on wire channel 9.
PlaySettings withChannels (PlaySettings s, int inputChannel, int outputChannel)
{
    s.inputChannel = inputChannel;
    s.outputChannel = outputChannel;
    return s;
}

// Inclusive bounds; the player turns an upside-down range the right way up.
PlaySettings withRange (PlaySettings s, int low, int high)
{
    s.low = low;
    s.high = high;
    return s;
}

/** A player in a scale, with its sink. */
struct Keyboard
{
    explicit Keyboard (const PlaySettings& settings, int root = 0, int classIndex = 1)
    {
        // Music is set before settings, both at position 0. With no key held, neither may send
        // anything, which the next line checks.
        player.setMusic (root, classIndex, 0, sink);
        player.setSettings (settings, 0, sink);
        EXPECT_TRUE (sink.take().empty());
    }

    bool send (std::vector<std::uint8_t> bytes, int position = 0)
    {
        // handle returns whether the player took the message itself instead of passing it on.
        return player.handle (bytes.data(), (int) bytes.size(), position, sink);
    }

    bool press (int channel, int note, int velocity = 100, int position = 0)
    {
        // `channel` is the wire channel 0–15, ORed into the note-on status.
        return send ({ (std::uint8_t) (0x90 | channel), (std::uint8_t) note, (std::uint8_t) velocity }, position);
    }

    bool release (int channel, int note, int position = 0)
    {
        // A note-off with release velocity 0x40.
        return send ({ (std::uint8_t) (0x80 | channel), (std::uint8_t) note, 0x40 }, position);
    }

    KeyPlayer player;
    RecordingSink sink;
};

std::vector<int> notesOf (const KeyChord& chord)
{
    return { chord.notes.begin(), chord.notes.begin() + chord.numNotes };
}

// Indexed by pitch class within the octave: the letter index C=0 to B=6 of a white key, or -1 for
// a black key.
constexpr int whiteLetters[] = { 0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6 };

/** White keys from C4 (60) to the key; below C4 negative. */
int whiteStepOf (int key)
{
    // Octave 5 (keys 60–71) counts as 0. For example, key 59 gives (4 - 5) * 7 + 6 = -1 and key 72
    // gives 7. It only holds for keys 0–127, where the division and modulo see no negatives.
    return (key / 12 - 5) * 7 + whiteLetters[key % 12];
}
} // namespace

//==============================================================================
TEST (KeyPlayer, AWhiteKeyPlaysItsDegreeChordAtItsVelocityUntilItsRelease)
{
    struct Case
    {
        const char* what;
        int root, classIndex;
        ChordSize size;
        int key;
        const char* name;
        std::vector<int> notes;
    };

    const auto triads = ChordSize::triads, sevenths = ChordSize::sevenths;
    // The white-key step from C4 picks the degree, wrapping every degreesOf(class) steps into the
    // next octave. Chord notes above 127 are dropped, which is why G9 keeps only 127.
    const std::vector<Case> cases {
        { "C diatonic: C4 plays the first degree", 0, 1, triads, 60, "C", { 60, 64, 67 } },
        { "C diatonic: D4", 0, 1, triads, 62, "Dm", { 62, 65, 69 } },
        { "C diatonic: B4, the last degree", 0, 1, triads, 71, "Bdim", { 71, 74, 77 } },
        { "C diatonic: C5 starts the next octave", 0, 1, triads, 72, "C", { 72, 76, 79 } },
        { "C diatonic: B3 is the last degree an octave down", 0, 1, triads, 59, "Bdim", { 59, 62, 65 } },
        { "C diatonic: C3", 0, 1, triads, 48, "C", { 48, 52, 55 } },
        { "C diatonic: C-1", 0, 1, triads, 0, "C", { 0, 4, 7 } },
        { "C diatonic: G9 keeps what fits", 0, 1, triads, 127, "G", { 127 } },
        { "C diatonic sevenths", 0, 1, sevenths, 60, "Cmaj7", { 60, 64, 67, 71 } },
        { "C diatonic sevenths: B4", 0, 1, sevenths, 71, "Bm7b5", { 71, 74, 77, 81 } },
        { "A harmonic minor: its root in the octave of C4", 9, 3, triads, 60, "Am", { 69, 72, 76 } },
        { "A harmonic minor: E4 is the third degree", 9, 3, triads, 64, "Caug", { 72, 76, 80 } },
        { "A harmonic minor: B4", 9, 3, triads, 71, "G#dim", { 80, 83, 86 } },
        { "A harmonic minor: C5", 9, 3, triads, 72, "Am", { 81, 84, 88 } },
        { "A harmonic minor: B3", 9, 3, triads, 59, "G#dim", { 68, 71, 74 } },
        { "A harmonic minor sevenths: D4", 9, 3, sevenths, 62, "Bm7b5", { 71, 74, 77, 81 } },
        { "Octatonic 1 sevenths: D4 is C#", 0, 4, sevenths, 62, "C#dim7", { 61, 64, 67, 70 } },
        { "Octatonic 1 sevenths: F4 is E, a C#dim7 on E", 0, 4, sevenths, 65, "C#dim7", { 64, 67, 70, 73 } },
        { "Octatonic 1: D5 wraps after eight degrees", 0, 4, sevenths, 74, "C7", { 72, 76, 79, 82 } },
        { "octatonic from F is the page's Octatonic 3, from D", 5, 4, sevenths, 60, "D7", { 62, 66, 69, 72 } },
        { "Whole Tone 1: E4 is a Caug on E", 0, 6, triads, 64, "Caug", { 64, 68, 72 } },
        { "Whole Tone 1: D5 wraps after six degrees", 0, 6, triads, 74, "Caug", { 76, 80, 84 } },
        { "Hexatonic 1 sevenths: no seventh on C", 0, 5, sevenths, 60, "Caug", { 60, 64, 68 } },
        { "Hexatonic 1 sevenths: D4", 0, 5, sevenths, 62, "Dbmaj7", { 61, 65, 68, 72 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Keyboard keyboard (chords (c.size), c.root, c.classIndex);
        // The serial counts chords that keys play; each case's one press must raise it by exactly
        // one.
        const auto serial = keyboard.player.getChordSerial();

        // With outputChannel 0 the chord plays on the key's own wire channel 3, at the press's
        // velocity and position.
        EXPECT_TRUE (keyboard.press (3, c.key, 90, 17));
        EXPECT_EQ (keyboard.sink.take(), onsOf (3, c.notes, 90, 17));
        EXPECT_EQ (keyboard.player.getChordSerial(), serial + 1);
        EXPECT_STREQ (keyboard.player.getLastChord().name.data(), c.name);
        EXPECT_EQ (notesOf (keyboard.player.getLastChord()), c.notes);

        EXPECT_TRUE (keyboard.release (3, c.key, 40));
        // The release ends the same notes in the same order, at the release's position.
        EXPECT_EQ (keyboard.sink.take(), offsOf (3, c.notes, 40));
        EXPECT_FALSE (keyboard.player.isHoldingKeys());
    }
}

TEST (KeyPlayer, InEveryScaleTheBassRisesWithEachWhiteKeyAndBlackKeysAreSilent)
{
    for (int classIndex = 0; classIndex < ScaleModel::numClasses; ++classIndex)
        for (int root = 0; root < ScaleModel::numRoots; ++root)
            for (const auto size : { ChordSize::triads, ChordSize::sevenths })
            {
                SCOPED_TRACE (ScaleModel::makeScaleId (root, classIndex).toStdString() + (size == ChordSize::triads ? " triads" : " sevenths"));
                Keyboard keyboard (chords (size), root, classIndex);
                // Bit mask of the scale's pitch classes, used to check that even a cut-off chord
                // stays in the scale.
                const auto scaleMask = ScaleModel::pitchClassMask (root, classIndex);
                int lastBass = -1, whiteKeys = 0, wholeChords = 0;

                for (int key = 0; key < 128; ++key)
                {
                    SCOPED_TRACE ("key " + std::to_string (key));
                    EXPECT_TRUE (keyboard.press (0, key));
                    const auto sent = keyboard.sink.take();
                    EXPECT_TRUE (keyboard.release (0, key));
                    // The release's events are dropped; pressing and releasing each key in turn
                    // leaves nothing sounding before the next one.
                    keyboard.sink.take();

                    if (whiteLetters[key % 12] < 0)
                    {
                        EXPECT_TRUE (sent.empty());
                        continue;
                    }

                    ++whiteKeys;
                    const auto degrees = DegreeChords::degreesOf (classIndex);
                    // The double modulo keeps the degree non-negative below C4. For example, key
                    // 59 has step -1, and in a 7-degree class ((-1 % 7) + 7) % 7 = 6.
                    const auto degree = ((whiteStepOf (key) % degrees) + degrees) % degrees;
                    const auto chord = DegreeChords::degreeChord (root, classIndex, degree, size);
                    unsigned int pitchClasses = 0;
                    for (const auto& s : sent)
                        pitchClasses |= 1u << (s.note % 12);
                    EXPECT_EQ (pitchClasses & ~scaleMask, 0u);
                    if ((int) sent.size() < chord.numNotes)
                        continue; // cut off at an end of the keyboard

                    ++wholeChords;
                    EXPECT_STREQ (keyboard.player.getLastChord().name.data(), chord.name.data());
                    EXPECT_EQ (pitchClasses, chord.pitchClasses());
                    // The first note-on is taken as the bass, so the player must send the bass
                    // first.
                    const auto bass = sent.front().note;
                    EXPECT_EQ (bass % 12, chord.bass);
                    // Across the whole keyboard the bass of each whole chord must rise strictly,
                    // with no jump back at a degree wrap.
                    EXPECT_GT (bass, lastBass);
                    lastBass = bass;
                    // C4 plays the page's first degree with its bass in C4's own octave, 60–71.
                    if (key == 60)
                    {
                        EXPECT_TRUE (bass >= 60 && bass <= 71) << bass;
                    }
                    // Every note is a note-on within one octave above the bass.
                    for (const auto& s : sent)
                        EXPECT_TRUE (s.on && s.note >= bass && s.note < bass + 12) << s;
                }
                // Keys 0–127 hold ten full octaves of 7 white keys plus C to G of the top octave:
                // 70 + 5 = 75.
                EXPECT_EQ (whiteKeys, 75);
                // A loose floor: only chords cut off near 127 may fall short.
                EXPECT_GE (wholeChords, 50);
            }
}

TEST (KeyPlayer, TheRangeAndTheChannelsDecideWhichKeysItTakes)
{
    struct Case
    {
        const char* what;
        PlaySettings settings;
        // `channel` is a wire channel, while the settings' input and output channels are 1-based,
        // as in the fifth case, where input 16 takes wire 15 and output 1 plays on wire 0.
        int channel, key; // the key's wire channel
        bool taken;
        int playsOn; // wire channel
    };

    // Keys 48 and 72 lie on the bounds, while 47 and 74 fall just outside them.
    const auto ranged = withRange (chords(), 48, 72);
    const std::vector<Case> cases {
        { "any input channel, the key's own output channel", chords(), 5, 60, true, 5 },
        { "its input channel", withChannels (chords(), 3, 0), 2, 60, true, 2 },
        { "another input channel passes", withChannels (chords(), 3, 0), 0, 60, false, 0 },
        { "an output channel", withChannels (chords(), 0, 10), 5, 60, true, 9 },
        { "channel 16 in, channel 1 out", withChannels (chords(), 16, 1), 15, 60, true, 0 },
        { "below the range passes", ranged, 0, 47, false, 0 },
        { "above the range passes", ranged, 0, 74, false, 0 },
        { "the lowest key of the range", ranged, 0, 48, true, 0 },
        { "the highest key of the range", ranged, 0, 72, true, 0 },
        { "a range of one key", withRange (scaleLock(), 61, 61), 0, 61, true, 0 },
        { "a range upside down is turned the right way up", withRange (scaleLock(), 70, 50), 0, 60, true, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Keyboard keyboard (c.settings);

        // The press and its release must both be taken or both pass.
        EXPECT_EQ (keyboard.press (c.channel, c.key, 100, 5), c.taken);
        const auto ons = keyboard.sink.take();
        EXPECT_EQ (keyboard.release (c.channel, c.key, 9), c.taken);
        const auto offs = keyboard.sink.take();

        if (! c.taken)
        {
            EXPECT_TRUE (ons.empty());
            EXPECT_TRUE (offs.empty());
            continue;
        }
        // Each taken case uses a key that sounds, a white key in chords mode or a snapped key in
        // scale lock, so an empty result is a failure.
        ASSERT_FALSE (ons.empty());
        for (const auto& s : ons)
            EXPECT_EQ (s.channel, c.playsOn) << s;
        EXPECT_EQ (offs.size(), ons.size());
        // After the release every note the press started must be ended.
        EXPECT_TRUE (keyboard.sink.sounding.empty());
    }
}

TEST (KeyPlayer, EverythingButItsKeysPassesAndLeavesHeldNotesAlone)
{
    // None of these may be taken: other message types, malformed note-ons, and releases of keys
    // not held on that channel.
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> messages {
        { "a controller", { 0xb0, 7, 100 } },
        { "all notes off (its owner calls endAll)", { 0xb0, 123, 0 } },
        { "pitch bend", { 0xe0, 0, 64 } },
        { "a program change", { 0xc0, 5 } },
        { "channel pressure", { 0xd0, 40 } },
        { "key pressure on a held key", { 0xa0, 60, 30 } },
        { "a clock", { 0xf8 } },
        { "system exclusive", { 0xf0, 0x7e, 0x7f, 0xf7 } },
        { "a note-on cut short", { 0x90, 62 } },
        { "a note-on with a status byte for data", { 0x90, 0x80, 0x40 } },
        { "a note-on with two bytes too many", { 0x90, 62, 100, 0, 0 } },
        { "the release of a key it does not hold", { 0x80, 62, 0 } },
        { "a release by velocity 0 of a key it does not hold", { 0x90, 62, 0 } },
        { "the release of a held key on another channel", { 0x81, 60, 0 } },
    };

    Keyboard keyboard (chords());
    ASSERT_TRUE (keyboard.press (0, 60));
    // A copy of what C4's chord left sounding; nothing passed through may change it.
    const auto held = keyboard.sink.sounding;
    keyboard.sink.take();

    for (const auto& [what, bytes] : messages)
    {
        EXPECT_FALSE (keyboard.send (bytes)) << what;
        EXPECT_TRUE (keyboard.sink.take().empty()) << what;
        EXPECT_EQ (keyboard.sink.sounding, held) << what;
    }
    // Null data with a non-zero length must be rejected, not read.
    EXPECT_FALSE (keyboard.player.handle (nullptr, 3, 0, keyboard.sink));
}

TEST (KeyPlayer, OffItTakesNoKey)
{
    Keyboard keyboard (PlaySettings {});
    for (int key = 0; key < 128; ++key)
    {
        EXPECT_FALSE (keyboard.press (0, key));
        EXPECT_FALSE (keyboard.release (0, key));
    }
    EXPECT_TRUE (keyboard.sink.sent.empty());
}

TEST (KeyPlayer, ANoteOnOfVelocityZeroIsARelease)
{
    for (const auto& settings : { chords(), scaleLock() })
    {
        Keyboard keyboard (settings);
        ASSERT_TRUE (keyboard.press (4, 64, 70, 1));
        const auto ons = keyboard.sink.take();
        ASSERT_FALSE (ons.empty());

        // 0x94 is a note-on on wire channel 4; velocity 0 makes it a release, and it is taken
        // because key 64 is held there.
        EXPECT_TRUE (keyboard.send ({ 0x94, 64, 0 }, 8));
        std::vector<Sent> offs;
        // The ends come in the order of the starts, at the release's position 8.
        for (const auto& s : ons)
            offs.push_back (off (4, s.note, 8));
        EXPECT_EQ (keyboard.sink.take(), offs);
        EXPECT_FALSE (keyboard.player.isHoldingKeys());
    }
}

TEST (KeyPlayer, ScaleLockPlaysEachKeyAsSnapped)
{
    struct Case
    {
        SnapMode snap;
        int key;
        std::vector<int> played;
    };

    // A harmonic minor: A B C D E F G#.
    const std::vector<Case> cases {
        { SnapMode::nearest, 61, { 60 } }, // C# is a tie between C and D: down
        { SnapMode::nearest, 67, { 68 } },
        { SnapMode::up, 61, { 62 } },
        { SnapMode::down, 63, { 62 } },
        { SnapMode::drop, 61, {} }, // taken, and silent
        { SnapMode::drop, 69, { 69 } },
        { SnapMode::up, 127, { 125 } }, // G9: G#9 would be 128
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string ((int) c.snap) + " " + std::to_string (c.key));
        // Scale lock in A harmonic minor (root 9, class 3) on wire channel 2.
        Keyboard keyboard (scaleLock (c.snap), 9, 3);
        // The press is taken even under drop, where the snapped key sends nothing.
        EXPECT_TRUE (keyboard.press (2, c.key, 55, 3));
        EXPECT_EQ (keyboard.sink.take(), onsOf (2, c.played, 55, 3));
        EXPECT_TRUE (keyboard.release (2, c.key, 4));
        EXPECT_EQ (keyboard.sink.take(), offsOf (2, c.played, 4));
    }
}

TEST (KeyPlayer, RetakingAHeldKeyStartsItsNotesAgain)
{
    Keyboard keyboard (chords());
    ASSERT_TRUE (keyboard.press (0, 60, 100, 1));
    keyboard.sink.take();

    // A second press of a held key with no release between: the player ends the old notes and then
    // starts them at the new velocity, so the sink never sees a double start.
    EXPECT_TRUE (keyboard.press (0, 60, 50, 2));
    auto expected = offsOf (0, { 60, 64, 67 }, 2);
    for (const auto& s : onsOf (0, { 60, 64, 67 }, 50, 2))
        expected.push_back (s);
    EXPECT_EQ (keyboard.sink.take(), expected);

    // One release ends the key; the two presses are not counted as two holds.
    EXPECT_TRUE (keyboard.release (0, 60, 3));
    EXPECT_EQ (keyboard.sink.take(), offsOf (0, { 60, 64, 67 }, 3));
}

//==============================================================================
namespace
{
/** One thing done to a player, and exactly what it should send; the script gives every
    step its own sample position. */
struct Step
{
    enum Action
    {
        press,
        release,
        music,
        settings
    };

    Action action;
    int channel = 0, key = 0, velocity = 100;
    int root = 0, classIndex = 1;
    PlaySettings newSettings {};
    std::vector<Sent> sent;
};

// Aggregate initialisation in field order; root and class stay unused for a press.
Step pressing (int channel, int key, int velocity, std::vector<Sent> sent)
{
    return { Step::press, channel, key, velocity, 0, 0, {}, std::move (sent) };
}

// A release carries no velocity; the helper sends 0x40 anyway.
Step releasing (int channel, int key, std::vector<Sent> sent)
{
    return { Step::release, channel, key, 0, 0, 0, {}, std::move (sent) };
}

// Channel, key and velocity are unused for a change of music.
Step scaleTo (int root, int classIndex, std::vector<Sent> sent)
{
    return { Step::music, 0, 0, 0, root, classIndex, {}, std::move (sent) };
}

Step settingsTo (const PlaySettings& settings, std::vector<Sent> sent)
{
    return { Step::settings, 0, 0, 0, 0, 0, settings, std::move (sent) };
}

struct Script
{
    const char* what;
    PlaySettings settings;
    int root, classIndex;
    std::vector<Step> steps; // ending with every key released
};

// Runs a script on a fresh Keyboard and checks each step's exact output. It also checks that the
// script ends with nothing held and nothing sounding.
void run (const Script& script)
{
    SCOPED_TRACE (script.what);
    Keyboard keyboard (script.settings, script.root, script.classIndex);

    for (size_t i = 0; i < script.steps.size(); ++i)
    {
        SCOPED_TRACE ("step " + std::to_string (i + 1));
        const auto& step = script.steps[i];
        // Steps run at positions 10, 20, 30, …; the expected events are written with position 0
        // and get the step's position below.
        const auto position = 10 * ((int) i + 1);
        switch (step.action)
        {
            case Step::press: EXPECT_TRUE (keyboard.press (step.channel, step.key, step.velocity, position)); break;
            case Step::release: EXPECT_TRUE (keyboard.release (step.channel, step.key, position)); break;
            // Changes of music and settings are called directly, as they do not come in as MIDI.
            case Step::music: keyboard.player.setMusic (step.root, step.classIndex, position, keyboard.sink); break;
            case Step::settings: keyboard.player.setSettings (step.newSettings, position, keyboard.sink); break;
        }

        // A copy, so the const script is left as written.
        auto expected = step.sent;
        for (auto& s : expected)
            s.position = position;
        EXPECT_EQ (keyboard.sink.take(), expected);
    }

    EXPECT_FALSE (keyboard.player.isHoldingKeys());
    EXPECT_TRUE (keyboard.sink.sounding.empty());
}
} // namespace

TEST (KeyPlayer, ANoteKeysShareOnAChannelSoundsOnceUntilTheLastOfThemIsReleased)
{
    // Notes are shared per (output wire channel, note). In the first script E4 plays Em (64 67
    // 71), so only 71 starts, at E4's velocity. Releasing C4 then ends only 60, since Em still
    // wants 64 and 67. In the second, C#4 snaps to C, already sounding from C4.
    const std::vector<Script> scripts {
        { "two chords share E and G",
          chords(),
          0,
          1,
          { pressing (0, 60, 100, { on (0, 60), on (0, 64), on (0, 67) }),
            pressing (0, 64, 80, { on (0, 71, 80) }),
            releasing (0, 60, { off (0, 60) }),
            releasing (0, 64, { off (0, 64), off (0, 67), off (0, 71) }) } },
        { "two keys snap to one note",
          scaleLock(),
          9,
          3,
          { pressing (0, 60, 100, { on (0, 60) }),
            pressing (0, 61, 90, {}),
            releasing (0, 60, {}),
            releasing (0, 61, { off (0, 60) }) } },
        { "two input channels play on one output channel",
          withChannels (chords(), 0, 6),
          0,
          1,
          { pressing (0, 60, 100, { on (5, 60), on (5, 64), on (5, 67) }),
            pressing (1, 60, 100, {}),
            releasing (0, 60, {}),
            releasing (1, 60, { off (5, 60), off (5, 64), off (5, 67) }) } },
        { "on their own channels the same notes are apart",
          chords(),
          0,
          1,
          { pressing (0, 60, 100, { on (0, 60), on (0, 64), on (0, 67) }),
            pressing (1, 60, 100, { on (1, 60), on (1, 64), on (1, 67) }),
            releasing (0, 60, { off (0, 60), off (0, 64), off (0, 67) }),
            releasing (1, 60, { off (1, 60), off (1, 64), off (1, 67) }) } },
    };

    for (const auto& script : scripts)
        run (script);
}

TEST (KeyPlayer, HeldKeysMoveToWhatTheyPlayAfterAChange)
{
    // After a change the player ends only notes no held key still wants and starts only new ones.
    // In the first script G major turns C4 into G (67 71 74) and E4 into Bm (71 74 78). So 60 and
    // 64 end, 74 starts at C4's velocity and 78 at E4's, and 67 and 71 sound on. A key the new
    // settings no longer take plays its own note, which never stopped, so only the rest of its
    // chord ends. Root 12 is the same scale as root 0.
    const std::vector<Script> scripts {
        { "a new scale moves both chords; what they share keeps sounding",
          chords(),
          0,
          1,
          { pressing (0, 60, 100, { on (0, 60), on (0, 64), on (0, 67) }),
            pressing (0, 64, 80, { on (0, 71, 80) }),
            scaleTo (7, 1, { off (0, 60), off (0, 64), on (0, 74, 100), on (0, 78, 80) }), // G and Bm
            releasing (0, 60, { off (0, 67) }),
            releasing (0, 64, { off (0, 71), off (0, 74), off (0, 78) }) } },
        { "sevenths add the note the chords do not share yet, once",
          chords(),
          0,
          1,
          { pressing (0, 60, 100, { on (0, 60), on (0, 64), on (0, 67) }),
            pressing (0, 64, 80, { on (0, 71, 80) }),
            settingsTo (chords (ChordSize::sevenths), { on (0, 74, 80) }), // Cmaj7 brings B, which Em has
            settingsTo (chords(), { off (0, 74) }),
            releasing (0, 60, { off (0, 60) }),
            releasing (0, 64, { off (0, 64), off (0, 67), off (0, 71) }) } },
        { "a key the new range leaves out plays its own note until its release",
          chords(),
          0,
          1,
          { pressing (0, 60, 100, { on (0, 60), on (0, 64), on (0, 67) }),
            settingsTo (withRange (chords(), 61, 127), { off (0, 64), off (0, 67) }),
            releasing (0, 60, { off (0, 60) }) } },
        { "switched off, a held key keeps its own note until its release",
          chords(),
          0,
          1,
          { pressing (0, 62, 100, { on (0, 62), on (0, 65), on (0, 69) }),
            settingsTo (PlaySettings {}, { off (0, 65), off (0, 69) }),
            releasing (0, 62, { off (0, 62) }) } },
        { "a new output channel moves the notes",
          chords(),
          0,
          1,
          { pressing (0, 60, 100, { on (0, 60), on (0, 64), on (0, 67) }),
            settingsTo (withChannels (chords(), 0, 3), { off (0, 60), off (0, 64), off (0, 67), on (2, 60), on (2, 64), on (2, 67) }),
            releasing (0, 60, { off (2, 60), off (2, 64), off (2, 67) }) } },
        { "scale lock follows the scale",
          scaleLock(),
          0,
          1,
          { pressing (0, 61, 100, { on (0, 60) }),
            scaleTo (9, 3, {}), // still a tie, still C
            scaleTo (2, 1, { off (0, 60), on (0, 61) }), // C# is in D major
            releasing (0, 61, { off (0, 61) }) } },
        { "a silent black key sounds once scale lock takes it",
          chords(),
          0,
          1,
          { pressing (0, 61, 100, {}),
            settingsTo (scaleLock(), { on (0, 60) }),
            releasing (0, 61, { off (0, 60) }) } },
        { "the same scale or settings again send nothing",
          chords(),
          0,
          1,
          { pressing (0, 60, 100, { on (0, 60), on (0, 64), on (0, 67) }),
            scaleTo (0, 1, {}),
            scaleTo (12, 1, {}),
            settingsTo (chords(), {}),
            releasing (0, 60, { off (0, 60), off (0, 64), off (0, 67) }) } },
    };

    for (const auto& script : scripts)
        run (script);
}

TEST (KeyPlayer, EndAllEndsEveryHeldNoteOnceAndForgetsTheKeys)
{
    Keyboard keyboard (chords());
    // With nothing held, endAll sends nothing.
    keyboard.player.endAll (1, keyboard.sink);
    EXPECT_TRUE (keyboard.sink.take().empty());

    ASSERT_TRUE (keyboard.press (0, 60));
    ASSERT_TRUE (keyboard.press (0, 64));
    ASSERT_TRUE (keyboard.press (3, 60));
    ASSERT_TRUE (keyboard.press (0, 61)); // silent
    // The range 0–63 leaves E4 out, so it keeps just its own note 64 while its chord's other notes
    // end; C4 on two channels and the silent C#4 stay taken.
    keyboard.player.setSettings (withRange (chords(), 0, 63), 2, keyboard.sink); // 64 now plays itself
    const auto wasSounding = keyboard.sink.sounding;
    keyboard.sink.take();

    // Everything is ended at position 50, including notes that several keys share; the sink's
    // erase check fails on any note ended twice.
    keyboard.player.endAll (50, keyboard.sink);

    Sounding ended;
    for (const auto& s : keyboard.sink.take())
    {
        EXPECT_FALSE (s.on) << s;
        EXPECT_EQ (s.position, 50) << s;
        ended.insert ({ s.channel, s.note });
    }
    EXPECT_EQ (ended, wasSounding);
    EXPECT_TRUE (keyboard.sink.sounding.empty());
    EXPECT_FALSE (keyboard.player.isHoldingKeys());

    // Their releases now pass, and the keys play again.
    for (const auto& [channel, key] : { std::pair { 0, 60 }, { 0, 64 }, { 3, 60 }, { 0, 61 } })
        EXPECT_FALSE (keyboard.release (channel, key));
    // The keys were forgotten, so their releases passed through and nothing was sent.
    EXPECT_TRUE (keyboard.sink.take().empty());
    EXPECT_TRUE (keyboard.press (0, 62));
    // A fresh press still plays a whole chord: D4 gives Dm, three notes.
    EXPECT_EQ (keyboard.sink.take().size(), 3u);
}

TEST (KeyPlayer, ItReportsTheLastChordAKeyPlayed)
{
    Keyboard keyboard (chords());
    const auto serial = keyboard.player.getChordSerial();
    const auto last = [&keyboard]
    { return keyboard.player.getLastChord(); };

    ASSERT_TRUE (keyboard.press (0, 60));
    EXPECT_EQ (keyboard.player.getChordSerial(), serial + 1);
    EXPECT_STREQ (last().name.data(), "C");
    EXPECT_EQ (last().root, 0);
    // Bits 0, 4 and 7: C, E and G.
    EXPECT_EQ (last().pitchClasses, 0x091);
    EXPECT_EQ (notesOf (last()), (std::vector<int> { 60, 64, 67 }));

    // Each key chord counts, the same one again too; silence, releases and scale lock do not.
    ASSERT_TRUE (keyboard.press (0, 60));
    // Pressing the held C4 again counts as a new chord even though it is the same.
    EXPECT_EQ (keyboard.player.getChordSerial(), serial + 2);
    ASSERT_TRUE (keyboard.press (0, 61));
    ASSERT_TRUE (keyboard.release (0, 61));
    ASSERT_TRUE (keyboard.release (0, 60));
    // The silent C#4 in chords mode and both releases left the serial alone.
    EXPECT_EQ (keyboard.player.getChordSerial(), serial + 2);
    EXPECT_STREQ (last().name.data(), "C");

    // A released key's chord stays what it played, whatever the scale does after.
    keyboard.player.setMusic (2, 1, 0, keyboard.sink);
    keyboard.player.setSettings (chords (ChordSize::sevenths), 0, keyboard.sink);
    // With no key held, later changes of scale or size leave the last chord and the serial as they
    // were.
    EXPECT_STREQ (last().name.data(), "C");
    EXPECT_EQ (notesOf (last()), (std::vector<int> { 60, 64, 67 }));
    keyboard.player.setMusic (0, 1, 0, keyboard.sink);
    keyboard.player.setSettings (chords(), 0, keyboard.sink);
    EXPECT_EQ (keyboard.player.getChordSerial(), serial + 2);

    // The key that played last follows the scale while it is held.
    ASSERT_TRUE (keyboard.press (0, 60));
    ASSERT_TRUE (keyboard.press (0, 62));
    EXPECT_STREQ (last().name.data(), "Dm");
    keyboard.player.setMusic (0, 0, 0, keyboard.sink); // C acoustic: D major on D
    // The two presses bring the serial to +4. The change to C acoustic turns held D4's Dm into D
    // and counts once more, giving +5.
    EXPECT_EQ (keyboard.player.getChordSerial(), serial + 5);
    EXPECT_STREQ (last().name.data(), "D");
    // Bits 2, 6 and 9: D, F# and A.
    EXPECT_EQ (last().pitchClasses, 0x244);
    EXPECT_EQ (notesOf (last()), (std::vector<int> { 62, 66, 69 }));
    // A new output channel moves the notes but not the chord, so nothing counts.
    keyboard.player.setSettings (withChannels (chords(), 0, 2), 0, keyboard.sink); // the same chord elsewhere
    EXPECT_EQ (keyboard.player.getChordSerial(), serial + 5);

    ASSERT_TRUE (keyboard.release (0, 62));
    keyboard.player.setMusic (0, 1, 0, keyboard.sink);
    EXPECT_EQ (keyboard.player.getChordSerial(), serial + 5);
    // D4 is released, so the change back to the diatonic class leaves its D in place.
    EXPECT_STREQ (last().name.data(), "D");

    keyboard.player.setSettings (scaleLock(), 0, keyboard.sink);
    ASSERT_TRUE (keyboard.press (0, 64));
    // Scale-lock presses are not chords and do not count.
    EXPECT_EQ (keyboard.player.getChordSerial(), serial + 5);

    // A diminished seventh named from another of its notes keeps the page's root.
    Keyboard octatonic (chords (ChordSize::sevenths), 0, 4);
    ASSERT_TRUE (octatonic.press (0, 65));
    // F4 in Octatonic 1 sevenths plays E G Bb C#. The name and root come from C#, and the pitch
    // classes 0x492 are bits 1, 4, 7 and 10.
    const auto& dim7 = octatonic.player.getLastChord();
    EXPECT_STREQ (dim7.name.data(), "C#dim7");
    EXPECT_EQ (dim7.root, 1);
    EXPECT_EQ (dim7.pitchClasses, 0x492);
    EXPECT_EQ (notesOf (dim7), (std::vector<int> { 64, 67, 70, 73 }));
}

TEST (KeyPlayer, ThroughARandomSessionWhatSoundsIsWhatTheHeldKeysWant)
{
    // A fixed seed, so every run and every failure repeats the same session.
    juce::Random random (20240611);
    PlaySettings settings = chords();
    int root = 0, classIndex = 1;
    Keyboard keyboard (settings, root, classIndex);
    // One map entry per held key on a wire channel, keyed channel * 128 + key, as channels 0–2 and
    // keys 40–89 keep it below 3 * 128.
    std::map<int, int> held; // channel * 128 + key -> velocity

    const auto takes = [&] (int channel, int key)
    {
        // Mirrors the player's rule: not off, input channel 0 or the key's 1-based channel, and
        // low ≤ key ≤ high. The random settings below never make the range upside down, so no swap
        // is needed here.
        return settings.mode != KeyMode::off && (settings.inputChannel == 0 || settings.inputChannel == channel + 1)
               && key >= settings.low && key <= settings.high;
    };

    const auto wanted = [&] (int channel, int key)
    {
        Sounding notes;
        // A key the player does not take, whether never taken or dropped by a change, wants just
        // its own note on its own channel.
        if (! takes (channel, key))
            return Sounding { { channel, key } };

        const auto out = settings.outputChannel == 0 ? channel : settings.outputChannel - 1;
        if (settings.mode == KeyMode::scale)
        {
            // A negative snap means the key is dropped and sounds nothing.
            if (const auto note = ScaleSnap::snap (key, ScaleModel::pitchClassMask (root, classIndex), settings.snap); note >= 0)
                notes.insert ({ out, note });
            return notes;
        }
        if (whiteLetters[key % 12] < 0)
            return notes;

        const auto degrees = DegreeChords::degreesOf (classIndex);
        const auto step = whiteStepOf (key);
        const auto degree = ((step % degrees) + degrees) % degrees;
        const auto first = DegreeChords::firstPitchClassOf (root, classIndex);
        const auto chord = DegreeChords::degreeChord (root, classIndex, degree, settings.size);
        // Places the chord's bass at or above the page's first note in C4's octave, then moves it
        // by whole cycles of degrees. For example, in A harmonic minor E4 has step 2 and degree 2,
        // the first note is 9 and the bass is C. That gives 60 + 9 + (0 - 9 + 12) % 12 = 72, plus
        // 12 * 0, the Caug at 72. step - degree is always a multiple of degrees, so the division
        // is exact for negative steps too.
        const auto bass = 60 + first + (chord.bass - first + 12) % 12 + 12 * ((step - degree) / degrees);
        for (int i = 0; i < chord.numNotes; ++i)
            if (bass + chord.intervals[(size_t) i] <= 127)
                notes.insert ({ out, bass + chord.intervals[(size_t) i] });
        return notes;
    };

    for (int step = 0; step < 4000; ++step)
    {
        SCOPED_TRACE ("step " + std::to_string (step));
        // Roughly 45% presses, 40% releases, 8% changes of music, 6% changes of settings and 1%
        // endAll.
        const auto action = random.nextInt (100);
        if (action < 45)
        {
            const auto channel = random.nextInt (3), key = 40 + random.nextInt (50), velocity = 1 + random.nextInt (127);
            EXPECT_EQ (keyboard.press (channel, key, velocity), takes (channel, key));
            // An untaken press of a held key removes it from the model, so the player must
            // likewise stop sounding it.
            if (takes (channel, key))
                held[channel * 128 + key] = velocity;
            else
                held.erase (channel * 128 + key);
        }
        else if (action < 85)
        {
            // A random key, or four times in five a held one when there is one, so that releases
            // mostly hit.
            auto k = random.nextInt (3) * 128 + 40 + random.nextInt (50);
            if (! held.empty() && random.nextInt (5) > 0)
                k = std::next (held.begin(), random.nextInt ((int) held.size()))->first;
            // A release must be taken exactly when the key was held.
            const auto isHeld = held.erase (k) > 0;
            // Half the releases are note-offs and half are note-ons of velocity 0.
            if (random.nextBool())
                EXPECT_EQ (keyboard.release (k / 128, k % 128), isHeld);
            else
                EXPECT_EQ (keyboard.send ({ (std::uint8_t) (0x90 | (k / 128)), (std::uint8_t) (k % 128), 0 }), isHeld);
        }
        else if (action < 93)
        {
            root = random.nextInt (12);
            classIndex = random.nextInt (ScaleModel::numClasses);
            keyboard.player.setMusic (root, classIndex, 0, keyboard.sink);
        }
        else if (action < 99)
        {
            settings.mode = (KeyMode) random.nextInt (3);
            settings.inputChannel = random.nextInt (4);
            settings.outputChannel = random.nextInt (4);
            settings.low = random.nextInt (60);
            // high runs from low to 127, so the range is never upside down.
            settings.high = settings.low + random.nextInt (128 - settings.low);
            settings.size = (ChordSize) random.nextInt (2);
            settings.snap = (SnapMode) random.nextInt (4);
            keyboard.player.setSettings (settings, 0, keyboard.sink);
            // getSettings must give back exactly what was set.
            ASSERT_TRUE (keyboard.player.getSettings() == settings);
        }
        else
        {
            keyboard.player.endAll (0, keyboard.sink);
            held.clear();
        }

        // The union of what every held key wants; notes shared by several keys fold into one, as
        // the player sounds them once.
        Sounding expected;
        for (const auto& entry : held)
            for (const auto& note : wanted (entry.first / 128, entry.first % 128))
                expected.insert (note);
        // ASSERT stops at the first divergence, so later steps do not pile up follow-on failures.
        ASSERT_EQ (keyboard.sink.sounding, expected);
        keyboard.sink.take();
    }

    for (const auto& entry : held)
        EXPECT_TRUE (keyboard.release (entry.first / 128, entry.first % 128));
    EXPECT_TRUE (keyboard.sink.sounding.empty());
    EXPECT_FALSE (keyboard.player.isHoldingKeys());
}
