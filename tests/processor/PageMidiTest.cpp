#include "OutputTestFixture.h"
#include "support/NoteLedger.h"

#include "editor/PluginEditor.h"

#include <functional>

// Raw MIDI the page plays itself through its Web MIDI: it reaches the ports only while no
// output is configured, but a note it started can always be ended, by the page or by the
// processor when the page can no longer do it.

using PageMidi = EngineTest;

namespace
{
juce::MidiMessage messageOf (const Bytes& bytes) { return { bytes.data(), (int) bytes.size(), 0.0 }; }

/** (channel, note) of every note a port's last message for it switched on. */
std::vector<std::pair<int, int>> stillSounding (const FakeMidiDevices& devices, const juce::String& port)
{
    std::vector<std::pair<int, int>> notes;
    for (const auto& [channel, sounding] : soundingAfter (devices.messagesSentTo (port)))
        for (const auto note : sounding)
            notes.emplace_back (channel, note);
    return notes;
}
} // namespace

TEST_F (PageMidi, NoteOffsForNotesThePageStartedPassOnceOutputsAreConfigured)
{
    processor->playPageMidi ("port-a", messageOf (noteOn (0, 60)));
    processor->playPageMidi ("port-a", messageOf (noteOn (0, 60)));
    processor->playPageMidi ("port-a", messageOf (noteOn (1, 62)));
    configure (outputsJson ({ outputJson ("current_chord_root", "port-p", 0, 48) }));
    devices->clearRecordings();

    struct Row
    {
        const char* what;
        Bytes message;
        bool passes;
    };

    const std::vector<Row> rows {
        { "note-off of a note the page started twice", noteOff (0, 60), true },
        { "its second note-off", noteOff (0, 60), true },
        { "a third one", noteOff (0, 60), false },
        { "note-on of velocity 0 for a note the page started", { 0x91, 62, 0x00 }, true },
        { "note-off of a note the page never started", noteOff (0, 61), false },
        { "note-on", noteOn (0, 65), false },
        { "controller", { 0xb0, 7, 100 }, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto expected = wire ("port-a");
        if (row.passes)
            expected = concat ({ expected, row.message });

        processor->playPageMidi ("port-a", messageOf (row.message));

        EXPECT_EQ (wire ("port-a"), expected);
    }
}

TEST_F (PageMidi, NotesThePageLeftSoundingEndWithThePanicTheEditorAndTheProcessor)
{
    struct Path
    {
        const char* what;
        bool editorOpen;
        std::function<void (std::unique_ptr<VeltraneProcessor>&, std::unique_ptr<juce::AudioProcessorEditor>&)> end;
    };

    const std::vector<Path> paths {
        { "all notes off", false, [] (auto& owned, auto&)
          { owned->allNotesOff(); } },
        { "editor closed", true, [] (auto&, auto& editor)
          { editor.reset(); } },
        { "processor destroyed", false, [] (auto& owned, auto&)
          { owned.reset(); } },
    };

    setWebViewHelperExecutable (juce::File ("/nonexistent/overdeck-webview-helper"));

    for (const auto& path : paths)
    {
        SCOPED_TRACE (path.what);
        processor = std::make_unique<VeltraneProcessor> (devices);
        processor->openMidiOutput ("port-a");
        processor->openMidiOutput ("port-p");
        devices->clearRecordings();
        std::unique_ptr<juce::AudioProcessorEditor> editor (path.editorOpen ? processor->createEditor() : nullptr);

        processor->playPageMidi ("port-a", messageOf (noteOn (0, 60)));
        processor->playPageMidi ("port-a", messageOf (noteOn (0, 60))); // started twice: two note-offs end it
        processor->playPageMidi ("port-a", messageOf (noteOn (9, 64)));
        processor->playPageMidi ("port-p", messageOf (noteOn (2, 67)));
        processor->playPageMidi ("port-a", messageOf (noteOn (0, 62)));
        processor->playPageMidi ("port-a", messageOf ({ 0x90, 62, 0x00 })); // the page ended this one itself
        processor->playPageMidi ("port-b", messageOf (noteOn (0, 70))); // not open: never sounded
        // Outputs configured since do not make the page's notes any less its own.
        configure (outputsJson ({ outputJson ("current_chord_root", "port-b", 5, 48) }));

        ASSERT_EQ (stillSounding (*devices, "port-a"), (std::vector<std::pair<int, int>> { { 0, 60 }, { 9, 64 } }));
        ASSERT_EQ (stillSounding (*devices, "port-p"), (std::vector<std::pair<int, int>> { { 2, 67 } }));

        path.end (processor, editor);

        // Every note-on that reached a port has had its note-off.
        NoteLedger ledger;
        for (const auto* port : { "port-a", "port-p" })
            ledger.addFrom (port, devices->messagesSentTo (port), 0);
        EXPECT_EQ (ledger.findMismatches ({}, { "port-a", "port-p" }), juce::StringArray());
        EXPECT_TRUE (wire ("port-b").empty());

        if (processor != nullptr)
        {
            // Ended once: the page's own note-off for it is now a stray one and stays out.
            const auto before = wire ("port-a");
            processor->playPageMidi ("port-a", messageOf (noteOff (0, 60)));
            EXPECT_EQ (wire ("port-a"), before);
        }

        editor.reset();
    }
}
