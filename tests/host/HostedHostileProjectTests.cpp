#include "HostedPlugin.h"
#include "persistence/StateBytes.h"

#include <gtest/gtest.h>

// Projects a host may hand back that were never saved by the plug-in: texts that would
// make juce::JSON recurse once per bracket. Restoring them must leave the host running
// and the plug-in working, in each format.

namespace
{
class HostedHostileProject : public ::testing::TestWithParam<HostedPlugin::Format>
{
protected:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 256;

    void SetUp() override
    {
        format = GetParam().create();
        juce::String error;
        description = HostedPlugin::describe (*format, GetParam(), error);
        ASSERT_NE (description, nullptr) << error;
        instance = HostedPlugin::instantiate (*format, *description, sampleRate, blockSize, error);
        ASSERT_NE (instance, nullptr) << error;
    }

    std::unique_ptr<juce::AudioPluginFormat> format;
    std::unique_ptr<juce::PluginDescription> description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

} // namespace

TEST_P (HostedHostileProject, TextsThatWouldRecurseOncePerBracketRestoreWithoutHarm)
{
    // The parser takes the quote after the '-' as a digit, so no string opens, and then
    // descends once per '['.
    const auto deep = "[-\"," + std::string (1000000, '[');

    const auto project = HostedPlugin::hostStateWith (*instance, StateBytes()
                                                                     .count (2)
                                                                     .textProperty ("midiOutputsSettings", deep)
                                                                     .textProperty ("sketchpadNodes", deep)
                                                                     .finish());
    ASSERT_GT (project.getSize(), 0u);
    instance->setStateInformation (project.getData(), (int) project.getSize());

    // Kept out like missing properties: what the host saves now is small again.
    juce::MemoryBlock saved;
    instance->getStateInformation (saved);
    EXPECT_GT (saved.getSize(), 0u);
    EXPECT_LT (saved.getSize(), 64u * 1024u);

    // And the plug-in still plays: it announces the default scale (in the block after the
    // one that took it).
    instance->enableAllBuses();
    instance->prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> silence (2, blockSize);
    silence.clear();
    std::vector<HostedPlugin::Event> added;
    for (int block = 0; block < 2; ++block)
        for (const auto& event : HostedPlugin::runBlock (*instance, silence, {}, GetParam().controllersKeepTiming).added)
            added.push_back (event);
    EXPECT_EQ (added.size(), 2u) << HostedPlugin::describe (added);
    instance->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (BuiltBundles, HostedHostileProject, ::testing::ValuesIn (HostedPlugin::builtFormats()),
                          [] (const ::testing::TestParamInfo<HostedPlugin::Format>& info)
                          { return std::string (info.param.label); });
