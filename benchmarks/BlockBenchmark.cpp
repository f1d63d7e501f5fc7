// The cost of a block in which nothing happens, against the pass-through processBlock of
// an empty JUCE processor (target: an idle block within 2x of the empty one), and of a
// block that hands work to the worker (target: within 2x of an idle block).

#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>
#include <thread>

#include <sys/resource.h>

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
    worker asleep between its polls, as in a prepared host, against an idle block. Both
    run in alternating batches of pairs: (edge, trigger lowered) against (idle, idle), the
    same parameter writes in both, so the clock's own cost stays out of the figures.
    Target: a block carrying a change within 2x of an idle block. */
void BM_ChangeToIdleRatio (benchmark::State& state)
{
    constexpr int batch = 1000;
    SettledProcessor settled;
    settled.processor.prepareToPlay (48000.0, blockSize);
    auto* trigger = settled.processor.parameters.getParameter ("nextChord");

    using Clock = std::chrono::steady_clock;
    Clock::duration changePairs {}, idlePairs {};

    for (auto _ : state)
    {
        auto start = Clock::now();
        for (int i = 0; i < batch; ++i)
        {
            trigger->setValue (1.0f);
            settled.host.block();
            trigger->setValue (0.0f);
            settled.host.block();
        }
        changePairs += Clock::now() - start;

        start = Clock::now();
        for (int i = 0; i < batch; ++i)
        {
            trigger->setValue (0.0f);
            settled.host.block();
            trigger->setValue (0.0f);
            settled.host.block();
        }
        idlePairs += Clock::now() - start;
    }
    settled.processor.releaseResources();

    const auto pairs = (double) state.iterations() * batch;
    const auto idleNs = (double) std::chrono::duration_cast<std::chrono::nanoseconds> (idlePairs).count() / pairs / 2.0;
    const auto changeNs = (double) std::chrono::duration_cast<std::chrono::nanoseconds> (changePairs).count() / pairs - idleNs;
    state.counters["idle_ns"] = idleNs;
    state.counters["change_ns"] = changeNs;
    state.counters["ratio"] = idleNs > 0.0 ? changeNs / idleNs : 0.0;
}
BENCHMARK (BM_ChangeToIdleRatio);

/** A block that emits an eight-note chord change on the host port (eight note-offs, then
    eight note-ons, waiting in the queue as an output pass leaves them) against an idle
    block. Both are prepared alike on this thread (the port lock taken, the messages sent
    or not), then timed alone; the cost of reading the clock, timed around nothing, is
    taken out of both. Target: the emitting block within 2x of an idle block. */
void BM_HostPortChordChangeToIdleRatio (benchmark::State& state)
{
    constexpr int batch = 500;
    SettledProcessor settled;
    auto& processor = settled.processor;
    processor.prepareToPlay (48000.0, blockSize);

    const std::vector<int> voicings[] = { { 36, 43, 48, 52, 55, 59, 62, 66 }, { 38, 45, 50, 53, 57, 60, 64, 67 } };
    int next = 0;

    const auto prepare = [&] (bool chordChange)
    {
        const juce::ScopedLock lock (processor.midiOutputLock);
        if (! chordChange)
            return;

        for (const auto note : voicings[1 - next])
            processor.sendToOpenPort (HostMidiPort::identifier, juce::MidiMessage (0x82, note, 0));
        for (const auto note : voicings[next])
            processor.sendToOpenPort (HostMidiPort::identifier, juce::MidiMessage (0x92, note, 127));
        next = 1 - next;
    };

    using Clock = std::chrono::steady_clock;
    Clock::duration emitting {}, idle {}, clock {};
    int emitted = 0;

    for (auto _ : state)
    {
        for (int i = 0; i < batch; ++i)
        {
            prepare (true);
            auto start = Clock::now();
            settled.host.block();
            emitting += Clock::now() - start;
            emitted += settled.host.midi.getNumEvents();

            prepare (false);
            start = Clock::now();
            settled.host.block();
            idle += Clock::now() - start;

            start = Clock::now();
            clock += Clock::now() - start;
        }
    }
    processor.releaseResources();

    const auto blocks = (double) state.iterations() * batch;
    const auto perBlock = [blocks] (Clock::duration total)
    { return (double) std::chrono::duration_cast<std::chrono::nanoseconds> (total).count() / blocks; };
    const auto clockNs = perBlock (clock);
    const auto idleNs = perBlock (idle) - clockNs;
    const auto emittingNs = perBlock (emitting) - clockNs;
    state.counters["clock_ns"] = clockNs;
    state.counters["idle_ns"] = idleNs;
    state.counters["emitting_ns"] = emittingNs;
    state.counters["events_per_block"] = (double) emitted / blocks;
    state.counters["ratio"] = idleNs > 0.0 ? emittingNs / idleNs : 0.0;
}
BENCHMARK (BM_HostPortChordChangeToIdleRatio);

/** What the worker costs while the processor is prepared and nothing happens: it looks at
    its ring every 2 ms. Process CPU time over wall time while this thread sleeps. */
void BM_PreparedWorkerIdleCpu (benchmark::State& state)
{
    SettledProcessor settled;
    settled.processor.prepareToPlay (48000.0, blockSize);

    const auto cpuSeconds = []
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec
               + ((double) usage.ru_utime.tv_usec + (double) usage.ru_stime.tv_usec) / 1e6;
    };

    double cpu = 0.0, wall = 0.0;
    for (auto _ : state)
    {
        const auto cpuBefore = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for (std::chrono::seconds (2));
        wall += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        cpu += cpuSeconds() - cpuBefore;
    }
    settled.processor.releaseResources();
    state.counters["worker_cpu_percent"] = wall > 0.0 ? 100.0 * cpu / wall : 0.0;
}
BENCHMARK (BM_PreparedWorkerIdleCpu)->Iterations (1)->Unit (benchmark::kMillisecond);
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
