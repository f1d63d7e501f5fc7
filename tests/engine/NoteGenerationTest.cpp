/*
 * Tests how an output turns the current music into MIDI keys: desiredNotesFor gives the ordered
 * keys one output wants from a MusicNow snapshot, computeNoteDelta turns the sounding set and
 * those keys into note-offs and note-ons, and wireChannel clamps the channel that is sent while
 * the output's key keeps the configured one. Each test runs a table of cases.
 */
#include "engine/NoteGeneration.h"

#include <gtest/gtest.h>

#include <climits>

namespace
{
struct DesiredCase
{
    const char* type;
    int octave, scaleRoot, scaleClass, chordRoot;
    unsigned short mask;
    std::vector<int> voicing, desired;
};

// Builds an output on the fixed port "port", leaving channel and the other fields at their
// defaults.
MidiOutputConfig outputOf (const char* type, int octave)
{
    MidiOutputConfig output;
    output.type = type;
    output.outputPortId = "port";
    output.octave = octave;
    return output;
}
} // namespace

TEST (EngineNotes, DesiredNotesPerOutputType)
{
    // Scale rows place each pitch class at octave plus class, listed from the root on: root 9 in
    // class 1 at 60 gives 69, 71, then 61. Keys outside 0..127 are dropped, so 120 keeps five, and
    // 50, 64, 200 at octave -60 leave only 4. An empty voicing falls back to the mask, whose bits
    // above 11 give nothing, and an INT_MAX octave yields no note.
    const std::vector<DesiredCase> cases {
        // type, octave, scale root, class, chord root, mask, voicing, desired (in order)
        { "current_scale_pitch_classes", 60, 9, 1, 0, 0, {}, { 69, 71, 61, 62, 64, 66, 68 } },
        { "current_scale_pitch_classes", 0, 0, 4, 0, 0, {}, { 0, 1, 3, 4, 6, 7, 9, 10 } },
        { "current_scale_pitch_classes", 120, 0, 1, 0, 0, {}, { 120, 122, 124, 125, 127 } },
        { "current_scale_pitch_classes", 60, 0, 7, 0, 0, {}, {} },
        { "current_scale_root", 48, 9, 1, 0, 0, {}, { 57 } },
        { "current_scale_class", 60, 0, 3, 0, 0, {}, { 63 } },
        { "current_chord_root", 36, 0, 1, 7, 0, {}, { 43 } },
        { "current_chord_original_voicing", 0, 0, 1, 0, 0x91, { 67, 60, 64, 60 }, { 67, 60, 64, 60 } },
        { "current_chord_original_voicing", -60, 0, 1, 0, 0, { 50, 64, 200 }, { 4 } },
        { "current_chord_original_voicing", 48, 0, 1, 0, 0xf091, {}, { 48, 52, 55 } },
        { "chord_pitch_classes", 60, 0, 1, 7, 0x884, { 55, 59, 62 }, { 62, 67, 71 } },
        { "ableton_scale_awareness", 36, 2, 3, 0, 0, {}, { 38, 61 } },
        { "ableton_scale_awareness", 0, 5, 5, 0, 0, {}, {} },
        { "unknown", 60, 0, 1, 0, 0x91, { 60 }, {} },
        { "current_chord_root", INT_MAX, 0, 1, 7, 0, {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.type) + " octave " + std::to_string (c.octave));
        const MusicNow music { c.scaleRoot, c.scaleClass, c.chordRoot, c.mask, c.voicing };
        EXPECT_EQ (desiredNotesFor (outputOf (c.type, c.octave), music), c.desired);
    }
}

TEST (EngineNotes, DeltaSendsOffsAscendingThenEachNewNoteOnceInDesiredOrder)
{
    struct DeltaCase
    {
        std::set<int> active;
        std::vector<int> desired, offs, ons;
    };

    // Offs come out ascending because they are read from the set. A note in both lists is neither
    // stopped nor restarted, and a repeated desired note is switched on once.
    const std::vector<DeltaCase> cases {
        { {}, { 67, 60, 64 }, {}, { 67, 60, 64 } },
        { { 60, 64, 67 }, { 60, 64, 67 }, {}, {} },
        { { 60, 64, 67 }, { 62, 60, 65 }, { 64, 67 }, { 62, 65 } },
        { { 72, 48 }, {}, { 48, 72 }, {} },
        { {}, { 60, 64, 60 }, {}, { 60, 64 } },
    };

    for (const auto& c : cases)
    {
        const auto delta = computeNoteDelta (c.active, c.desired);
        EXPECT_EQ (delta.offList, c.offs);
        EXPECT_EQ (delta.onList, c.ons);
    }
}

TEST (EngineNotes, WireChannelIsClampedButTheKeyKeepsTheConfiguredChannel)
{
    auto output = outputOf ("current_scale_root", 0);
    // Configured channels below 0 clamp to 0 and those above 15 clamp to 15 on the wire.
    for (const auto& [configured, wire] : { std::pair { -4, 0 }, { 0, 0 }, { 9, 9 }, { 15, 15 }, { 40, 15 } })
    {
        output.channel = configured;
        EXPECT_EQ (wireChannel (output), wire);
        EXPECT_EQ (output.key(), "port:" + juce::String (configured));
    }
}
