// The cost of a block in which nothing happens, against the pass-through processBlock of
// an empty JUCE processor (target: an idle block within 2x of the empty one), and of a
// block that hands work to the worker (target: within 2x of an idle block).

#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
constexpr int blockSize = 512;

/** JUCE's new-plug-in template: a pass-through processBlock that does nothing else. */
class EmptyProcessor final : public juce::AudioProcessor
{
public:
    EmptyProcessor() :
        juce::AudioProcessor (BusesProperties()
                                  .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                  .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    const juce::String getName() const override { return "Empty"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        juce::ScopedNoDenormals noDenormals;
        const auto totalNumInputChannels = getTotalNumInputChannels();
        const auto totalNumOutputChannels = getTotalNumOutputChannels();

        for (auto i = totalNumInputChannels; i < totalNumOutputChannels; ++i)
            buffer.clear (i, 0, buffer.getNumSamples());

        for (int channel = 0; channel < totalNumInputChannels; ++channel)
            juce::ignoreUnused (buffer.getWritePointer (channel));
    }
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

/** A host's view of one processor: its buffers, and a play head with a tempo. */
struct HostSide : juce::AudioPlayHead
{
    explicit HostSide (juce::AudioProcessor& p) :
        processor (p)
    {
        midi.ensureSize (4096);
        audio.clear();
        processor.setPlayHead (this);
    }

    ~HostSide() override { processor.setPlayHead (nullptr); }

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        return info;
    }

    void block()
    {
        midi.clear();
        processor.processBlock (audio, midi);
        benchmark::DoNotOptimize (midi.data.getRawDataPointer());
    }

    juce::AudioProcessor& processor;
    juce::AudioBuffer<float> audio { 2, blockSize };
    juce::MidiBuffer midi;
};

/** A processor past its first block, whose scale change and output pass are done. */
struct SettledProcessor
{
    SettledProcessor()
    {
        host.block();
        host.block();
        processor.waitForPendingWork();
    }

    VeltraneProcessor processor;
    HostSide host { processor };
};

void BM_IdleBlock (benchmark::State& state)
{
    SettledProcessor settled;
    for (auto _ : state)
        settled.host.block();
}
BENCHMARK (BM_IdleBlock);

void BM_EmptyProcessorBlock (benchmark::State& state)
{
    EmptyProcessor empty;
    HostSide host { empty };
    for (auto _ : state)
        host.block();
}
BENCHMARK (BM_EmptyProcessorBlock);

/** Both kinds in alternating batches of one run, so that their ratio shares conditions. */
void BM_IdleToEmptyRatio (benchmark::State& state)
{
    constexpr int batch = 2000;
    SettledProcessor settled;
    EmptyProcessor empty;
    HostSide emptyHost { empty };

    using Clock = std::chrono::steady_clock;
    Clock::duration idleTime {}, emptyTime {};

    for (auto _ : state)
    {
        auto start = Clock::now();
        for (int i = 0; i < batch; ++i)
            settled.host.block();
        idleTime += Clock::now() - start;

        start = Clock::now();
        for (int i = 0; i < batch; ++i)
            emptyHost.block();
        emptyTime += Clock::now() - start;
    }

    const auto blocks = (double) state.iterations() * batch;
    const auto idleNs = (double) std::chrono::duration_cast<std::chrono::nanoseconds> (idleTime).count() / blocks;
    const auto emptyNs = (double) std::chrono::duration_cast<std::chrono::nanoseconds> (emptyTime).count() / blocks;
    state.counters["idle_ns"] = idleNs;
    state.counters["empty_ns"] = emptyNs;
    state.counters["ratio"] = emptyNs > 0.0 ? idleNs / emptyNs : 0.0;
}
BENCHMARK (BM_IdleToEmptyRatio);

/** A block that carries a change (a "nextChord" rising edge, posted to the worker) with the
    worker asleep between its polls, as in a prepared host. Only the edge blocks are timed;
    the block that lowers the trigger again runs outside the clock. Target: within 2x of an
    idle block. */
void BM_BlockCarryingAChange (benchmark::State& state)
{
    SettledProcessor settled;
    settled.processor.prepareToPlay (48000.0, blockSize);
    auto* trigger = settled.processor.parameters.getParameter ("nextChord");

    using Clock = std::chrono::steady_clock;
    for (auto _ : state)
    {
        trigger->setValue (1.0f);
        const auto start = Clock::now();
        settled.host.block();
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - start).count());

        trigger->setValue (0.0f);
        settled.host.block();
    }
    settled.processor.releaseResources();
}
BENCHMARK (BM_BlockCarryingAChange)->UseManualTime();
} // namespace

// Parameters and value trees need JUCE's message manager, as in a host.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
