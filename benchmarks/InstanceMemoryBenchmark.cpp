// What one plug-in instance costs in memory: the processor object, which a host allocates
// on the heap, and what its constructor allocates besides. The figures are counters; the
// times are not the point.

#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <malloc.h>
#include <new>
#include <vector>

namespace
{
/** No machine ports: what ALSA keeps for its own client is not the instance's. */
class NoDevices final : public MidiDevices
{
public:
    juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override { return {}; }
    std::unique_ptr<MidiOutputPort> openDevice (const juce::String&) override { return {}; }
};

/** Heap bytes in use in every arena, mapped chunks included (malloc's own headers too). */
double heapInUse()
{
    const auto info = mallinfo2();
    return (double) (info.uordblks + info.hblkhd);
}

void BM_InstanceMemory (benchmark::State& state)
{
    static_assert (alignof (VeltraneProcessor) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

    // The first instance also builds what later ones share (the parameter layout's
    // statics, JUCE's singletons, the trace file): it stays alive, and each measured
    // instance is one more.
    VeltraneProcessor first { std::make_shared<NoDevices>() };
    first.waitForPendingWork();

    std::vector<double> constructorHeap;
    for (auto _ : state)
    {
        auto devices = std::make_shared<NoDevices>();
        void* storage = ::operator new (sizeof (VeltraneProcessor));

        const auto before = heapInUse();
        auto* processor = new (storage) VeltraneProcessor (std::move (devices));
        processor->waitForPendingWork();
        constructorHeap.push_back (heapInUse() - before);

        processor->~VeltraneProcessor();
        ::operator delete (storage);
    }

    std::sort (constructorHeap.begin(), constructorHeap.end());
    const auto median = constructorHeap[constructorHeap.size() / 2];
    state.counters["sizeof_bytes"] = (double) sizeof (VeltraneProcessor);
    state.counters["constructor_heap_bytes"] = median;
    state.counters["constructor_heap_min"] = constructorHeap.front();
    state.counters["constructor_heap_max"] = constructorHeap.back();
    state.counters["instance_bytes"] = (double) sizeof (VeltraneProcessor) + median;
}
BENCHMARK (BM_InstanceMemory)->Iterations (20)->Unit (benchmark::kMillisecond);
} // namespace
