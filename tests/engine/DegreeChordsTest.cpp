/*
 * Checks DegreeChords against a JSON table of degree chords for every root and class at both chord
 * sizes. It then checks degree counts, the first pitch class of each page, roots taken modulo 12,
 * and that a class, degree or size out of range gives an empty chord. The helpers in the anonymous
 * namespace turn JSON arrays, a chord's fixed-size intervals and its pitch-class bit mask into int
 * vectors, so gtest can compare and print them.
 */
#include "engine/DegreeChords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
/** tests/data/degree-chords.json: the web app's degree chords of every root of every class. */
juce::var webAppTable()
{
    // A missing file leaves a var with no "scales" array, which the first test reports through its
    // ASSERT_NE.
    const auto file = juce::File (OVERDECK_TEST_DATA_DIR).getChildFile ("degree-chords.json");
    return juce::JSON::parse (file.loadFileAsString());
}

std::vector<int> intsOf (const juce::var& array)
{
    std::vector<int> ints;
    // getArray gives nullptr for anything that is not an array, so a missing key becomes an empty
    // vector that fails the comparison instead of crashing.
    if (const auto* values = array.getArray())
        for (const auto& v : *values)
            ints.push_back ((int) v);
    return ints;
}

std::vector<int> intervalsOf (const DegreeChord& chord)
{
    // Only the first numNotes entries of the fixed-size intervals array belong to the chord.
    return { chord.intervals.begin(), chord.intervals.begin() + chord.numNotes };
}

// Bit pc stands for pitch class pc; for example the mask 0x091 has bits 0, 4 and 7 set and gives
// {0, 4, 7}.
std::vector<int> pitchClassesOf (unsigned int mask)
{
    std::vector<int> pitchClasses;
    for (int pc = 0; pc < 12; ++pc)
        if ((mask >> pc) & 1u)
            pitchClasses.push_back (pc);
    return pitchClasses;
}
} // namespace

TEST (DegreeChords, EveryDegreeOfEveryScaleIsTheWebAppsChord)
{
    const auto table = webAppTable();
    const auto* scales = table["scales"].getArray();
    ASSERT_NE (scales, nullptr) << "cannot read " << OVERDECK_TEST_DATA_DIR << "/degree-chords.json";
    // The table must hold exactly one entry per root per class.
    ASSERT_EQ (scales->size(), ScaleModel::numRoots * ScaleModel::numClasses);

    // Each scale entry in the JSON holds one chord array per size, under these keys.
    const std::pair<ChordSize, const char*> sizes[] = { { ChordSize::triads, "triads" }, { ChordSize::sevenths, "sevenths" } };
    int checked = 0;
    for (const auto& scale : *scales)
    {
        const int root = scale["root"], classIndex = scale["classIndex"];
        const auto id = scale["id"].toString();
        SCOPED_TRACE (id.toStdString() + " from root " + std::to_string (root));
        EXPECT_EQ (ScaleModel::makeScaleId (root, classIndex), id);

        for (const auto& [size, sizeName] : sizes)
        {
            const auto* chords = scale[sizeName].getArray();
            ASSERT_NE (chords, nullptr);
            // The class's degree count must match the number of chords in the table, or the degree
            // loop below would miss some or read past them.
            ASSERT_EQ (DegreeChords::degreesOf (classIndex), chords->size());

            for (int degree = 0; degree < chords->size(); ++degree)
            {
                const auto& expected = (*chords)[degree];
                const auto chord = DegreeChords::degreeChord (root, classIndex, degree, size);
                SCOPED_TRACE (std::string (sizeName) + " degree " + std::to_string (degree) + " " + expected["name"].toString().toStdString());

                EXPECT_EQ (juce::String (chord.name.data()), expected["name"].toString());
                EXPECT_EQ (chord.root, (int) expected["root"]);
                EXPECT_EQ (chord.bass, (int) expected["bass"]);
                EXPECT_EQ (intervalsOf (chord), intsOf (expected["intervals"]));
                EXPECT_EQ (pitchClassesOf (chord.pitchClasses()), intsOf (expected["pitchClasses"]));
                ++checked;
            }
        }
    }

    // 48 seven-note scales, 36 roots of the 8-, 6- and 6-note classes, both sizes.
    EXPECT_EQ (checked, 2 * (48 * 7 + 12 * (8 + 6 + 6)));
}

TEST (DegreeChords, DegreesCountFromThePagesFirstNote)
{
    struct Case
    {
        int root, classIndex, degrees, first;
    };

    // `first` is the pitch class the page starts from. For the symmetric classes this can differ
    // from the root, as the notes on the third to fifth cases show.
    const Case cases[] = {
        { 9, 3, 7, 9 }, // A harmonic minor
        { 11, 0, 7, 11 },
        { 5, 4, 8, 2 }, // octatonic from F is the page's Octatonic 3, from D
        { 7, 5, 6, 3 }, // hexatonic from G is Hexatonic 4, from Eb
        { 7, 6, 6, 1 }, // whole tone from G is Whole Tone 2, from C#
        { -1, 1, 7, 11 }, // any root, modulo 12
        { 14, 6, 6, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.root) + " " + std::to_string (c.classIndex));
        EXPECT_EQ (DegreeChords::degreesOf (c.classIndex), c.degrees);
        EXPECT_EQ (DegreeChords::firstPitchClassOf (c.root, c.classIndex), c.first);
        // Degree 0 always has its bass on the page's first note, not necessarily on the root.
        EXPECT_EQ (DegreeChords::degreeChord (c.root, c.classIndex, 0, ChordSize::triads).bass, c.first);
    }

    // Root -3 wraps to 9, so degree 1 of the diatonic class from A is B minor.
    EXPECT_EQ (juce::String (DegreeChords::degreeChord (-3, 1, 1, ChordSize::triads).name.data()), "Bm"); // A diatonic
}

TEST (DegreeChords, NoChordOutsideTheScale)
{
    struct Case
    {
        int classIndex, degree, size;
    };

    // The cases are degree -1, a degree equal to the class's degree count (7, 8, 6), class -1,
    // class 7, and size 2, which is past both ChordSize values.
    const Case cases[] = { { 1, -1, 0 }, { 1, 7, 0 }, { 4, 8, 1 }, { 5, 6, 0 }, { -1, 0, 0 }, { 7, 0, 0 }, { 1, 0, 2 } };
    for (const auto& c : cases)
    {
        const auto chord = DegreeChords::degreeChord (0, c.classIndex, c.degree, (ChordSize) c.size);
        EXPECT_EQ (chord.numNotes, 0) << c.classIndex << " " << c.degree << " " << c.size;
        // An empty chord also has an empty name.
        EXPECT_EQ (chord.name[0], 0);
    }
    EXPECT_EQ (DegreeChords::degreesOf (-1), 0);
    EXPECT_EQ (DegreeChords::degreesOf (7), 0);
}
