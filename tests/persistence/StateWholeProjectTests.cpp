/*
 * Checks that a restore replaces the whole project. For each known property the instance is first
 * loaded with an earlier project in which nothing is at its default. It is then restored from a
 * block that has the property, lacks it, or holds it empty, and the value is read back. Blocks
 * come from Property writers through block, which declares exactly as many properties as it is
 * given. Further tests restore values the processor cannot read and expect defaults, and compare a
 * restore made over an earlier project with one made into a fresh instance.
 */
#include "StateBytes.h"
#include "StateTestFixture.h"

#include "persistence/PlaySettingsJson.h"
#include "processor/HostParameters.h"

#include <functional>
#include <string>
#include <vector>

// A restore is the whole project: every property the format knows takes its value from
// the restored block, and one the block lacks (or holds empty) takes its default, whatever
// the instance held before.

namespace
{
/** One property of the block: how to write it. */
using Property = std::function<void (StateBytes&)>;

Property text (std::string key, std::string value)
{
    // Key and value are captured by copy, so the writer stays usable after the caller's strings
    // are gone.
    return [key, value] (StateBytes& bytes)
    { bytes.textProperty (key, value); };
}

Property number (std::string key, int value)
{
    return [key, value] (StateBytes& bytes)
    { bytes.intProperty (key, value); };
}

// The declared count always equals the number of writers; an empty list gives a block declaring
// zero properties.
std::vector<std::uint8_t> block (const std::vector<Property>& properties)
{
    auto bytes = StateBytes().count ((std::int64_t) properties.size());
    for (const auto& property : properties)
        property (bytes);
    return bytes.finish();
}

// A single output on port-1; the main test asserts exactly one output config before each variant.
const std::string earlierOutputs = R"([{"type":"scale","outputPortId":"port-1","channel":5,"octave":0}])";
// Four nodes, asserted as n1;n2;n3;n4; before each variant, so nodes kept from before the restore
// would show up.
const std::string earlierNodes = R"([{"id":"n1","scaleId":"d_whole_tone","chordName":"D+"},{"id":"n2"},{"id":"n3"},{"id":"n4"}])";

/** The project the instance holds before each restore: every property set, none to its default. */
std::vector<Property> earlierProject()
{
    return { text ("scaleName", "Harmonic Minor"),
             number ("root", 9),
             number ("paramScaleRoot", 9),
             number ("paramScaleClass", 5),
             text ("midiOutputsSettings", earlierOutputs),
             text ("chordName", "G7"),
             number ("chordRoot", 7),
             number ("chordPitchClasses", 0x0c84),
             text ("nextChordSettings", R"({"mode":"earlier"})"),
             text ("tablature", R"([{"scaleId":"c_diatonic","chordName":"Am","beats":4}])"),
             text ("sketchpadNodes", earlierNodes),
             number ("sketchpadNodeIndex", 4),
             text ("playSettings", R"({"mode":"chords","followTransport":true})"),
             number ("editorWidth", 1700),
             number ("editorHeight", 1000),
             text ("lastExportName", "earlier") };
}

class StateWholeProject : public StateTestFixture
{
protected:
    int choiceIndex (const char* id)
    {
        // The id must name an existing choice parameter, because the result of the cast is
        // dereferenced without a check.
        return dynamic_cast<juce::AudioParameterChoice*> (processor.getParameterState().getParameter (id))->getIndex();
    }

    std::string chordText()
    {
        // Puts name, root, pitch-class mask and voicing into one string, so a single comparison
        // covers the whole chord; an empty voicing leaves the word voicing at the end.
        const auto chord = processor.getCurrentChord();
        std::string voicing;
        for (const auto note : chord.voicing)
            voicing += " " + std::to_string (note);
        return chord.name.toStdString() + " root " + std::to_string (chord.root) + " pcs " + std::to_string (chord.pitchClasses)
               + " voicing" + voicing;
    }

    std::string nodesText()
    {
        // Each node id followed by a semicolon; with no nodes the string is empty.
        std::string ids;
        for (const auto& node : *processor.getSketchpadNodesSnapshot())
            ids += node.id.toStdString() + ";";
        return ids;
    }

    std::string editorSizeText()
    {
        const auto size = processor.getEditorSize();
        // Gives none when the processor holds no editor size.
        return size.has_value() ? std::to_string (size->width) + "x" + std::to_string (size->height) : "none";
    }
};

// The text PlaySettingsJson writes for default settings, which a restore without readable play
// settings must reproduce.
const std::string defaultPlaySettings = PlaySettingsJson::write (PlaySettings {}).toStdString();
} // namespace

TEST_F (StateWholeProject, EveryPropertyComesFromTheRestoredProjectOrTakesItsDefault)
{
    struct Case
    {
        const char* key;
        /** Properties the case needs beside its own (a chord's root needs its name). */
        std::vector<Property> alongside;
        Property present;
        std::function<std::string()> read;
        // whenPresent is what read returns after the property is restored, and byDefault is what
        // it returns when the property is missing or empty.
        std::string whenPresent, byDefault;
    };

    // The chord cases expect an empty voicing even though one is set before each restore, so the
    // earlier voicing must not survive. paramScaleClass defaults to index 1, not 0. The
    // playSettings value is expected in the normalised form that read and write give back. Each
    // editor dimension needs the other alongside, or the size reads as none.
    const std::vector<Case> cases {
        { "scaleName", {}, text ("scaleName", "Octatonic"), [this]
          { return processor.getScale().name.toStdString(); },
          "Octatonic",
          "major" },
        { "root", {}, number ("root", 5), [this]
          { return std::to_string (processor.getScale().root); },
          "5",
          "0" },
        { "paramScaleRoot", {}, number ("paramScaleRoot", 4), [this]
          { return std::to_string (choiceIndex (HostParameters::scaleRoot)); },
          "4",
          "0" },
        { "paramScaleClass", {}, number ("paramScaleClass", 3), [this]
          { return std::to_string (choiceIndex (HostParameters::scaleClass)); },
          "3",
          "1" },
        { "sketchpadNodeIndex", {}, number ("sketchpadNodeIndex", 2), [this]
          { return std::to_string (choiceIndex (HostParameters::sketchpadNode)) + "/" + std::to_string (processor.getSketchpadSlot()); },
          "2/2",
          "0/0" },
        { "midiOutputsSettings", {}, text ("midiOutputsSettings", R"([{"type":"chord_root","outputPortId":"port-2","channel":2,"octave":0},{"type":"scale","outputPortId":"port-2","channel":3,"octave":0}])"), [this]
          { return std::to_string (processor.getOutputConfigs().size()) + " outputs"; },
          "2 outputs",
          "0 outputs" },
        { "chordName", {}, text ("chordName", "Am"), [this]
          { return chordText(); },
          "Am root 0 pcs 0 voicing",
          " root 0 pcs 0 voicing" },
        { "chordRoot", { text ("chordName", "Am") }, number ("chordRoot", 9), [this]
          { return chordText(); },
          "Am root 9 pcs 0 voicing",
          "Am root 0 pcs 0 voicing" },
        { "chordPitchClasses", { text ("chordName", "Am") }, number ("chordPitchClasses", 0x0211), [this]
          { return chordText(); },
          "Am root 0 pcs 529 voicing",
          "Am root 0 pcs 0 voicing" },
        { "nextChordSettings", {}, text ("nextChordSettings", R"({"mode":"random"})"), [this]
          { return processor.getPageRestoreTexts().nextChordSettings.toStdString(); },
          R"({"mode":"random"})",
          "" },
        { "tablature", {}, text ("tablature", R"([{"scaleId":"d_diatonic","chordName":"Em","beats":2}])"), [this]
          { return processor.getPageRestoreTexts().tablature.toStdString(); },
          R"([{"scaleId":"d_diatonic","chordName":"Em","beats":2}])",
          "" },
        { "sketchpadNodes", {}, text ("sketchpadNodes", R"([{"id":"m1"},{"id":"m2"}])"), [this]
          { return nodesText(); },
          "m1;m2;",
          "" },
        { "playSettings", {}, text ("playSettings", R"({"mode":"scale"})"), [this]
          { return processor.getPageRestoreTexts().playSettings.toStdString(); },
          PlaySettingsJson::write (PlaySettingsJson::read (R"({"mode":"scale"})")).toStdString(),
          defaultPlaySettings },
        { "editorWidth", { number ("editorHeight", 700) }, number ("editorWidth", 1100), [this]
          { return editorSizeText(); },
          "1100x700",
          "none" },
        { "editorHeight", { number ("editorWidth", 1100) }, number ("editorHeight", 700), [this]
          { return editorSizeText(); },
          "1100x700",
          "none" },
        { "lastExportName", {}, text ("lastExportName", "chorus.mid"), [this]
          { return processor.getPageRestoreTexts().exportName.toStdString(); },
          "chorus.mid",
          "" },
    };

    for (const auto& c : cases)
    {
        struct Variant
        {
            const char* name;
            std::optional<Property> own;
            std::string expected;
        };
        // The empty variant writes a text even for number properties, and it must read the same as
        // leaving the property out.
        const Variant variants[] = { { "present", c.present, c.whenPresent },
                                     { "missing", std::nullopt, c.byDefault },
                                     { "empty", text (c.key, ""), c.byDefault } };

        for (const auto& variant : variants)
        {
            SCOPED_TRACE (std::string (c.key) + " " + variant.name);

            // Every variant starts from the earlier project, so any value surviving from it in
            // place of the default fails the check.
            restore (block (earlierProject()));
            // The voicing is set by hand because earlierProject writes none, which lets the chord
            // cases show that a restore clears it.
            processor.withEngineParts ([] (VeltraneProcessor::EngineParts& parts)
                                       {
                auto chord = parts.chord.get();
                chord.voicing = { 55, 59, 62, 65 }; // as the page gives it
                parts.chord.restore (chord); });
            // Confirms that the earlier project took hold before the variant's restore.
            ASSERT_EQ (processor.getOutputConfigs().size(), 1);
            ASSERT_EQ (nodesText(), "n1;n2;n3;n4;");

            // The companion properties come first, then the variant's own property if it has one,
            // so the missing variant restores only the companions.
            auto properties = c.alongside;
            if (variant.own.has_value())
                properties.push_back (*variant.own);
            restore (block (properties));

            EXPECT_EQ (c.read(), variant.expected);
        }
    }
}

TEST_F (StateWholeProject, ValuesThatCannotBeReadTakeTheDefaultsToo)
{
    const juce::String tooDeep = juce::String::repeatedString ("[", 100);
    // Every case restores only unreadable values over the earlier project. Each checked value must
    // then be its default, whether its own property was bad or absent. One case stores number
    // properties as texts.
    const std::vector<std::pair<const char*, std::vector<Property>>> cases {
        { "texts nested too deeply", { text ("midiOutputsSettings", tooDeep.toStdString()), text ("sketchpadNodes", tooDeep.toStdString()), text ("playSettings", tooDeep.toStdString()) } },
        { "nodes that are no list", { text ("sketchpadNodes", R"({"id":"n9"})") } },
        { "numbers held as other texts", { text ("paramScaleClass", "  "), text ("root", "") } },
        { "export names an export would refuse", { text ("lastExportName", "../../.bashrc") } },
        { "an export name with a control character", { text ("lastExportName", "a\nb") } },
        { "an export name too long", { text ("lastExportName", std::string (300, 'x')) } },
    };

    for (const auto& [name, properties] : cases)
    {
        SCOPED_TRACE (name);
        restore (block (earlierProject()));
        restore (block (properties));

        EXPECT_EQ (processor.getScale().root, 0);
        EXPECT_EQ (choiceIndex (HostParameters::scaleRoot), 0);
        EXPECT_EQ (choiceIndex (HostParameters::scaleClass), 1);
        EXPECT_EQ (choiceIndex (HostParameters::sketchpadNode), 0);
        EXPECT_EQ (processor.getOutputConfigs().size(), 0);
        EXPECT_EQ (processor.getPageRestoreTexts().midiOutputsSettings, "");
        EXPECT_EQ (nodesText(), "");
        EXPECT_EQ (processor.getPageRestoreTexts().playSettings.toStdString(), defaultPlaySettings);
        EXPECT_EQ (processor.getPageRestoreTexts().exportName, "");
    }
}

// A fresh instance restored from an empty block is the reference. The fixture's instance, restored
// from the earlier project first, must then save the same tree.
TEST_F (StateWholeProject, WhatARestoreLeavesDoesNotDependOnWhatWasThereBefore)
{
    const auto emptyProject = block ({});
    VeltraneProcessor fresh { devices };
    fresh.setStateInformation (emptyProject.data(), (int) emptyProject.size());
    juce::MemoryBlock freshBlock;
    fresh.getStateInformation (freshBlock);

    restore (block (earlierProject()));
    restore (emptyProject);

    const auto saved = save();
    const auto asXml = [] (const void* data, size_t size)
    { return juce::ValueTree::readFromData (data, size).toXmlString().toStdString(); };
    EXPECT_EQ (asXml (saved.data(), saved.size()), asXml (freshBlock.getData(), freshBlock.getSize()));
}
