/*
 * Exports a stored tablature to a Standard MIDI File through the processor, then checks what was
 * written. The fixture stores four steps and two outputs, and hostTempo runs one block so the
 * processor picks up a host tempo. Each test then calls exportTablatureMidi and reads the file
 * back. Notes, markers, tempo and end time are compared against the same expected tables, whether
 * JUCE's MidiFile or an external Python script does the reading. Other tests cover refused exports
 * (empty tablature, missing folder, taken name), the default music folder, and keeping the last
 * export name in the saved state.
 */
#include "processor/PluginProcessor.h"
#include "support/FakeMidiDevices.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <vector>

namespace
{
// Dm for 2 beats, a step whose chord its scale does not hold (3 silent beats), E7 of A
// harmonic minor for 4, C for 1; played by a chord voicing output an octave down on channel
// 4 (wire), after a scale output that the file leaves out.
constexpr const char* tablature = R"([
    {"scaleId": "c_diatonic", "chordName": "Dm", "beats": 2},
    {"scaleId": "c_diatonic", "chordName": "H9", "beats": 3},
    {"scaleId": "a_harmonic_minor", "chordName": "E7", "beats": 4},
    {"scaleId": "c_diatonic", "chordName": "C", "beats": 1}])";
constexpr const char* outputs = R"([
    {"type": "current_scale_root", "outputPortId": "overdeck-host", "channel": 2, "octave": 48},
    {"type": "current_chord_original_voicing", "outputPortId": "overdeck-host", "channel": 4, "octave": -12}])";

/** A note as both readers give it: start and end in ticks, key, wire channel, velocity. */
using Note = std::array<int, 5>;

// At 480 ticks a quarter, Dm covers ticks 0 to 960 (2 beats) and the silent step takes 960 to 2400
// with no notes. E7 covers 2400 to 4320 (4 beats) and C covers 4320 to 4800. Rows are listed in
// sorted order because the test sorts what it reads before comparing.
const std::vector<Note> expectedNotes {
    { 0, 960, 50, 4, 100 },
    { 0, 960, 53, 4, 100 },
    { 0, 960, 57, 4, 100 }, // Dm
    { 2400, 4320, 52, 4, 100 },
    { 2400, 4320, 56, 4, 100 },
    { 2400, 4320, 59, 4, 100 },
    { 2400, 4320, 62, 4, 100 }, // E7
    { 4320, 4800, 48, 4, 100 },
    { 4320, 4800, 52, 4, 100 },
    { 4320, 4800, 55, 4, 100 }, // C
};
// One marker per sounding step, at its start tick and named by its chord; the silent step gets
// none.
const std::vector<std::pair<int, juce::String>> expectedMarkers { { 0, "Dm" }, { 2400, "E7" }, { 4320, "C" } };

// Reports only a tempo, with no position or playing state, so a block sees the host's bpm without
// a running transport.
class BpmPlayHead final : public juce::AudioPlayHead
{
public:
    explicit BpmPlayHead (double bpmIn) :
        bpm (bpmIn) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        return info;
    }

private:
    double bpm;
};

class TablatureExport : public ::testing::Test
{
protected:
    TablatureExport()
    {
        folder.createDirectory();
        processor.storeTablature (tablature);
        processor.replaceOutputSettings (outputs);
    }

    /** Runs one block in which the host reports this tempo. */
    void hostTempo (double bpm)
    {
        BpmPlayHead playHead (bpm);
        processor.setPlayHead (&playHead);
        juce::AudioBuffer<float> audio (2, 64);
        audio.clear();
        juce::MidiBuffer midi;
        processor.processBlock (audio, midi);
        // The play head is a local of this function, so it is detached before it goes out of
        // scope.
        processor.setPlayHead (nullptr);
        // Lets the work the block handed off finish, so a following export already uses this
        // tempo.
        processor.waitForPendingWork();
    }

    std::shared_ptr<FakeMidiDevices> devices = makeFakeDevices();
    VeltraneProcessor processor { devices };
    // Gives a unique path that the constructor turns into a directory; folder is declared after
    // dir, so it is initialised from it.
    juce::TemporaryFile dir;
    juce::File folder = dir.getFile();
};
} // namespace

TEST_F (TablatureExport, TheFileHoldsTheStepsAtTheHostsTempoAsJuceReadsIt)
{
    hostTempo (96.0);
    const auto result = processor.exportTablatureMidi (folder.getFullPathName(), "tune");
    ASSERT_TRUE (result.ok) << result.message;
    EXPECT_EQ (result.path, folder.getChildFile ("tune.mid").getFullPathName());
    EXPECT_TRUE (result.message.isEmpty());

    // The extra parentheses keep this from being parsed as a function declaration.
    juce::FileInputStream in ((juce::File (result.path)));
    juce::MidiFile file;
    ASSERT_TRUE (file.readFrom (in));
    // Ticks per quarter note; at 96 bpm the single tempo event should hold 60 / 96 = 0.625 seconds
    // per quarter.
    EXPECT_EQ (file.getTimeFormat(), 480);
    ASSERT_EQ (file.getNumTracks(), 1);

    // Copied because updateMatchedPairs changes the sequence: it links each note-on to its
    // note-off, so noteOffObject gives the end tick, and -1 is recorded when none matches.
    juce::MidiMessageSequence track (*file.getTrack (0));
    track.updateMatchedPairs();
    std::vector<Note> notes;
    std::vector<std::pair<int, juce::String>> markers;
    std::vector<double> tempos;
    for (int i = 0; i < track.getNumEvents(); ++i)
    {
        const auto* event = track.getEventPointer (i);
        const auto& m = event->message;
        // getChannel counts 1 to 16, so subtracting one gives the wire channel used in
        // expectedNotes; meta event type 6 is the standard marker.
        if (m.isNoteOn())
            notes.push_back ({ (int) m.getTimeStamp(), event->noteOffObject != nullptr ? (int) event->noteOffObject->message.getTimeStamp() : -1,
                               m.getNoteNumber(), m.getChannel() - 1, m.getVelocity() });
        else if (m.isTextMetaEvent() && m.getMetaEventType() == 6)
            markers.emplace_back ((int) m.getTimeStamp(), m.getTextFromTextMetaEvent());
        else if (m.isTempoMetaEvent())
            tempos.push_back (m.getTempoSecondsPerQuarterNote());
    }
    // Arrays compare start, then end, then key, so simultaneous notes get a fixed order whatever
    // order the file stores them in.
    std::sort (notes.begin(), notes.end());
    EXPECT_EQ (notes, expectedNotes);
    EXPECT_EQ (markers, expectedMarkers);
    EXPECT_EQ (tempos, std::vector<double> { 0.625 });
    // Ten beats of 480 ticks: the silent step still counts toward the length.
    EXPECT_EQ (track.getEndTime(), 4800.0);
}

TEST_F (TablatureExport, AnotherReaderSeesTheSameNotesTimesAndMarkers)
{
    const juce::File python ("/usr/bin/python3");
    if (! python.existsAsFile())
        GTEST_SKIP() << "/usr/bin/python3 is not installed";

    // No tempo from the host: 120.
    const auto result = processor.exportTablatureMidi (folder.getFullPathName(), "tune");
    ASSERT_TRUE (result.ok) << result.message;

    juce::ChildProcess reader;
    const auto script = juce::File (OVERDECK_PROCESSOR_TESTS_DIR).getChildFile ("read-midi.py");
    // The script receives the exported file's path as its one argument and must print a JSON
    // object on stdout.
    ASSERT_TRUE (reader.start (juce::StringArray { python.getFullPathName(), script.getFullPathName(), result.path }, juce::ChildProcess::wantStdOut));
    const auto output = reader.readAllProcessOutput();
    const auto exitCode = reader.getExitCode();
    // Exit code 77 is taken as the script being unable to run here, and its output becomes the
    // skip reason.
    if (exitCode == 77)
        GTEST_SKIP() << output;
    ASSERT_EQ (exitCode, 0u) << output;

    const auto read = juce::JSON::parse (output);
    ASSERT_TRUE (read.isObject()) << output;
    // Format 0 is the single-track layout of the standard.
    EXPECT_EQ ((int) read["format"], 0);
    EXPECT_EQ ((int) read["tracks"], 1);
    EXPECT_EQ ((int) read["ticksPerQuarterNote"], 480);
    // 500000 microseconds per quarter is 120 bpm, the tempo used when no host tempo arrived.
    EXPECT_EQ (juce::JSON::toString (read["tempos"], true), "[500000]");
    EXPECT_EQ ((int) read["end"], 4800);

    std::vector<Note> notes;
    for (const auto& n : *read["notes"].getArray())
        notes.push_back ({ (int) n[0], (int) n[1], (int) n[2], (int) n[3], (int) n[4] });
    EXPECT_EQ (notes, expectedNotes) << output;

    std::vector<std::pair<int, juce::String>> markers;
    for (const auto& m : *read["markers"].getArray())
        markers.emplace_back ((int) m[0], m[1].toString());
    EXPECT_EQ (markers, expectedMarkers) << output;
}

TEST_F (TablatureExport, AnEmptyTablatureWritesNothingAndAnEmptyFolderMeansTheDefault)
{
    // With no steps, the export is refused before any file is written.
    processor.storeTablature ("[]");
    const auto empty = processor.exportTablatureMidi (folder.getFullPathName(), "tune");
    EXPECT_FALSE (empty.ok);
    EXPECT_TRUE (empty.message.contains ("no steps")) << empty.message;
    EXPECT_FALSE (folder.getChildFile ("tune.mid").exists());

    processor.storeTablature (tablature);
    const ScopedEnvironment music ("XDG_MUSIC_DIR", folder.getChildFile ("music").getFullPathName());
    // An empty folder selects the Overdeck subfolder of XDG_MUSIC_DIR, which is created when
    // missing.
    const auto toDefault = processor.exportTablatureMidi ({}, "tune");
    ASSERT_TRUE (toDefault.ok) << toDefault.message;
    EXPECT_EQ (toDefault.path, folder.getFullPathName() + "/music/Overdeck/tune.mid");
    EXPECT_TRUE (juce::File (toDefault.path).existsAsFile());

    // Named, the default folder is created as well; any other missing folder is not.
    folder.getChildFile ("music").deleteRecursively();
    EXPECT_TRUE (processor.exportTablatureMidi (folder.getFullPathName() + "/music/Overdeck", "tune").ok);
    const auto elsewhere = processor.exportTablatureMidi (folder.getFullPathName() + "/other", "tune");
    EXPECT_FALSE (elsewhere.ok);
    EXPECT_TRUE (elsewhere.message.contains ("does not exist")) << elsewhere.message;
}

TEST_F (TablatureExport, ATakenNameIsOfferedTheNextFreeOneAndTheLastNameUsedStaysWithTheProject)
{
    ASSERT_TRUE (processor.exportTablatureMidi (folder.getFullPathName(), "tune").ok);
    const auto older = folder.getChildFile ("tune.mid").loadFileAsString();
    // An export at 150 bpm would differ in its bytes, so the unchanged contents checked below show
    // the refused export left the first file alone.
    hostTempo (150.0); // the same steps at another tempo: other bytes

    const auto taken = processor.exportTablatureMidi (folder.getFullPathName(), "tune");
    EXPECT_FALSE (taken.ok);
    EXPECT_TRUE (taken.taken);
    EXPECT_EQ (taken.freeName, "tune-2.mid");
    EXPECT_TRUE (taken.message.contains ("\"tune.mid\" is already in")) << taken.message;
    EXPECT_TRUE (taken.message.contains ("save as \"tune-2.mid\"")) << taken.message;
    EXPECT_EQ (folder.getChildFile ("tune.mid").loadFileAsString(), older);
    EXPECT_EQ (processor.getPageRestoreTexts().exportName, "tune"); // a refused export changes nothing

    // The offered name already ends in .mid and is used as given, so exportName then stores it
    // with the extension, unlike the first "tune".
    const auto second = processor.exportTablatureMidi (folder.getFullPathName(), taken.freeName);
    ASSERT_TRUE (second.ok) << second.message;
    EXPECT_EQ (second.path, folder.getChildFile ("tune-2.mid").getFullPathName());
    EXPECT_EQ (processor.getPageRestoreTexts().exportName, "tune-2.mid");

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    // A second processor on the same fake devices; restoring the saved block must bring back the
    // last export name.
    VeltraneProcessor reopened { devices };
    reopened.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (reopened.getPageRestoreTexts().exportName, "tune-2.mid");
}
