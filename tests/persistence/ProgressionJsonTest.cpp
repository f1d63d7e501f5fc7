/*
 * Checks that ProgressionJson::read turns tablature JSON into a progression of steps, each with
 * beats, a playable flag, a chord and a scale root and class, and that it records each entry it
 * drops or silences in a Report. Table-driven cases go through read, and the tests then compare
 * the steps field by field and check the report's size. ProgressionJson::summary must fold any
 * report, however large, into one bounded line. The last test checks the MIDI notes and
 * pitch-class mask that a step's music() derives.
 */
#include "persistence/ProgressionJson.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

// The tablature's text read into the steps the processor plays.

TEST (ProgressionJson, ReadsTheTablatureAsUntrustedText)
{
    struct Case
    {
        const char* what;
        const char* json;
        // The tuple order is beats, playable, chord name, scale root, scale class. A silenced step
        // expects an empty chord name with root 0 and class 1, whatever scale it named, as the
        // fourth case shows.
        std::vector<std::tuple<int, bool, std::string, int, int>> steps; // beats, playable, chord, scale root, class
        // This is the number of Report entries. Each silenced step and each entry that is not an
        // object adds one. A text that is not a list, or not JSON, adds exactly one, and empty
        // text adds none.
        int skipped;
    };

    // In the beats case, 2.9 truncates to 2, -5 is raised to 1, and a non-numeric or missing value
    // becomes 4. In the spelling case, the numeric string "3" is read as 3.
    const Case cases[] = {
        { "steps as the page saves them", R"([{"scaleId":"a_harmonic_minor","chordName":"E7","beats":2},{"scaleId":"octatonic_2","chordName":"Ddim7","beats":16}])",
          { { 2, true, "E7", 9, 3 }, { 16, true, "Ddim7", 1, 4 } }, 0 },
        { "another spelling of the scale and chord", R"([{"scaleId":"EB_Diatonic","chordName":"A#","beats":"3"}])", { { 3, true, "A#", 3, 1 } }, 0 },
        { "beats as the page reads them", R"([{"scaleId":"c_diatonic","chordName":"C","beats":2.9},{"scaleId":"c_diatonic","chordName":"C","beats":-5},{"scaleId":"c_diatonic","chordName":"C","beats":"x"},{"scaleId":"c_diatonic","chordName":"C"}])",
          { { 2, true, "C", 0, 1 }, { 1, true, "C", 0, 1 }, { 4, true, "C", 0, 1 }, { 4, true, "C", 0, 1 } }, 0 },
        { "a chord its scale does not list keeps its beats silent", R"([{"scaleId":"c_diatonic","chordName":"C#","beats":3},{"scaleId":"nowhere","chordName":"C","beats":1},{"scaleId":7,"chordName":null}])",
          { { 3, false, "", 0, 1 }, { 1, false, "", 0, 1 }, { 4, false, "", 0, 1 } }, 3 },
        { "entries that are no step are left out", R"([1,"C",[],null,{"scaleId":"c_diatonic","chordName":"G","beats":1}])", { { 1, true, "G", 0, 1 } }, 4 },
        { "not a list", R"({"scaleId":"c_diatonic"})", {}, 1 },
        { "not JSON", "[{", {}, 1 },
        { "empty", "", {}, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ProgressionJson::Report report;
        const auto progression = ProgressionJson::read (c.json, &report);
        // ASSERT rather than EXPECT ends this case before the loop indexes expectations that do
        // not exist.
        ASSERT_EQ (progression.count, (int) c.steps.size());
        for (int i = 0; i < progression.count; ++i)
        {
            const auto& step = progression.steps[(size_t) i];
            const auto& [beats, playable, chord, root, classIndex] = c.steps[(size_t) i];
            EXPECT_EQ (step.beats, beats) << i;
            EXPECT_EQ (step.playable, playable) << i;
            // chord.name is a character buffer, read here up to its terminator.
            EXPECT_EQ (std::string (step.chord.name.data()), chord) << i;
            EXPECT_EQ (step.scaleRoot, root) << i;
            EXPECT_EQ (step.scaleClass, classIndex) << i;
        }
        // describe() is printed only on failure, to show which entries were counted.
        EXPECT_EQ (report.size(), c.skipped) << report.describe();
    }
}

TEST (ProgressionJson, AnyTextCostsOneLineAndKeepsTheFirstSixtyFourSteps)
{
    const juce::String step (R"({"scaleId":"c_diatonic","chordName":"G","beats":1})");
    const juce::String silent (R"({"scaleId":"c_diatonic","chordName":"G#","beats":2})");
    // Builds a comma-joined run of one entry repeated, so a case text can hold a million elements.
    const auto repeated = [] (const juce::String& entry, int times)
    {
        juce::StringArray entries;
        for (int i = 0; i < times; ++i)
            entries.add (entry);
        return entries.joinIntoString (",");
    };

    struct Case
    {
        const char* what;
        juce::String json;
        int steps, playable, leftOut;
        // The empty text in the closing-comma case is contained in any line, so that case checks
        // only the count prefix, length and newline rules.
        const char* named; // the line names this
    };
    // The million-number case yields 1000000 numbers plus one silent step, so 1000001 entries. The
    // line names four of them and folds the rest as "and 999997 more", and ten silent steps
    // likewise leave "and 6 more". Seventy steps keep 64 and add one entry for the six after them.
    // A text that breaks off, lacks a comma or nests 70 brackets deep yields no steps at all, even
    // when valid steps come first.
    const Case cases[] = {
        { "a million bare numbers around two steps", "[" + repeated ("1", 500000) + "," + step + "," + silent + "," + repeated ("1", 500000) + "]",
          2, 1, 1000001, "entry 1 is not a step: left out; entry 2 is not a step: left out; entry 3 is not a step: left out; entry 4 is not a step: left out; and 999997 more" },
        { "seventy steps", "[" + repeated (step, 70) + "]", 64, 64, 1, "6 steps after the 64th: left out" },
        { "silent steps past the named ones", "[" + repeated (silent, 10) + "]", 10, 0, 10, "step 4 (G# in c_diatonic) names no chord of its scale: its 2 beats are silent; and 6 more" },
        { "steps, then the text breaks off", "[" + repeated (step, 70) + R"(,{"a":)", 0, 0, 1, "the tablature is not a list of steps: no steps" },
        { "steps, then no comma", "[" + step + " " + step + "]", 0, 0, 1, "the tablature is not a list of steps: no steps" },
        { "brackets and quotes inside strings", R"([{"scaleId":"c_diatonic","chordName":"G","beats":1,"note":"],[{'\"x"},'a]b',"c,d"])", 1, 1, 2, "entry 3 is not a step: left out" },
        { "a closing comma", "[" + step + ",]", 1, 1, 0, "" },
        { "nested too deeply", "[" + step + "," + juce::String::repeatedString ("[", 70) + "]", 0, 0, 1, "the tablature is no JSON text that can be read safely: no steps" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ProgressionJson::Report report;
        const auto progression = ProgressionJson::read (c.json, &report);
        EXPECT_EQ (progression.count, c.steps);
        int playable = 0;
        for (int i = 0; i < progression.count; ++i)
            playable += progression.steps[(size_t) i].playable ? 1 : 0;
        EXPECT_EQ (playable, c.playable);
        EXPECT_EQ (report.size(), c.leftOut);

        const auto line = ProgressionJson::summary (progression, report);
        // Whatever the report holds, the summary starts with the kept step count, names the
        // expected fragment, stays under 1000 characters and contains no newline.
        EXPECT_TRUE (line.startsWith ("the timeline has " + juce::String (c.steps) + " steps")) << line;
        EXPECT_TRUE (line.contains (c.named)) << line;
        EXPECT_LT (line.length(), 1000);
        EXPECT_FALSE (line.containsChar ('\n'));
    }
}

TEST (Progression, AStepPlaysItsChordInRootPositionFromMiddleC)
{
    const auto progression = ProgressionJson::read (R"([{"scaleId":"a_harmonic_minor","chordName":"G#dim7","beats":1},{"scaleId":"c_diatonic","chordName":"Bdim","beats":1}])");
    ASSERT_EQ (progression.count, 2);

    const auto first = progression.steps[0].music();
    EXPECT_EQ (first.scaleRoot, 9);
    EXPECT_EQ (first.scaleClass, 3);
    EXPECT_EQ (first.chordRoot, 8);
    // Root position from middle C: chordRoot 8 gives the bottom note 60 + 8 = 68, and the notes
    // above it rise by three semitones each (71, 74, 77).
    EXPECT_EQ (std::vector<int> (first.voicing.begin(), first.voicing.begin() + first.voicingSize), (std::vector<int> { 68, 71, 74, 77 }));

    const auto second = progression.steps[1].music();
    EXPECT_EQ (std::vector<int> (second.voicing.begin(), second.voicing.begin() + second.voicingSize), (std::vector<int> { 71, 74, 77 }));
    // Bits 11, 2 and 5 are the voicing's notes modulo 12: 71 % 12 = 11, 74 % 12 = 2, 77 % 12 = 5.
    EXPECT_EQ (second.chordMask, (1 << 11) | (1 << 2) | (1 << 5));
}
