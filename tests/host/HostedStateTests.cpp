/*
 * Builds a plug-in state from raw bytes, restores it into a hosted VST3 instance, and reads the
 * result back in three ways: the saved plug-in tree, the parameter texts the host sees, and a
 * second instance restored from that save. The fixture finds the VST3 format and its description
 * once per test. `instantiate`, `saveOf` and `parameterText` work on any instance it makes.
 * `componentState` and `pluginTree` unwrap a host-level save into the plug-in's own ValueTree. The
 * order matters: restore, save and compare, then restore into the second instance before preparing
 * it to play.
 */
#include "HostedPlugin.h"
#include "persistence/StateBytes.h"

#include <gtest/gtest.h>

// A host project saved and reopened: the built VST3 is hosted through JUCE, a state is
// restored into one instance, saved, and restored into a second instance, which must
// save the same bytes, show the same fields and play nothing by itself.

namespace
{
// The output names a port id the test expects to be absent, so the settings text is kept while the
// device drops out of the output list.
const char* const settingsJson = R"([{"type":"scale","outputPortId":"overdeck-absent-port","channel":4,"octave":1}])";
const char* const nodesJson = R"([{"id":"node-a","scaleId":"A_harmonic_minor","scaleLabel":"A Harmonic Minor","chordName":"Am7","chordLabel":"Am7","root":9},)"
                              R"({"id":"node-b","scaleId":"C_diatonic","scaleLabel":"C Diatonic","chordName":"","chordLabel":"","root":0}])";

// `count` gives 17, the number of properties chained below it, so the two must be changed
// together.
std::vector<std::uint8_t> projectState()
{
    return StateBytes()
        .count (17)
        .textProperty ("scaleName", "Harmonic Minor")
        .intProperty ("root", 9)
        .intProperty ("paramScaleRoot", 9)
        .intProperty ("paramScaleClass", 3)
        .intProperty ("midiOutputCount", 1)
        .textProperty ("midiOutput0", "overdeck-absent-port")
        .intProperty ("midiDeviceMapCount", 1)
        .textProperty ("midiDeviceId0", "overdeck-absent-port")
        .textProperty ("midiDeviceName0", "Overdeck Absent Device")
        .textProperty ("midiOutputsSettings", settingsJson)
        .textProperty ("chordName", "Am7")
        .intProperty ("chordRoot", 9)
        .intProperty ("chordPitchClasses", 0x0291)
        .textProperty ("nextChordSettings", R"({"mode":"cycle"})")
        .textProperty ("tablature", R"({"strings":6})")
        .textProperty ("sketchpadNodes", nodesJson)
        .intProperty ("sketchpadNodeIndex", 2)
        .finish();
}

/** The plug-in's own block inside the VST3 host's saved state (the IComponent chunk). */
juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    // Stays empty when the host state is not JUCE binary XML or has no IComponent child, whose
    // text is base64.
    juce::MemoryBlock component;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* chunk = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (chunk->getAllSubText());
    return component;
}

// An empty or unreadable component block gives an invalid ValueTree, so callers check `getType` or
// `isValid` before reading properties.
juce::ValueTree pluginTree (const juce::MemoryBlock& hostState)
{
    const auto component = componentState (hostState);
    return juce::ValueTree::readFromData (component.getData(), component.getSize());
}

// Parses and reprints the JSON with JUCE's writer, since the restored settings are expected in
// this reprinted form rather than as the literal given.
juce::String reformatted (const char* json)
{
    return juce::JSON::toString (juce::JSON::parse (json));
}

class HostedStateRoundTrip : public ::testing::Test
{
protected:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 256;

    // Keeps the last built format labelled VST3. If JUCE cannot describe it, the fatal assertion
    // stops the test before its body runs and prints the error text from `describe`.
    void SetUp() override
    {
        for (const auto& candidate : HostedPlugin::builtFormats())
            if (juce::String (candidate.label) == "VST3")
                vst3 = candidate;

        format = vst3.create();
        juce::String error;
        description = HostedPlugin::describe (*format, vst3, error);
        ASSERT_NE (description, nullptr) << error;
    }

    std::unique_ptr<juce::AudioPluginInstance> instantiate()
    {
        juce::String error;
        auto instance = HostedPlugin::instantiate (*format, *description, sampleRate, blockSize, error);
        // EXPECT rather than ASSERT because gtest's fatal assertions need a void function; callers
        // assert on a null result themselves.
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    // Returns the host-level block, which `componentState` unwraps into the plug-in's own bytes.
    static juce::MemoryBlock saveOf (juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock block;
        instance.getStateInformation (block);
        return block;
    }

    static juce::String parameterText (juce::AudioPluginInstance& instance, const juce::String& id)
    {
        // The id's JUCE hash code is masked to 31 bits and written in decimal, which is the form
        // compared with the hosted parameter's ID.
        const auto wanted = juce::String ((juce::uint32) id.hashCode() & 0x7fffffffu); // the VST3 parameter number
        for (auto* parameter : instance.getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
                if (hosted->getParameterID() == wanted)
                    return parameter->getCurrentValueAsText();
        // Returns a readable placeholder rather than an empty string, so a failed comparison names
        // the missing parameter.
        return "<no parameter " + id + ">";
    }

    HostedPlugin::Format vst3;
    std::unique_ptr<juce::AudioPluginFormat> format;
    std::unique_ptr<juce::PluginDescription> description;
};
} // namespace

TEST_F (HostedStateRoundTrip, ReopenedProjectHasEveryFieldAndPlaysNothingByItself)
{
    auto first = instantiate();
    ASSERT_NE (first, nullptr);

    const auto fresh = saveOf (*first);
    // A fresh save must already unwrap to the plug-in's own tree type, which shows that
    // `pluginTree` reads the right layer before the restore is checked.
    ASSERT_EQ (pluginTree (fresh).getType().toString(), "VeltraneState");

    // Wraps the raw project bytes in the host-level form the hosted instance accepts; an empty
    // result would mean the wrapping failed.
    const auto project = HostedPlugin::hostStateWith (*first, projectState());
    ASSERT_GT (project.getSize(), 0u);
    first->setStateInformation (project.getData(), (int) project.getSize());

    const auto saved = saveOf (*first);
    const auto tree = pluginTree (saved);
    ASSERT_TRUE (tree.isValid());

    EXPECT_EQ (tree["scaleName"].toString(), "Harmonic Minor");
    EXPECT_EQ ((int) tree["root"], 9);
    EXPECT_EQ ((int) tree["paramScaleRoot"], 9);
    EXPECT_EQ ((int) tree["paramScaleClass"], 3);
    EXPECT_EQ ((int) tree["midiOutputCount"], 0); // the saved device is not on this machine
    EXPECT_EQ (tree["midiOutputsSettings"].toString(), reformatted (settingsJson));
    EXPECT_EQ (tree["chordName"].toString(), "Am7");
    EXPECT_EQ ((int) tree["chordRoot"], 9);
    EXPECT_EQ ((int) tree["chordPitchClasses"], 0x0291);
    EXPECT_EQ (tree["nextChordSettings"].toString(), R"({"mode":"cycle"})");
    EXPECT_EQ (tree["tablature"].toString(), R"({"strings":6})");
    EXPECT_EQ (tree["sketchpadNodes"].toString(), reformatted (nodesJson));
    EXPECT_EQ ((int) tree["sketchpadNodeIndex"], 2);

    // The host sees the restored parameters.
    EXPECT_EQ (parameterText (*first, "scaleRoot"), "A");
    // The restored `paramScaleClass` of 3 must read back as the scale's name, not as a number.
    EXPECT_EQ (parameterText (*first, "scaleClass"), "Harmonic Minor");
    // `sketchpadNodeIndex` 2 picks node-b, the second node, so the text is the index followed by
    // that node's `scaleLabel`.
    EXPECT_EQ (parameterText (*first, "sketchpadNode"), "2: C Diatonic");

    // Reopen the project in a new instance.
    auto second = instantiate();
    ASSERT_NE (second, nullptr);
    // Restores the first instance's save rather than the original project bytes, as a host does on
    // reopening.
    second->setStateInformation (saved.getData(), (int) saved.getSize());

    const auto savedAgain = saveOf (*second);
    // Compares the whole host state byte by byte: any field dropped, reordered or rewritten on the
    // second load shows here.
    EXPECT_TRUE (savedAgain == saved) << "the reopened project saves other bytes";

    const auto treeAgain = pluginTree (savedAgain);
    // Comparing property count, order and values one by one names the mismatching property, which
    // the byte comparison cannot.
    ASSERT_EQ (treeAgain.getNumProperties(), tree.getNumProperties());
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        EXPECT_EQ (treeAgain.getPropertyName (i), name);
        EXPECT_EQ (treeAgain[name].toString(), tree[name].toString()) << name.toString();
    }

    // No scale change, no chord: the first blocks add nothing to the host's MIDI.
    second->enableAllBuses();
    // Buses are enabled and the instance prepared only after the restore, so the first blocks
    // already run with the restored state.
    second->prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> silence (2, blockSize);
    silence.clear();
    for (int block = 0; block < 3; ++block)
    {
        // Runs blocks of silence with no incoming MIDI. `result.added` holds only what the plug-in
        // put into the host's MIDI, and `describe` prints it on failure.
        const auto result = HostedPlugin::runBlock (*second, silence, {}, vst3.controllersKeepTiming);
        EXPECT_TRUE (result.added.empty()) << "block " << block << " added " << HostedPlugin::describe (result.added);
    }
    second->releaseResources();
}
