/*
 * Checks ProgressionMidi::build, which renders a Progression at a host tempo into a one-track
 * juce::MidiFile at 480 ticks per quarter note, and toBytes, which serialises that file. Most
 * tests parse the bytes back through readBack and compare tempo, markers, notes and end of track.
 * Each playable step gets a marker named after its chord and its notes for its beats, on the
 * channel of the first output that plays the chord. Silent steps only move time on.
 */
#include "engine/ProgressionMidi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <tuple>
#include <vector>

namespace
{
/** One note as a reader of the file sees it: ticks, key, JUCE channel (1..16), velocity. */
struct FileNote
{
    int start = 0;
    // readBack sets this to -1 when no note-off is paired with the note-on.
    int end = 0;
    int note = 0;
    int channel = 0;
    int velocity = 0;

    // Compares all five fields so that EXPECT_EQ can match whole note lists; operator<< below
    // prints them when a test fails.
    bool operator== (const FileNote& o) const { return std::tie (start, end, note, channel, velocity) == std::tie (o.start, o.end, o.note, o.channel, o.velocity); }
};

std::ostream& operator<< (std::ostream& out, const FileNote& n)
{
    return out << n.note << "@" << n.start << "-" << n.end << " ch" << n.channel << " v" << n.velocity;
}

struct FileContents
{
    int ticksPerQuarterNote = 0;
    int numTracks = 0;
    std::vector<int> tempos; // microseconds per quarter note
    std::vector<std::pair<int, juce::String>> markers;
    std::vector<FileNote> notes;
    int endOfTrack = -1;
};

/** The file as juce::MidiFile reads it back from its bytes. */
FileContents readBack (const juce::MemoryBlock& bytes)
{
    juce::MemoryInputStream in (bytes, false);
    juce::MidiFile file;
    FileContents contents;
    // An unreadable file leaves every field at its default, so the comparisons fail instead of
    // reading a missing track.
    if (! file.readFrom (in))
        return contents;

    contents.ticksPerQuarterNote = file.getTimeFormat();
    contents.numTracks = file.getNumTracks();
    juce::MidiMessageSequence track (*file.getTrack (0));
    // Links each note-on to its note-off, so noteOffObject gives the note's end tick.
    track.updateMatchedPairs();

    for (int i = 0; i < track.getNumEvents(); ++i)
    {
        const auto* event = track.getEventPointer (i);
        const auto& m = event->message;
        const auto tick = (int) m.getTimeStamp();
        // Tempo comes back as seconds per quarter note. Scaling by a million and rounding gives
        // whole microseconds to compare exactly, and meta type 6 is the standard marker event.
        if (m.isTempoMetaEvent())
            contents.tempos.push_back ((int) std::lround (m.getTempoSecondsPerQuarterNote() * 1.0e6));
        else if (m.isTextMetaEvent() && m.getMetaEventType() == 6)
            contents.markers.emplace_back (tick, m.getTextFromTextMetaEvent());
        else if (m.isEndOfTrackMetaEvent())
            contents.endOfTrack = tick;
        else if (m.isNoteOn())
            contents.notes.push_back ({ tick, event->noteOffObject != nullptr ? (int) event->noteOffObject->message.getTimeStamp() : -1,
                                        m.getNoteNumber(), m.getChannel(), m.getVelocity() });
    }
    return contents;
}

ProgressionStep step (const char* chord, int root, int scaleClass, int beats)
{
    ProgressionStep s;
    s.beats = beats;
    s.scaleRoot = root;
    s.scaleClass = scaleClass;
    // playable is whatever chordOfScale returns, and a refused name fails the test with that name.
    s.playable = DegreeChords::chordOfScale (chord, root, scaleClass, s.chord);
    EXPECT_TRUE (s.playable) << chord;
    return s;
}

// Only the beats are set; playable and chord keep their defaults, which these tests use as a
// silent step.
ProgressionStep silentStep (int beats)
{
    ProgressionStep s;
    s.beats = beats;
    return s;
}

Progression progressionOf (std::initializer_list<ProgressionStep> steps)
{
    Progression p;
    for (const auto& s : steps)
        p.add (s);
    return p;
}

MidiOutputConfig output (const char* type, int channel, int octave)
{
    // Aggregate order is type, port, channel, octave. The channel is the 0-based configured one,
    // which the file shows plus one.
    return { type, "port-a", channel, octave };
}

std::vector<FileNote> chordNotes (int start, int end, std::initializer_list<int> keys, int channel)
{
    std::vector<FileNote> notes;
    for (const auto key : keys)
        notes.push_back ({ start, end, key, channel, 100 });
    return notes;
}

template <typename... Lists>
std::vector<FileNote> joined (Lists... lists)
{
    std::vector<FileNote> all;
    (all.insert (all.end(), lists.begin(), lists.end()), ...);
    return all;
}

constexpr int diatonic = 1;
} // namespace

TEST (ProgressionMidi, WithoutAChordOutputEachStepSoundsItsVoicingFromMiddleCForItsBeats)
{
    // C for 4 beats, 2 silent beats, Am for 3, G7 for 1, at 90 bpm.
    const auto progression = progressionOf ({ step ("C", 0, diatonic, 4), silentStep (2), step ("Am", 0, diatonic, 3),
                                              step ("G7", 0, diatonic, 1) });
    const auto file = readBack (ProgressionMidi::toBytes (ProgressionMidi::build (progression, 90.0, {})));

    EXPECT_EQ (file.ticksPerQuarterNote, 480);
    EXPECT_EQ (file.numTracks, 1);
    // At 90 bpm a quarter note lasts 60,000,000 / 90 = 666,666.7 microseconds, which rounds to
    // 666667.
    EXPECT_EQ (file.tempos, std::vector<int> { 666667 });
    // The silent step adds 960 ticks but no marker, so Am starts at (4 + 2) × 480 = 2880 and G7 at
    // 2880 + 3 × 480 = 4320.
    EXPECT_EQ (file.markers, (std::vector<std::pair<int, juce::String>> { { 0, "C" }, { 2880, "Am" }, { 4320, "G7" } }));
    EXPECT_EQ (file.notes, joined (chordNotes (0, 1920, { 60, 64, 67 }, 1), chordNotes (2880, 4320, { 69, 72, 76 }, 1),
                                   chordNotes (4320, 4800, { 67, 71, 74, 77 }, 1)));
    EXPECT_EQ (file.endOfTrack, 4800);
}

TEST (ProgressionMidi, TheFirstOutputThatPlaysTheChordVoicesItOnItsChannel)
{
    struct Case
    {
        const char* what;
        juce::Array<MidiOutputConfig> outputs;
        std::vector<int> keys;
        int channel; // JUCE's, 1..16
    };
    // The octave acts per type. Chord pitch classes place Am's 9, 0, 4 at 48 plus the class and
    // sort them into 48, 52, 57. Voicing adds the octave to 69, 72, 76: -12 gives 57, 60, 64, and
    // 55 gives 124, 127 and drops 131. Chord root gives 36 + 9 = 45.
    const std::vector<Case> cases {
        { "chord pitch classes after a scale output", { output (OutputTypes::scaleRoot, 2, 48), output (OutputTypes::chordPitchClasses, 5, 48) }, { 48, 52, 57 }, 6 },
        { "chord voicing an octave down", { output (OutputTypes::chordVoicing, 3, -12), output (OutputTypes::chordRoot, 9, 0) }, { 57, 60, 64 }, 4 },
        { "chord root", { output (OutputTypes::chordRoot, 0, 36) }, { 45 }, 1 },
        { "an unknown type and the host's scale are passed over", { output ("not_a_type", 7, 0), output (OutputTypes::hostScale, 8, 0), output (OutputTypes::chordVoicing, 15, 0) }, { 69, 72, 76 }, 16 },
        { "only scale outputs: the voicing from middle C on channel 1", { output (OutputTypes::scalePitchClasses, 4, 60) }, { 69, 72, 76 }, 1 },
        { "notes beyond 127 are left out", { output (OutputTypes::chordVoicing, 2, 55) }, { 124, 127 }, 3 },
    };

    // Two beats at 120 bpm span 960 ticks, which is the end of every expected note.
    const auto progression = progressionOf ({ step ("Am", 0, diatonic, 2) });
    for (const auto& c : cases)
    {
        const auto file = readBack (ProgressionMidi::toBytes (ProgressionMidi::build (progression, 120.0, c.outputs)));
        std::vector<FileNote> expected;
        for (const auto key : c.keys)
            expected.push_back ({ 0, 960, key, c.channel, 100 });
        EXPECT_EQ (file.notes, expected) << c.what;
        EXPECT_EQ (file.markers, (std::vector<std::pair<int, juce::String>> { { 0, "Am" } })) << c.what;
    }
}

TEST (ProgressionMidi, ANoteTwoStepsShareEndsBeforeItStartsAgain)
{
    // C (60 64 67) then Em (64 67 71): at tick 1920, 64 and 67 end and start again.
    const auto file = ProgressionMidi::build (progressionOf ({ step ("C", 0, diatonic, 4), step ("Em", 0, diatonic, 4) }), 120.0, {});
    const auto& track = *file.getTrack (0);

    bool onSeenAtBoundary = false;
    for (int i = 0; i < track.getNumEvents(); ++i)
    {
        const auto& m = track.getEventPointer (i)->message;
        if ((int) m.getTimeStamp() != 1920)
            continue;
        if (m.isNoteOn())
            onSeenAtBoundary = true;
        // Once a note-on has appeared at tick 1920, no note-off may follow it there. A reader that
        // paired a later off with the fresh on would cut the restarted 64 or 67 to nothing.
        EXPECT_FALSE (m.isNoteOff() && onSeenAtBoundary) << "a note-off after a note-on at the boundary";
    }
    // Confirms the boundary was reached, so the check above does not pass with nothing to check.
    EXPECT_TRUE (onSeenAtBoundary);

    const auto back = readBack (ProgressionMidi::toBytes (file));
    EXPECT_EQ (back.notes, joined (chordNotes (0, 1920, { 60, 64, 67 }, 1), chordNotes (1920, 3840, { 64, 67, 71 }, 1)));
}

TEST (ProgressionMidi, TheTempoIsTheHostsOr120AndFitsTheMetaEvent)
{
    // Microseconds are 60,000,000 / bpm rounded, so 137.5 gives 436363.6 and then 436364. Zero,
    // negative, NaN and infinite tempos fall back to 120 bpm, and 1 bpm clamps to the largest
    // 24-bit value.
    const std::vector<std::pair<double, int>> cases {
        { 120.0, 500000 },
        { 60.0, 1000000 },
        { 137.5, 436364 },
        { 0.0, 500000 },
        { -40.0, 500000 },
        { std::numeric_limits<double>::quiet_NaN(), 500000 },
        { std::numeric_limits<double>::infinity(), 500000 },
        { 1.0, 0xffffff }, // 60 s per quarter note does not fit 24 bits
    };
    const auto progression = progressionOf ({ step ("C", 0, diatonic, 1) });
    for (const auto& [bpm, microseconds] : cases)
        EXPECT_EQ (readBack (ProgressionMidi::toBytes (ProgressionMidi::build (progression, bpm, {}))).tempos, std::vector<int> { microseconds }) << bpm;
}

TEST (ProgressionMidi, SilentStepsKeepTheirBeatsToTheEndOfTheTrack)
{
    // The 3 + 16 silent beats keep their length without a marker or a note, so the track ends at
    // 19 × 480 = 9120.
    const auto onlySilence = readBack (ProgressionMidi::toBytes (ProgressionMidi::build (progressionOf ({ silentStep (3), silentStep (16) }), 120.0, {})));
    EXPECT_TRUE (onlySilence.notes.empty());
    EXPECT_TRUE (onlySilence.markers.empty());
    EXPECT_EQ (onlySilence.endOfTrack, 19 * 480);

    // A trailing silence carries the end past the last note-off: 1 + 5 beats give 2880.
    const auto trailing = readBack (ProgressionMidi::toBytes (ProgressionMidi::build (progressionOf ({ step ("F", 0, diatonic, 1), silentStep (5) }), 120.0, {})));
    EXPECT_EQ (trailing.notes, chordNotes (0, 480, { 65, 69, 72 }, 1));
    EXPECT_EQ (trailing.endOfTrack, 6 * 480);

    // An empty progression still writes a readable file, with its time format and an end of track
    // at 0.
    const auto empty = readBack (ProgressionMidi::toBytes (ProgressionMidi::build ({}, 120.0, {})));
    EXPECT_EQ (empty.ticksPerQuarterNote, 480);
    EXPECT_TRUE (empty.notes.empty());
    EXPECT_EQ (empty.endOfTrack, 0);
}
