/*
 * Checks DegreeChords::chordOfScale against a table of the names the web app accepts in each
 * scale, with the root and pitch-class mask of each accepted name, plus names it must refuse. It
 * then checks Progression's timeline: beat clamping, stepAt, nextBoundaryAfter and the step limit.
 */
#include "engine/DegreeChords.h"
#include "engine/Progression.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

// The tablature's steps as the processor plays them: each names a chord of a scale, which
// must be a chord the web app lists in that scale, and lasts its beats on a timeline that
// starts at quarter note 0 and repeats.

TEST (ChordsOfScales, EveryScaleAcceptsExactlyTheNamesTheWebAppAccepts)
{
    const auto file = juce::File (OVERDECK_TEST_DATA_DIR).getChildFile ("scale-chords.json");
    const auto table = juce::JSON::parse (file.loadFileAsString());
    // The table has commonNames, which are tried in every scale, and per scale a root, classIndex,
    // id, ownNames and accepted entries of [name, root, mask].
    const auto* common = table["commonNames"].getArray();
    const auto* scales = table["scales"].getArray();
    ASSERT_NE (common, nullptr) << "cannot read " << file.getFullPathName();
    ASSERT_NE (scales, nullptr);
    ASSERT_EQ (scales->size(), ScaleModel::numRoots * ScaleModel::numClasses);

    int accepted = 0, refused = 0;
    for (const auto& scale : *scales)
    {
        const int root = scale["root"], classIndex = scale["classIndex"];
        SCOPED_TRACE (scale["id"].toString().toStdString());

        std::map<std::string, std::pair<int, int>> expected; // name -> (root, mask)
        for (const auto& entry : *scale["accepted"].getArray())
            expected[entry[0].toString().toStdString()] = { (int) entry[1], (int) entry[2] };

        // Every candidate is tried, and a name must be found exactly when the scale lists it.
        auto names = *common;
        names.addArray (*scale["ownNames"].getArray());
        for (const auto& nameVar : names)
        {
            const auto name = nameVar.toString().toStdString();
            DegreeChord chord;
            const auto found = DegreeChords::chordOfScale (name, root, classIndex, chord);
            const auto it = expected.find (name);
            // This is an ASSERT so that a mismatch stops before it is dereferenced below.
            ASSERT_EQ (found, it != expected.end()) << name;
            if (! found)
            {
                ++refused;
                continue;
            }
            ++accepted;
            EXPECT_EQ (chord.root, it->second.first) << name;
            EXPECT_EQ (chord.pitchClasses(), it->second.second) << name;
            EXPECT_STREQ (chord.name.data(), name.c_str());
        }
    }
    // Both kinds occur throughout: the table is not empty either way.
    EXPECT_GT (accepted, 2000);
    EXPECT_GT (refused, 10000);
}

TEST (ChordsOfScales, NamesThatAreNoChordTheWebAppWritesAreRefused)
{
    // These are refused: an empty name, an unknown letter, an unlisted quality, stray spaces, too
    // many accidentals and non-ASCII text.
    for (const auto* name : { "", "H", "Cmaj9", "C#b", "Cm ", " C", "c#m7b5x", "C###", "Cbbb", "C\xc3\xa9" })
    {
        DegreeChord chord;
        EXPECT_FALSE (DegreeChords::chordOfScale (name, 0, 1, chord)) << name;
    }
    DegreeChord chord;
    EXPECT_FALSE (DegreeChords::chordOfScale ("C", 0, 7, chord));
    EXPECT_FALSE (DegreeChords::chordOfScale ("C", 0, -1, chord));
    EXPECT_TRUE (DegreeChords::chordOfScale ("c", 0, 1, chord)); // the page reads letters in either case
}

TEST (Progression, StepsLieOnQuarterNotesFromZeroAndRepeat)
{
    Progression progression;
    for (const auto beats : { 4, 2, 1, 0, 99 })
    {
        ProgressionStep step;
        step.beats = beats;
        ASSERT_TRUE (progression.add (step));
    }
    // Beats are clamped: 4, 2, 1, 1, 16 -> 24 a round.
    ASSERT_EQ (progression.totalBeats(), 24);
    // Step 3 starts after 4 + 2 + 1 beats.
    EXPECT_EQ (progression.startBeat (3), 7);

    // Positions wrap every 24 beats, so 24006 falls at beat 6, inside step 2 (6 to 7). Negative
    // and NaN positions give -1.
    const std::pair<double, int> at[] = { { -0.001, -1 }, { 0.0, 0 }, { 3.999, 0 }, { 4.0, 1 }, { 6.5, 2 }, { 7.0, 3 }, { 8.0, 4 },
                                          { 23.99, 4 }, { 24.0, 0 }, { 24.0 * 1000 + 6.0, 2 }, { std::nan (""), -1 } };
    for (const auto& [ppq, step] : at)
        EXPECT_EQ (progression.stepAt (ppq), step) << ppq;

    // The boundary is strictly after the position. From a boundary it returns the following one (4
    // gives 6), 8 jumps over the 16-beat step to 24, and 48.5 gives 52. Before zero it gives 0.
    const std::pair<double, double> next[] = { { -3.0, 0.0 }, { 0.0, 4.0 }, { 3.5, 4.0 }, { 4.0, 6.0 }, { 8.0, 24.0 }, { 23.5, 24.0 }, { 24.0, 28.0 }, { 48.5, 52.0 } };
    for (const auto& [ppq, boundary] : next)
        EXPECT_EQ (progression.nextBoundaryAfter (ppq), boundary) << ppq;

    Progression empty;
    EXPECT_EQ (empty.stepAt (1.0), -1);
    // With no steps there is no boundary, and the position comes back unchanged.
    EXPECT_EQ (empty.nextBoundaryAfter (1.0), 1.0);

    Progression full;
    for (int i = 0; i < Progression::maxSteps; ++i)
        ASSERT_TRUE (full.add ({}));
    EXPECT_FALSE (full.add ({}));
}
