#include "persistence/ProgressionJson.h"
#include "persistence/StateCodec.h"
#include "processor/PluginProcessor.h"
#include "support/CraftedTablature.h"

#include <benchmark/benchmark.h>

namespace
{
/** No MIDI devices: only the host port. */
class NoDevices final : public MidiDevices
{
public:
    juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override { return {}; }
    std::unique_ptr<MidiOutputPort> openDevice (const juce::String&) override { return nullptr; }
};

/** Reading the text alone. */
void BM_ReadHugeTablature (benchmark::State& state)
{
    const auto text = hugeTablature();
    for (auto _ : state)
    {
        ProgressionJson::Report report;
        benchmark::DoNotOptimize (ProgressionJson::read (text, &report));
    }
    state.counters["MB"] = (double) text.getNumBytesAsUTF8() / 1.0e6;
}

/** A whole restore of a project holding it: the state read, the text read, its one trace line. */
void BM_RestoreHugeTablature (benchmark::State& state)
{
    StateCodec::SavedState saved;
    saved.scaleName = "major";
    saved.tablature = hugeTablature();
    juce::MemoryBlock project;
    StateCodec::write (saved, project);

    VeltraneProcessor processor (std::make_shared<NoDevices>());
    for (auto _ : state)
        processor.setStateInformation (project.getData(), (int) project.getSize());
    state.counters["MB"] = (double) project.getSize() / 1.0e6;
}
} // namespace

BENCHMARK (BM_ReadHugeTablature)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RestoreHugeTablature)->Unit (benchmark::kMillisecond);
