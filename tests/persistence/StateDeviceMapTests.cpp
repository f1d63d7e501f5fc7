/*
 * Checks that a restore rewrites each outputPortId in the saved output settings JSON: an old
 * identifier is looked up in the saved identifier-to-name map and replaced by the present device
 * with that name. Each table row registers fake devices in a given order, builds a block with
 * StateBytes, restores it into a fresh processor and compares the settings text the processor
 * keeps. Two further tests save from one device set and restore into another, and check that
 * translated identifiers reach the parsed output configs.
 */
#include "StateBytes.h"

#include "processor/PluginProcessor.h"
#include "support/FakeMidiDevices.h"

#include <gtest/gtest.h>

namespace
{
using Devices = std::vector<std::pair<juce::String, juce::String>>;

// One row of the parameterised table; what is streamed with every failed expectation so the
// failing row can be told apart.
struct TranslationCase
{
    const char* what;
    Devices present; // (identifier, name), in the order the system reports them
    Devices savedMap; // (identifier, name), as saved
    // Any other value is written as the map count as is, so a row can claim fewer pairs than it
    // writes (1 of 2) or far more (2000000000 with one).
    int savedMapCount; // -1: the number of saved pairs
    juce::String savedSettings;
    juce::String expected; // re-formatted before comparing unless keptVerbatim
    // Set for inputs that must be stored unchanged, such as invalid JSON or an object; parsing and
    // re-printing them would not give the same text back.
    bool keptVerbatim = false;
};

class StateDeviceMap : public ::testing::TestWithParam<TranslationCase>
{
};

// Builds the block in the property order below; the count covers the map count, two properties per
// pair and the settings, so one saved pair claims 4.
std::vector<std::uint8_t> stateWith (const TranslationCase& c)
{
    StateBytes bytes;
    bytes.count (2 + 2 * (std::int64_t) c.savedMap.size());
    // The claimed count may differ from the pairs written, which is how rows test reading stops at
    // the count or at the last pair present.
    bytes.intProperty ("midiDeviceMapCount", c.savedMapCount >= 0 ? c.savedMapCount : (int) c.savedMap.size());
    for (size_t i = 0; i < c.savedMap.size(); ++i)
    {
        // Pair i is written as midiDeviceId<i> and midiDeviceName<i>, with i starting at 0.
        bytes.textProperty ("midiDeviceId" + std::to_string (i), c.savedMap[i].first.toStdString());
        bytes.textProperty ("midiDeviceName" + std::to_string (i), c.savedMap[i].second.toStdString());
    }
    bytes.textProperty ("midiOutputsSettings", c.savedSettings.toStdString());
    // Zero children ends the tree.
    return bytes.finish();
}
} // namespace

// Devices are added in the row's order, so when two present devices share a name the one added
// last is the later one.
TEST_P (StateDeviceMap, OutputSettingsFollowTheirDeviceByName)
{
    const auto& c = GetParam();
    auto devices = makeFakeDevices();
    for (const auto& [identifier, name] : c.present)
        devices->addDevice (identifier, name);

    VeltraneProcessor processor (devices);
    const auto bytes = stateWith (c);
    processor.setStateInformation (bytes.data(), (int) bytes.size());

    // Passing the expectation through JSON parse and print gives it the same formatting as the
    // processor's re-written settings; verbatim rows skip this because their text is not
    // re-written.
    const auto expected = c.keptVerbatim ? c.expected : juce::JSON::toString (juce::JSON::parse (c.expected));
    EXPECT_EQ (processor.getPageRestoreTexts().midiOutputsSettings, expected) << c.what;

    // A translated identifier is only written down; the restore opens no port for it.
    for (const auto& [identifier, name] : c.present)
        EXPECT_EQ (devices->openCount (identifier), 0) << c.what << " " << identifier;
}

// For example, the twin row maps old-1 ("Synth") onto twin-b, the last Synth added, and the
// duplicate row lets the second pair's name "Synth" win, so old-1 becomes s-1.
INSTANTIATE_TEST_SUITE_P (
    Cases, StateDeviceMap,
    ::testing::Values (
        TranslationCase { "same name, new identifier", { { "new-5", "Synth" } }, { { "old-1", "Synth" } }, -1, R"([{"type":"scale","outputPortId":"old-1","channel":3,"octave":1}])", R"([{"type":"scale","outputPortId":"new-5","channel":3,"octave":1}])" },
        TranslationCase { "two present devices with one name: the later wins",
                          { { "twin-a", "Synth" }, { "other", "Keys" }, { "twin-b", "Synth" } },
                          { { "old-1", "Synth" } },
                          -1,
                          R"([{"outputPortId":"old-1"}])",
                          R"([{"outputPortId":"twin-b"}])" },
        TranslationCase { "identifier not in the map keeps its value", { { "new-5", "Synth" } }, { { "old-1", "Synth" } }, -1, R"([{"outputPortId":"old-2"},{"outputPortId":"old-1"}])", R"([{"outputPortId":"old-2"},{"outputPortId":"new-5"}])" },
        TranslationCase { "current identifier unchanged but re-formatted", { { "port-1", "Synth" } }, { { "port-1", "Synth" } }, -1, R"([{"outputPortId":"port-1","channel":1}])", R"([{"outputPortId":"port-1","channel":1}])" },
        TranslationCase { "device gone keeps the saved identifier", { { "new-5", "Keys" } }, { { "old-1", "Synth" } }, -1, R"([{"outputPortId":"old-1"}])", R"([{"outputPortId":"old-1"}])" },
        TranslationCase { "empty array", { { "new-5", "Synth" } }, { { "old-1", "Synth" } }, -1, "[ ]", "[]" },
        TranslationCase { "invalid JSON is stored unchanged", { { "new-5", "Synth" } }, { { "old-1", "Synth" } }, -1, R"([{"outputPortId":"old-1")", R"([{"outputPortId":"old-1")", true },
        TranslationCase { "an object, not an array, is stored unchanged", { { "new-5", "Synth" } }, { { "old-1", "Synth" } }, -1, R"({"outputPortId":"old-1"})", R"({"outputPortId":"old-1"})", true },
        TranslationCase { "elements that are not objects are left alone", { { "new-5", "Synth" } }, { { "old-1", "Synth" } }, -1, R"([1,"old-1",null,{"outputPortId":"old-1"}])", R"([1,"old-1",null,{"outputPortId":"new-5"}])" },
        TranslationCase { "a later duplicate saved identifier overwrites the earlier name",
                          { { "k-1", "Keys" }, { "s-1", "Synth" } },
                          { { "old-1", "Keys" }, { "old-1", "Synth" } },
                          -1,
                          R"([{"outputPortId":"old-1"}])",
                          R"([{"outputPortId":"s-1"}])" },
        TranslationCase { "pairs at or beyond the saved count are not used", { { "new-5", "Synth" } }, { { "old-0", "Keys" }, { "old-1", "Synth" } }, 1, R"([{"outputPortId":"old-1"}])", R"([{"outputPortId":"old-1"}])" },
        TranslationCase { "a pair with an empty name is not recorded", { { "new-5", "" } }, { { "old-1", "" } }, -1, R"([{"outputPortId":"old-1"}])", R"([{"outputPortId":"old-1"}])" },
        TranslationCase { "a huge saved count reads only the pairs present", { { "new-5", "Synth" } }, { { "old-1", "Synth" } }, 2000000000, R"([{"outputPortId":"old-1"}])", R"([{"outputPortId":"new-5"}])" },
        TranslationCase { "the host port is never translated, whatever name the map gives it", { { "usb-1", "Synth" } }, { { "overdeck-host", "Synth" } }, -1, R"([{"outputPortId":"overdeck-host"}])", R"([{"outputPortId":"overdeck-host"}])" },
        TranslationCase { "no device is translated onto the host port", { { "usb-1", "Synth" } }, { { "old-1", "Host MIDI out (this track)" } }, -1, R"([{"outputPortId":"old-1"}])", R"([{"outputPortId":"old-1"}])" }));

// The source has two devices named Twin; the target has one Twin and one Solo under new
// identifiers, so a-1 (saved as Twin) becomes y-8 and c-3 (Solo) becomes x-9.
TEST (StateDeviceMapSave, RecordsEveryPresentDeviceInReportedOrderWithDuplicateNames)
{
    auto devices = makeFakeDevices ({ { "b-2", "Twin" }, { "a-1", "Twin" }, { "c-3", "Solo" } });
    VeltraneProcessor source (devices);
    source.withEngineParts ([] (VeltraneProcessor::EngineParts& parts)
                            { parts.pageLists.outputsSettings = R"([{"outputPortId":"a-1"},{"outputPortId":"c-3"}])"; });

    juce::MemoryBlock saved;
    // The block carries the source's identifier-to-name map, which is all the target needs to
    // translate.
    source.getStateInformation (saved);

    // The project moves to a machine where the same devices got other numbers; Twin's
    // last entry is what a-1 becomes, because the saved map knows a-1 as "Twin".
    auto elsewhere = makeFakeDevices ({ { "x-9", "Solo" }, { "y-8", "Twin" } });
    VeltraneProcessor target (elsewhere);
    target.setStateInformation (saved.getData(), (int) saved.getSize());

    EXPECT_EQ (target.getPageRestoreTexts().midiOutputsSettings,
               juce::JSON::toString (juce::JSON::parse (R"([{"outputPortId":"y-8"},{"outputPortId":"x-9"}])")));
}

// Checks that the translated identifier is what getOutputConfigs returns, and that a block without
// settings, or with an empty array, leaves no outputs.
TEST (StateDeviceMapParsed, TranslatedIdentifiersReachTheParsedOutputs)
{
    auto devices = makeFakeDevices ({ { "new-5", "Synth" } });
    VeltraneProcessor processor (devices);

    // Count 3: the map count plus one pair, and no midiOutputsSettings property.
    const auto bytes = StateBytes()
                           .count (3)
                           .intProperty ("midiDeviceMapCount", 1)
                           .textProperty ("midiDeviceId0", "old-1")
                           .textProperty ("midiDeviceName0", "Synth")
                           .finish();
    auto withSettings = StateBytes()
                            .count (4)
                            .intProperty ("midiDeviceMapCount", 1)
                            .textProperty ("midiDeviceId0", "old-1")
                            .textProperty ("midiDeviceName0", "Synth")
                            .textProperty ("midiOutputsSettings",
                                           R"([{"type":"current_chord_original_voicing","outputPortId":"old-1","channel":2,"octave":0}])")
                            .finish();

    // old-1 was "Synth", and new-5 is the present Synth, so the single config must name new-5 and
    // keep channel 2.
    processor.setStateInformation (withSettings.data(), (int) withSettings.size());
    const auto configs = processor.getOutputConfigs();
    ASSERT_EQ (configs.size(), 1);
    EXPECT_EQ (configs[0].outputPortId, "new-5");
    EXPECT_EQ (configs[0].channel, 2);

    // Without saved settings, or with an empty array, the project has no outputs.
    processor.setStateInformation (bytes.data(), (int) bytes.size());
    EXPECT_EQ (processor.getOutputConfigs().size(), 0);

    // Restored again so the empty-array step starts from one output; otherwise a zero count there
    // would prove nothing.
    processor.setStateInformation (withSettings.data(), (int) withSettings.size());
    ASSERT_EQ (processor.getOutputConfigs().size(), 1);
    // Only the settings property, with no map, so nothing is there to translate.
    const auto empty = StateBytes().count (1).textProperty ("midiOutputsSettings", "[]").finish();
    processor.setStateInformation (empty.data(), (int) empty.size());
    EXPECT_EQ (processor.getOutputConfigs().size(), 0);
}
