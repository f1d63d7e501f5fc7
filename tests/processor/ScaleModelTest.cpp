/*
 * Tests how scale ids are formed, parsed and turned into marker notes. allScaleIds lists the 57
 * expected ids, each with its root, class token and host scale index. The tests check that
 * ScaleModel::makeScaleId forms exactly that set from 12 roots by 7 classes, and that
 * VeltraneProcessor parses each id back. They also check that handleScaleChange queues a channel 1
 * note on the root and, when the class has a host index, a channel 2 note on that index, at
 * velocity 127 and sample 0. queuedNotes reads these through getWaitingMarkers, so no block has to
 * run.
 */
#include "processor/PluginProcessor.h"
#include "engine/ScaleModel.h"
#include "support/FakeMidiDevices.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
// One waiting marker reduced to its comparable fields. operator== lets whole vectors of them be
// compared with EXPECT_EQ.
struct QueuedNote
{
    int channel, key, velocity, samplePosition;
    bool operator== (const QueuedNote& o) const
    {
        return channel == o.channel && key == o.key && velocity == o.velocity && samplePosition == o.samplePosition;
    }
};

std::vector<QueuedNote> queuedNotes (const VeltraneProcessor& p)
{
    std::vector<QueuedNote> notes;
    // Reads the queue without processing a block, in queue order: this is what the next block
    // would emit.
    for (const auto m : p.getWaitingMarkers())
    {
        const auto message = m.getMessage();
        notes.push_back ({ message.getChannel(), message.getNoteNumber(), message.getVelocity(), m.samplePosition });
    }
    return notes;
}

// One expected id. For symmetric ids, root is the number after the class minus one. hostScaleIndex
// -1 means no channel 2 marker is expected.
struct ScaleIdCase
{
    std::string id;
    int root;
    const char* classToken;
    int hostScaleIndex;
};

// The 57 ids the web app and the editor exchange: four rooted classes for every root,
// then the transpositions of the symmetric classes.
std::vector<ScaleIdCase> allScaleIds()
{
    // Sharps are spelled with an "s" suffix, and the array index is the root, so index 1 gives
    // "cs".
    const char* rootTokens[] = { "c", "cs", "d", "ds", "e", "f", "fs", "g", "gs", "a", "as", "b" };
    const std::pair<const char*, int> rootedClasses[] = {
        { "acoustic", 19 }, { "diatonic", 0 }, { "harmonic_major", 14 }, { "harmonic_minor", 13 }
    };

    std::vector<ScaleIdCase> cases;
    // 12 roots times 4 rooted classes give 48 ids, for example root 1 with diatonic gives
    // cs_diatonic with host index 0. The 9 symmetric ids below bring the total to 57.
    for (int r = 0; r < 12; ++r)
        for (const auto& [token, index] : rootedClasses)
            cases.push_back ({ std::string (rootTokens[r]) + "_" + token, r, token, index });

    // The symmetric classes get one numbered id per listed transposition: 3 octatonic, 4
    // hexatonic, 2 whole tone. Hexatonic has no host index, so it expects only the root marker.
    const ScaleIdCase symmetric[] = {
        { "octatonic_1", 0, "octatonic", 9 },
        { "octatonic_2", 1, "octatonic", 9 },
        { "octatonic_3", 2, "octatonic", 9 },
        { "hexatonic_1", 0, "hexatonic", -1 },
        { "hexatonic_2", 1, "hexatonic", -1 },
        { "hexatonic_3", 2, "hexatonic", -1 },
        { "hexatonic_4", 3, "hexatonic", -1 },
        { "whole_tone_1", 0, "whole_tone", 7 },
        { "whole_tone_2", 1, "whole_tone", 7 },
    };
    cases.insert (cases.end(), std::begin (symmetric), std::end (symmetric));
    return cases;
}
} // namespace

TEST (ScaleIds, EveryRootAndClassFormsOneOfTheFiftySevenIds)
{
    std::set<juce::String> expected;
    for (const auto& c : allScaleIds())
        expected.insert (juce::String (c.id));
    ASSERT_EQ (expected.size(), 57u);

    std::set<juce::String> formed;
    // Classes run in parameter order (0 Acoustic to 6 Whole Tone), so the 84 calls collapse onto
    // 57 ids because symmetric classes repeat. Root 6 with hexatonic (class 5) gives hexatonic_3,
    // since 6 mod 4 = 2. Root 11 with octatonic gives octatonic_3, since 11 mod 3 = 2.
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 7; ++c)
            formed.insert (ScaleModel::makeScaleId (r, c));

    EXPECT_EQ (formed, expected);
    EXPECT_EQ (ScaleModel::makeScaleId (6, 5), "hexatonic_3");
    EXPECT_EQ (ScaleModel::makeScaleId (11, 4), "octatonic_3");
    EXPECT_EQ (ScaleModel::makeScaleId (3, 6), "whole_tone_2");
    // An out-of-range root (12) or class (7) gives an empty id instead of wrapping around.
    EXPECT_EQ (ScaleModel::makeScaleId (12, 1), "");
    EXPECT_EQ (ScaleModel::makeScaleId (0, 7), "");
}

TEST (ScaleIds, EachIdParsesBackAndQueuesItsMarkerNotes)
{
    for (const auto& c : allScaleIds())
    {
        SCOPED_TRACE (c.id);
        const juce::String id (c.id);
        EXPECT_EQ (VeltraneProcessor::parseRootFromScaleName (id), c.root);
        EXPECT_EQ (VeltraneProcessor::parseScaleClassFromScaleName (id), c.classToken);
        EXPECT_EQ (VeltraneProcessor::getAbletonScaleIndex (c.classToken), c.hostScaleIndex);

        // A fresh processor for each id, so markers queued by earlier ids don't appear in this
        // one's queue.
        VeltraneProcessor p (makeFakeDevices());
        p.handleScaleChange (id);
        // The root marker is always expected. The host-index marker is added only when the class
        // has one, so hexatonic ids expect a single note.
        std::vector<QueuedNote> expected { { 1, c.root, 127, 0 } };
        if (c.hostScaleIndex >= 0)
            expected.push_back ({ 2, c.hostScaleIndex, 127, 0 });
        EXPECT_EQ (queuedNotes (p), expected);
    }
}

TEST (ScaleIds, AcceptedSpellingsAndMalformedIds)
{
    struct Case
    {
        const char* id;
        int root;
        const char* classText;
        std::vector<QueuedNote> notes;
    };

    // Parsing is lenient. Flat spellings and any letter case are accepted for the root, and an
    // unknown or missing root becomes 0. Digits after a symmetric class are read through stray
    // characters ("whole_tone_ 2x" gives 1), and a missing number or 0 gives root 0. octatonic_20
    // gives root 19, and then only the channel 2 marker is queued. A class that is unknown,
    // wrongly cased or left with its underscore keeps its text and queues only the root marker.
    const Case cases[] = {
        { "db_diatonic", 1, "diatonic", { { 1, 1, 127, 0 }, { 2, 0, 127, 0 } } },
        { "eb_acoustic", 3, "acoustic", { { 1, 3, 127, 0 }, { 2, 19, 127, 0 } } },
        { "gb_harmonic_major", 6, "harmonic_major", { { 1, 6, 127, 0 }, { 2, 14, 127, 0 } } },
        { "ab_diatonic", 8, "diatonic", { { 1, 8, 127, 0 }, { 2, 0, 127, 0 } } },
        { "Bb_harmonic_minor", 10, "harmonic_minor", { { 1, 10, 127, 0 }, { 2, 13, 127, 0 } } },
        { "FS_diatonic", 6, "diatonic", { { 1, 6, 127, 0 }, { 2, 0, 127, 0 } } },
        { "octatonic_20", 19, "octatonic", { { 2, 9, 127, 0 } } },
        { "octatonic_0", 0, "octatonic", { { 1, 0, 127, 0 }, { 2, 9, 127, 0 } } },
        { "octatonic", 0, "octatonic", { { 1, 0, 127, 0 }, { 2, 9, 127, 0 } } },
        { "whole_tone_ 2x", 1, "whole_tone", { { 1, 1, 127, 0 }, { 2, 7, 127, 0 } } },
        { "diatonic", 0, "diatonic", { { 1, 0, 127, 0 }, { 2, 0, 127, 0 } } },
        { "_diatonic", 0, "_diatonic", { { 1, 0, 127, 0 } } },
        { "x_diatonic", 0, "diatonic", { { 1, 0, 127, 0 }, { 2, 0, 127, 0 } } },
        { "c_major", 0, "major", { { 1, 0, 127, 0 } } },
        { "c_Diatonic", 0, "Diatonic", { { 1, 0, 127, 0 } } },
        { "", 0, "", { { 1, 0, 127, 0 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        EXPECT_EQ (VeltraneProcessor::parseRootFromScaleName (c.id), c.root);
        EXPECT_EQ (VeltraneProcessor::parseScaleClassFromScaleName (c.id), c.classText);

        VeltraneProcessor p (makeFakeDevices());
        p.handleScaleChange (c.id);
        EXPECT_EQ (queuedNotes (p), c.notes);
    }
}

TEST (ScaleIds, TwoChangesBeforeABlockQueueFourNotesAtTheBlockStart)
{
    VeltraneProcessor p (makeFakeDevices());
    // Each change appends its pair instead of replacing the earlier one; all four notes sit at
    // sample 0, in call order.
    p.handleScaleChange ("c_diatonic");
    p.handleScaleChange ("d_acoustic");
    const std::vector<QueuedNote> expected { { 1, 0, 127, 0 }, { 2, 0, 127, 0 }, { 1, 2, 127, 0 }, { 2, 19, 127, 0 } };
    EXPECT_EQ (queuedNotes (p), expected);
}

TEST (ScaleIds, QueueingStopsAtTheReservedCapacityInsteadOfGrowing)
{
    VeltraneProcessor p (makeFakeDevices());
    // 5000 changes would ask for 10000 notes. The queue must stop within 2 * markerCapacity, yet
    // still hold more than 800, so filling up is checked as well as the bound.
    for (int i = 0; i < 5000; ++i)
        p.handleScaleChange ("c_diatonic");

    const auto waiting = p.getWaitingMarkers();
    EXPECT_LE (waiting.getNumEvents(), 2 * BlockEngine::markerCapacity);
    EXPECT_GT (waiting.getNumEvents(), 800);
}

TEST (ScaleTables, ClassesAndRootsInParameterOrder)
{
    EXPECT_EQ (VeltraneProcessor::getScaleRootOptions(),
               juce::StringArray ({ "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }));
    EXPECT_EQ (VeltraneProcessor::getScaleClassOptions(),
               juce::StringArray ({ "Acoustic", "Diatonic", "Harmonic Major", "Harmonic Minor", "Octatonic", "Hexatonic", "Whole Tone" }));

    // Rows follow getScaleClassOptions order, each giving pitch classes above the root. Hexatonic
    // has 6 entries and octatonic 8, so rows are not a fixed length.
    const std::vector<std::vector<int>> expected {
        { 0, 2, 4, 6, 7, 9, 10 },
        { 0, 2, 4, 5, 7, 9, 11 },
        { 0, 2, 4, 5, 7, 8, 11 },
        { 0, 2, 3, 5, 7, 8, 11 },
        { 0, 1, 3, 4, 6, 7, 9, 10 },
        { 0, 1, 4, 5, 8, 9 },
        { 0, 2, 4, 6, 8, 10 },
    };
    EXPECT_EQ (scalePitchClassTable, expected);

    // Lower-case hex with no leading zeros, and zero as the single digit "0". Bits 0, 4 and 7 set
    // give "91".
    EXPECT_EQ (ScaleModel::maskToHex (0x91), "91");
    EXPECT_EQ (ScaleModel::maskToHex (0), "0");
    EXPECT_EQ (ScaleModel::maskToHex (0xfff), "fff");
}
