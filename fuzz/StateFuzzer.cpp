#include "FuzzTarget.h"
#include "processor/PluginProcessor.h"
#include "support/FakeMidiDevices.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

// Feeds arbitrary bytes to the state restore of one long-lived processor, then checks
// that what it saves restores to the same save: a restore must give a state that
// survives its own round trip, whatever the input was.
namespace
{
struct FuzzHost
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::shared_ptr<FakeMidiDevices> devices = makeFakeDevices ({ { "port-1", "Synth" },
                                                                  { "port-2", "Synth" },
                                                                  { "port-3", "Keys" } });
    VeltraneProcessor processor { devices };
};

FuzzHost& fuzzHost()
{
    static FuzzHost host;
    return host;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& processor = fuzzHost().processor;
    processor.setStateInformation (data, (int) juce::jmin (size, (std::size_t) INT_MAX));

    juce::MemoryBlock first;
    processor.getStateInformation (first);
    processor.setStateInformation (first.getData(), (int) first.getSize());

    juce::MemoryBlock second;
    processor.getStateInformation (second);

    if (first != second)
        std::abort();

    return 0;
}
