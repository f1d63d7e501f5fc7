/*
 * Pins the saved-state block byte for byte and checks what a restore does with complete, partial,
 * malformed and odd-typed blocks. The StateFormat fixture builds on StateTestFixture, whose
 * processor, fake devices, save() and restore() the tests use, and adds helpers that move choice
 * parameters, seed the engine fields and run audio blocks. Saves are compared with blocks built by
 * StateBytes, restores start from a golden block written property by property, and a parameterised
 * suite traces how properties of an unexpected var type are converted. The last tests check what a
 * restore notifies and that it sends no MIDI.
 */
#include "StateBytes.h"
#include "StateTestFixture.h"

#include "processor/HostParameters.h"
#include "processor/PluginProcessor.h"
#include "support/FakeMidiDevices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
// Two nodes, the second with empty chord fields; used both to seed the processor and as a saved
// property, which a save writes back re-formatted.
const char* const nodesJson = R"([
  {"id": "node-a", "scaleId": "A_harmonic_minor", "scaleLabel": "A Harmonic Minor", "chordName": "Am7", "chordLabel": "Am7", "root": 9},
  {"id": "node-b", "scaleId": "C_diatonic", "scaleLabel": "C Diatonic", "chordName": "", "chordLabel": "", "root": 0}
])";

// Parses and re-prints JSON so expectations share the processor's formatting rather than the
// literal's whitespace.
juce::String reformatted (const juce::String& json)
{
    return juce::JSON::toString (juce::JSON::parse (json));
}

/** Counts the host notifications of one parameter. */
struct ParameterChanges final : juce::AudioProcessorParameter::Listener
{
    // Registers in the constructor and unregisters in the destructor, so counting spans exactly
    // the object's lifetime in a test scope.
    explicit ParameterChanges (juce::AudioProcessorParameter& p) :
        parameter (p) { parameter.addListener (this); }
    ~ParameterChanges() override { parameter.removeListener (this); }
    // Each value change counts once; gesture begin and end are ignored.
    void parameterValueChanged (int, float) override { ++count; }
    void parameterGestureChanged (int, bool) override {}

    juce::AudioProcessorParameter& parameter;
    // Atomic, so reading it is not a data race if a notification arrives on another thread.
    std::atomic<int> count { 0 };
};

class StateFormat : public StateTestFixture
{
protected:
    // Precondition: id must name an AudioParameterChoice in the parameter state, since the cast
    // result is dereferenced unchecked.
    juce::AudioParameterChoice& choice (const char* id)
    {
        return *dynamic_cast<juce::AudioParameterChoice*> (processor.getParameterState().getParameter (id));
    }

    void moveChoice (const char* id, int index)
    {
        auto& parameter = choice (id);
        // The index is turned into the normalised value and set through the host-notifying call,
        // as a user move would be.
        parameter.setValueNotifyingHost (parameter.convertTo0to1 ((float) index));
    }

    /** Sets the chord as a restore would, without a pass. */
    void setChord (CurrentChord::Value chord)
    {
        // Changes the chord inside withEngineParts directly, so no processing pass runs.
        processor.withEngineParts ([&] (VeltraneProcessor::EngineParts& parts)
                                   { parts.chord.restore (std::move (chord)); });
    }

    /** Fields a restore must leave alone when its block does not carry them. */
    void fillEngineFields()
    {
        // Every value differs from the defaults and from the golden block, so the two checks below
        // can tell untouched fields from reset ones.
        processor.withEngineParts ([] (VeltraneProcessor::EngineParts& parts)
                                   {
            parts.pageLists.outputsSettings = "earlier settings";
            // Name, root, pitch-class mask and voicing, matched field by field in
            // expectEngineFieldsUntouched.
            parts.chord.restore ({ "G7", 7, 0x0c84, { 55, 59, 62, 65 } });
            parts.pageLists.nextChordSettings = R"({"mode":"earlier"})";
            parts.pageLists.tablature = R"({"tab":"earlier"})"; });
        processor.setSketchpadNodes (nodesJson);
    }

    // Pairs with fillEngineFields: each value it set must read back, including both sketchpad
    // nodes.
    void expectEngineFieldsUntouched()
    {
        const auto texts = processor.getPageRestoreTexts();
        EXPECT_EQ (texts.midiOutputsSettings, "earlier settings");
        const auto chord = processor.getCurrentChord();
        EXPECT_EQ (chord.name, "G7");
        EXPECT_EQ (chord.root, 7);
        EXPECT_EQ (chord.pitchClasses, 0x0c84);
        EXPECT_EQ (chord.voicing, (std::vector<int> { 55, 59, 62, 65 }));
        EXPECT_EQ (texts.nextChordSettings, R"({"mode":"earlier"})");
        EXPECT_EQ (texts.tablature, R"({"tab":"earlier"})");
        EXPECT_EQ (processor.getSketchpadNodesSnapshot()->size(), 2);
    }

    /** What a restored project that does not carry these fields leaves: their defaults. */
    void expectEngineFieldsAtDefaults()
    {
        // Empty texts, no chord name, root and mask 0, no voicing and no sketchpad nodes.
        const auto texts = processor.getPageRestoreTexts();
        EXPECT_EQ (texts.midiOutputsSettings, "");
        const auto chord = processor.getCurrentChord();
        EXPECT_EQ (chord.name, "");
        EXPECT_EQ (chord.root, 0);
        EXPECT_EQ (chord.pitchClasses, 0);
        EXPECT_TRUE (chord.voicing.empty());
        EXPECT_EQ (texts.nextChordSettings, "");
        EXPECT_EQ (texts.tablature, "");
        EXPECT_EQ (processor.getSketchpadNodesSnapshot()->size(), 0);
    }

    void runBlocks (int count, juce::MidiBuffer& hostMidi)
    {
        // Stereo, 128 samples; its content is not checked.
        juce::AudioBuffer<float> audio (2, 128);
        for (int i = 0; i < count; ++i)
        {
            juce::MidiBuffer block;
            processor.processBlock (audio, block);
            // Collects whatever MIDI each block leaves in its buffer, over the whole buffer with
            // no time shift.
            hostMidi.addEvents (block, 0, -1, 0);
        }
        // Lets work queued by the blocks finish before the caller checks notifications or sent
        // bytes.
        processor.waitForPendingWork();
    }
};

/** A complete state as another build of the plug-in writes it. */
Bytes goldenState()
{
    // Count 20 matches the properties written. gone-9 names no fake device, usb-7 is mapped to
    // "Synth" and port-2 to "Keys", which drives the translation checked below.
    return StateBytes()
        .count (20)
        .textProperty ("scaleName", "Harmonic Minor")
        .intProperty ("root", 9)
        .intProperty ("paramScaleRoot", 9)
        .intProperty ("paramScaleClass", 3)
        .intProperty ("midiOutputCount", 2)
        .textProperty ("midiOutput0", "gone-9")
        .textProperty ("midiOutput1", "port-1")
        .intProperty ("midiDeviceMapCount", 2)
        .textProperty ("midiDeviceId0", "usb-7")
        .textProperty ("midiDeviceName0", "Synth")
        .textProperty ("midiDeviceId1", "port-2")
        .textProperty ("midiDeviceName1", "Keys")
        .textProperty ("midiOutputsSettings",
                       R"([{"type":"current_chord_original_voicing","outputPortId":"usb-7","channel":1,"octave":0},)"
                       R"({"type":"scale","outputPortId":"port-2","channel":2,"octave":-1}])")
        .textProperty ("chordName", "Am7")
        .intProperty ("chordRoot", 9)
        .intProperty ("chordPitchClasses", 0x0291)
        .textProperty ("nextChordSettings", R"({"mode":"cycle"})")
        .textProperty ("tablature", R"({"strings":6})")
        .textProperty ("sketchpadNodes", nodesJson)
        .intProperty ("sketchpadNodeIndex", 2)
        .finish();
}
} // namespace

//==============================================================================
TEST_F (StateFormat, GoldenBlockRestoresEveryField)
{
    // A voicing set beforehand lets the test show that restoring a saved chord clears it.
    setChord ({ {}, 0, 0, { 57, 60, 64, 67 } });

    restore (goldenState());

    EXPECT_EQ (processor.getScale().name, "Harmonic Minor");
    EXPECT_EQ (processor.getScale().root, 9);
    EXPECT_EQ (choice (HostParameters::scaleRoot).getIndex(), 9);
    EXPECT_EQ (choice (HostParameters::scaleClass).getIndex(), 3);

    // The absent device stays closed; the saved identifiers of present devices open.
    EXPECT_EQ (devices->openCount ("port-1"), 1);
    // port-2 is present but appears only in the map and the settings, not in the saved output
    // list, so it is not opened.
    EXPECT_EQ (devices->openCount ("port-2"), 0);
    EXPECT_EQ (processor.getOpenPortIdentifiers().size(), 2); // port-1 and the host port

    // usb-7 was "Synth", which is now port-1; port-2 is still port-2.
    const auto texts = processor.getPageRestoreTexts();
    EXPECT_EQ (texts.midiOutputsSettings,
               reformatted (R"([{"type":"current_chord_original_voicing","outputPortId":"port-1","channel":1,"octave":0},)"
                            R"({"type":"scale","outputPortId":"port-2","channel":2,"octave":-1}])"));

    const auto chord = processor.getCurrentChord();
    EXPECT_EQ (chord.name, "Am7");
    EXPECT_EQ (chord.root, 9);
    EXPECT_EQ (chord.pitchClasses, 0x0291);
    // The golden block carries no voicing, so the restored chord has none even though one was set
    // before.
    EXPECT_TRUE (chord.voicing.empty()); // a saved chord has none: the one before does not stay
    EXPECT_EQ (texts.nextChordSettings, R"({"mode":"cycle"})");
    EXPECT_EQ (texts.tablature, R"({"strings":6})");

    const auto nodes = processor.getSketchpadNodesSnapshot();
    ASSERT_EQ (nodes->size(), 2);
    EXPECT_EQ (nodes->getReference (0).id, "node-a");
    EXPECT_EQ (nodes->getReference (0).scaleLabel, "A Harmonic Minor");
    EXPECT_EQ (nodes->getReference (0).root, 9);
    EXPECT_EQ (nodes->getReference (1).scaleId, "C_diatonic");

    EXPECT_EQ (choice (HostParameters::sketchpadNode).getIndex(), 2);
    EXPECT_EQ (processor.getSketchpadSlot(), 2);

    // Opening a port during a restore sends it no bytes.
    EXPECT_TRUE (devices->bytesSentTo ("port-1").empty());
}

TEST_F (StateFormat, FreshInstanceSavesTheMinimalPropertySequence)
{
    // With nothing set, the scale, parameter indices, empty output list, the fixture's two devices
    // and the slot are still written, while settings, chord, tablature and nodes are left out,
    // giving 11 properties.
    const auto expected = StateBytes()
                              .count (11)
                              .textProperty ("scaleName", "major")
                              .intProperty ("root", 0)
                              .intProperty ("paramScaleRoot", 0)
                              .intProperty ("paramScaleClass", 1)
                              .intProperty ("midiOutputCount", 0)
                              .intProperty ("midiDeviceMapCount", 2)
                              .textProperty ("midiDeviceId0", "port-1")
                              .textProperty ("midiDeviceName0", "Synth")
                              .textProperty ("midiDeviceId1", "port-2")
                              .textProperty ("midiDeviceName1", "Keys")
                              .intProperty ("sketchpadNodeIndex", 0)
                              .finish();

    EXPECT_EQ (save(), expected);
}

TEST_F (StateFormat, FullSaveWritesEveryPropertyInOrder)
{
    moveChoice (HostParameters::scaleRoot, 4);
    moveChoice (HostParameters::scaleClass, 6);
    moveChoice (HostParameters::sketchpadNode, 10);
    // Opened port-2 first, yet the save lists port-1 first, so the output list does not follow
    // opening order.
    processor.openMidiOutput ("port-2");
    processor.openMidiOutput ("port-1");
    processor.withEngineParts ([] (VeltraneProcessor::EngineParts& parts)
                               {
        parts.pageLists.outputsSettings = R"([{"outputPortId":"port-2"}])";
        parts.chord.restore ({ "E", 4, 0xffff, {} });
        parts.pageLists.nextChordSettings = "n";
        parts.pageLists.tablature = "t"; });
    processor.setSketchpadNodes (nodesJson);
    // Set last, so "root" and "paramScaleRoot" are both 4.
    processor.setScale ("Whole Tone", 4);

    // Count 20: the same property order as the golden block, with the nodes written re-formatted
    // rather than as given.
    const auto expected = StateBytes()
                              .count (20)
                              .textProperty ("scaleName", "Whole Tone")
                              .intProperty ("root", 4)
                              .intProperty ("paramScaleRoot", 4)
                              .intProperty ("paramScaleClass", 6)
                              .intProperty ("midiOutputCount", 2)
                              .textProperty ("midiOutput0", "port-1")
                              .textProperty ("midiOutput1", "port-2")
                              .intProperty ("midiDeviceMapCount", 2)
                              .textProperty ("midiDeviceId0", "port-1")
                              .textProperty ("midiDeviceName0", "Synth")
                              .textProperty ("midiDeviceId1", "port-2")
                              .textProperty ("midiDeviceName1", "Keys")
                              .textProperty ("midiOutputsSettings", R"([{"outputPortId":"port-2"}])")
                              .textProperty ("chordName", "E")
                              .intProperty ("chordRoot", 4)
                              .intProperty ("chordPitchClasses", 0xffff)
                              .textProperty ("nextChordSettings", "n")
                              .textProperty ("tablature", "t")
                              .textProperty ("sketchpadNodes", reformatted (nodesJson).toStdString())
                              .intProperty ("sketchpadNodeIndex", 10)
                              .finish();

    EXPECT_EQ (save(), expected);
}

TEST_F (StateFormat, SaveReplacesTheHostBlockContents)
{
    // The block starts with 28 bytes; after the call it must equal a save exactly, so the state
    // replaces the old contents instead of appending to them.
    juce::MemoryBlock block ("leftover bytes from the host", 28);
    processor.getStateInformation (block);

    const auto saved = save();
    ASSERT_EQ (block.getSize(), saved.size());
    EXPECT_EQ (std::memcmp (block.getData(), saved.data(), saved.size()), 0);
}

TEST_F (StateFormat, RoundTripIntoANewInstanceKeepsEveryField)
{
    restore (goldenState());
    const auto first = save();

    // Shares the fixture's devices, so port identifiers and names match and the second save must
    // equal the first byte for byte.
    VeltraneProcessor second (devices);
    second.setStateInformation (first.data(), (int) first.size());

    juce::MemoryBlock again;
    second.getStateInformation (again);
    EXPECT_EQ (Bytes (static_cast<const std::uint8_t*> (again.getData()),
                      static_cast<const std::uint8_t*> (again.getData()) + again.getSize()),
               first);
    EXPECT_EQ (second.getScale().name, processor.getScale().name);
    EXPECT_EQ (second.getPageRestoreTexts().midiOutputsSettings, processor.getPageRestoreTexts().midiOutputsSettings);
    EXPECT_EQ (second.getCurrentChord().pitchClasses, processor.getCurrentChord().pitchClasses);
    EXPECT_EQ (second.getSketchpadSlot(), 2);
}

//==============================================================================
TEST_F (StateFormat, TreeWithoutPropertiesGivesTheDefaults)
{
    // Parameters and slot are moved off their defaults first, so the reset to defaults below can
    // be seen.
    fillEngineFields();
    moveChoice (HostParameters::scaleRoot, 5);
    moveChoice (HostParameters::scaleClass, 4);
    processor.selectSketchpadNodeFromPage ("node-b"); // slot 2
    ASSERT_EQ (choice (HostParameters::sketchpadNode).getIndex(), 2);
    ASSERT_EQ (processor.getSketchpadSlot(), 2);

    // A tree with zero properties still counts as a state: every field it omits goes back to its
    // default, unlike the blocks of the next test.
    restore (StateBytes().count (0).finish());

    EXPECT_EQ (processor.getScale().name, "major");
    EXPECT_EQ (processor.getScale().root, 0);
    EXPECT_EQ (choice (HostParameters::scaleRoot).getIndex(), 0);
    EXPECT_EQ (choice (HostParameters::scaleClass).getIndex(), 1);
    EXPECT_EQ (choice (HostParameters::sketchpadNode).getIndex(), 0);
    EXPECT_EQ (processor.getSketchpadSlot(), 0);
    expectEngineFieldsAtDefaults();
}

TEST_F (StateFormat, BlocksWithoutATreeChangeNothing)
{
    // None of the inputs below reads as a tree, so every field set here, including the moved
    // parameter, must survive all of them.
    fillEngineFields();
    moveChoice (HostParameters::scaleClass, 4);

    const Bytes emptyTypeName { 0, 1, 'r', 'o', 'o', 't', 0, 5, 1, 3, 0, 0, 0, 0 };
    restore ({});
    restore (emptyTypeName);
    // Null data with a positive size, and valid data with a negative size, are both read as
    // nothing.
    processor.setStateInformation (nullptr, 10);
    processor.setStateInformation (goldenState().data(), -4);

    // Larger than any real state: not read at all.
    auto oversized = StateBytes().count (1).textProperty ("scaleName", std::string (17 * 1024 * 1024, 'x')).finish();
    restore (oversized);

    EXPECT_EQ (processor.getScale().name, "major");
    EXPECT_EQ (choice (HostParameters::scaleClass).getIndex(), 4);
    expectEngineFieldsUntouched();
}

TEST_F (StateFormat, TypeNameIsNotCompared)
{
    // A type name other than the default still restores its properties.
    restore (StateBytes ("SomethingElse").count (1).intProperty ("root", 5).finish());
    EXPECT_EQ (processor.getScale().root, 5);
}

//==============================================================================
struct ConversionCase
{
    const char* what;
    // A whole block, usually built with StateBytes; the fields after it are the expected values
    // once it is restored.
    Bytes block;
    juce::String scaleName;
    int root;
    int chordPitchClasses;
    int sketchpadSlot;
};

class StateConversions : public StateFormat, public ::testing::WithParamInterface<ConversionCase>
{
};

TEST_P (StateConversions, PropertiesOfTheOtherTypeConvertLikeJuceVars)
{
    const auto& c = GetParam();
    restore (c.block);
    EXPECT_EQ (processor.getScale().name, c.scaleName) << c.what;
    EXPECT_EQ (processor.getScale().root, c.root) << c.what;
    EXPECT_EQ (processor.getCurrentChord().pitchClasses, c.chordPitchClasses) << c.what;
    EXPECT_EQ (processor.getSketchpadSlot(), c.sketchpadSlot) << c.what;
    // The slot is checked on both the processor and the host parameter, which a restore keeps in
    // step.
    EXPECT_EQ (choice (HostParameters::sketchpadNode).getIndex(), c.sketchpadSlot) << c.what;
}

namespace
{
// Builds var bytes for rawProperty: the fixed three-byte prefix ahead of the payload, then the
// double's 8 bytes, low byte first.
Bytes doubleVar (double value)
{
    Bytes out { 1, 9, 4 };
    std::uint64_t bits;
    // memcpy copies the bit pattern without breaking aliasing rules, as a pointer cast would.
    std::memcpy (&bits, &value, 8);
    for (int i = 0; i < 8; ++i)
        out.push_back ((std::uint8_t) (bits >> (8 * i)));
    return out;
}
} // namespace

// Traced rows: int 42 as a name reads "42"; "  -7x" as a root reads -7; "65537" as a mask keeps
// its low 16 bits, 1; 65536 gives 0 and -1 gives 0xffff; 4.9 as a slot reads 4; 1e300 clamps to
// 2147483647; NaN reads 0 as a number and "0.0" as a name; a later "root" 8 replaces 3. Mask rows
// carry chordName "C" because an empty name restores no chord.
INSTANTIATE_TEST_SUITE_P (
    Cases, StateConversions,
    ::testing::Values (
        ConversionCase { "text where ints belong, int where text belongs",
                         StateBytes().count (5).intProperty ("scaleName", 42).textProperty ("root", "  -7x").textProperty ("chordName", "C").textProperty ("chordPitchClasses", "65537").textProperty ("sketchpadNodeIndex", "3").finish(),
                         "42", -7, 1, 3 },
        ConversionCase { "16-bit cut of the chord mask",
                         StateBytes().count (2).textProperty ("chordName", "C").intProperty ("chordPitchClasses", 65536).finish(),
                         "major", 0, 0, 0 },
        ConversionCase { "negative mask keeps its low 16 bits",
                         StateBytes().count (2).textProperty ("chordName", "C").intProperty ("chordPitchClasses", -1).finish(),
                         "major", 0, 0xffff, 0 },
        ConversionCase { "doubles, bools and int64 as ints",
                         StateBytes().count (4).rawProperty ("root", { 1, 1, 2 }).textProperty ("chordName", "C").rawProperty ("chordPitchClasses", { 1, 9, 6, 0x91, 0x08, 0, 0, 1, 0, 0, 0 }).rawProperty ("sketchpadNodeIndex", doubleVar (4.9)).finish(),
                         "major", 1, 0x0891, 4 },
        ConversionCase { "out-of-range and not-a-number doubles",
                         StateBytes().count (3).rawProperty ("root", doubleVar (1e300)).rawProperty ("sketchpadNodeIndex", doubleVar (std::nan (""))).rawProperty ("scaleName", doubleVar (std::nan (""))).finish(),
                         "0.0", 2147483647, 0, 0 },
        ConversionCase { "huge digit runs wrap like getIntValue",
                         StateBytes().count (1).textProperty ("root", "-2147483648").finish(), "major", -2147483647 - 1, 0, 0 },
        ConversionCase { "void, binary and array values read as empty / zero, an empty scale name as missing",
                         StateBytes().count (3).rawProperty ("scaleName", { 0 }).rawProperty ("root", { 1, 4, 8, 1, 2, 3 }).rawProperty ("sketchpadNodeIndex", { 1, 3, 7, 1, 1, 0 }).finish(),
                         "major", 0, 0, 0 },
        ConversionCase { "a later duplicate replaces the earlier value",
                         StateBytes().count (2).intProperty ("root", 3).intProperty ("root", 8).finish(), "major", 8, 0, 0 },
        ConversionCase { "malformed UTF-8 never matches a name and is replaced in values",
                         StateBytes().count (2).intProperty ("ro\xffot", 5).textProperty ("scaleName", "C\xc3 Major\xff").finish(),
                         juce::String::fromUTF8 ("C\xef\xbf\xbd Major\xef\xbf\xbd"), 0, 0, 0 },
        ConversionCase { "text ends at an embedded NUL",
                         StateBytes().count (1).rawProperty ("scaleName", { 1, 7, 5, 'A', 'b', 0, 'c', 'd', 0 }).finish(),
                         "Ab", 0, 0, 0 }));

//==============================================================================
TEST_F (StateFormat, OutOfRangeParameterIndicesTakeTheirDefaults)
{
    // Four nodes make slot 4 valid, so both parameters and the slot start away from their
    // defaults.
    moveChoice (HostParameters::scaleRoot, 3);
    moveChoice (HostParameters::scaleClass, 5);
    processor.setSketchpadNodes (R"([{"id":"1"},{"id":"2"},{"id":"3"},{"id":"4"}])");
    processor.selectSketchpadNodeFromPage ("4");
    ASSERT_EQ (choice (HostParameters::sketchpadNode).getIndex(), 4);
    ASSERT_EQ (processor.getSketchpadSlot(), 4);

    for (const auto& [root, scaleClass, slot] : { std::tuple { 12, 7, 11 }, std::tuple { -1, -1, -1 } })
    {
        // Both rows are out of range, one above (12, 7, 11) and one negative; each must give scale
        // root 0, scale class 1 and slot 0.
        restore (StateBytes().count (3).intProperty ("paramScaleRoot", root).intProperty ("paramScaleClass", scaleClass).intProperty ("sketchpadNodeIndex", slot).finish());

        EXPECT_EQ (choice (HostParameters::scaleRoot).getIndex(), 0);
        EXPECT_EQ (choice (HostParameters::scaleClass).getIndex(), 1);
        EXPECT_EQ (choice (HostParameters::sketchpadNode).getIndex(), 0);
        EXPECT_EQ (processor.getSketchpadSlot(), 0);

        // Moved back off the defaults so the next row starts from the same non-default values.
        moveChoice (HostParameters::scaleRoot, 3);
        moveChoice (HostParameters::scaleClass, 5);
        processor.selectSketchpadNodeFromPage ("4");
    }
}

TEST_F (StateFormat, AnEmptyChordNameRestoresNoChord)
{
    fillEngineFields();
    // With an empty chord name the root and mask are ignored; the other omitted fields reset
    // because the block is a tree, so everything reads as defaults.
    restore (StateBytes().count (4).textProperty ("chordName", "").intProperty ("chordRoot", 2).intProperty ("chordPitchClasses", 5).textProperty ("tablature", "").finish());
    expectEngineFieldsAtDefaults();
}

TEST_F (StateFormat, SketchpadSlotAlreadyCurrentIsRecordedWithoutNotifyingAnyone)
{
    processor.setSketchpadNodes (nodesJson);
    // The parameter moves to 2 while the slot stays 0, since the slot follows the parameter only
    // when a block runs.
    moveChoice (HostParameters::sketchpadNode, 2); // no block has seen it yet
    ASSERT_EQ (processor.getSketchpadSlot(), 0);

    std::atomic<int> announced { 0 };
    processor.setHostNotifications ({}, {}, [&] (int, const juce::String&)
                                    { ++announced; });

    ParameterChanges changes (choice (HostParameters::sketchpadNode));
    // Restoring the slot the parameter already holds must record it without moving the parameter,
    // so no host notification is counted.
    restore (StateBytes().count (1).intProperty ("sketchpadNodeIndex", 2).finish());

    EXPECT_EQ (changes.count.load(), 0);
    EXPECT_EQ (processor.getSketchpadSlot(), 2);

    juce::MidiBuffer hostMidi;
    runBlocks (3, hostMidi);
    EXPECT_EQ (announced.load(), 0);

    // A slot that differs moves the parameter once, and is not announced either.
    restore (StateBytes().count (1).intProperty ("sketchpadNodeIndex", 1).finish());
    // Slot 1 differs from the parameter's 2, so the parameter moves once; the announcement
    // callback still never fires over the next blocks.
    EXPECT_EQ (changes.count.load(), 1);
    runBlocks (3, hostMidi);
    EXPECT_EQ (announced.load(), 0);

    // Clears the callbacks so the lambda holding a reference to the local counter cannot run after
    // the test ends.
    processor.setHostNotifications ({}, {}, {});
}

TEST_F (StateFormat, RestoreSendsNoMidiAndTheNextBlocksSeeNoScaleChange)
{
    // Restores the golden block, which opens port-1, then runs three blocks; neither the host
    // buffer nor any device may receive MIDI, and the scale stays as restored.
    restore (goldenState());

    juce::MidiBuffer hostMidi;
    runBlocks (3, hostMidi);

    EXPECT_EQ (hostMidi.getNumEvents(), 0);
    EXPECT_EQ (processor.getScale().name, "Harmonic Minor");
    EXPECT_EQ (processor.getScale().root, 9);
    EXPECT_TRUE (devices->bytesSentTo ("port-1").empty());
    EXPECT_TRUE (devices->bytesSentTo ("port-2").empty());
}
