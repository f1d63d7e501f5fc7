// The cost of a block in which nothing happens, against the pass-through processBlock of
// an empty JUCE processor (target: an idle block within 1.2x of the empty one); of a block
// that hands work to the worker (target: within 2x of an idle block); and of a block that
// plays a chord change on eight outputs of the host's stream (target: 1 % of a 256-sample
// block at 48 kHz, 53 µs).

#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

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
    explicit HostSide (juce::AudioProcessor& p, int numSamples = blockSize) :
        processor (p),
        audio (2, numSamples)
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
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
};

/** A processor with these outputs (JSON; none by default) past its first blocks, whose
    scale change and output pass are done. */
struct SettledProcessor
{
    explicit SettledProcessor (const juce::String& outputs = {}, int numSamples = blockSize) :
        host (processor, numSamples)
    {
        if (outputs.isNotEmpty())
            processor.replaceOutputSettings (outputs);
        host.block();
        host.block();
        processor.waitForPendingWork();
    }

    VeltraneProcessor processor;
    HostSide host;
};

/** Eight outputs on the host's stream that follow the chord, each on a channel of its own. */
juce::String eightHostOutputs()
{
    const std::pair<const char*, int> typesAndOctaves[] = {
        { "current_chord_original_voicing", 0 },
        { "chord_pitch_classes", 48 },
        { "current_chord_root", 36 },
        { "current_chord_original_voicing", 12 },
        { "chord_pitch_classes", 60 },
        { "current_chord_root", 48 },
        { "current_chord_original_voicing", -12 },
        { "chord_pitch_classes", 72 },
    };

    juce::StringArray outputs;
    int channel = 0;
    for (const auto& [type, octave] : typesAndOctaves)
        outputs.add ("{\"type\":\"" + juce::String (type) + "\",\"outputPortId\":\"" + HostMidiPort::identifier
                     + "\",\"channel\":" + juce::String (channel++) + ",\"octave\":" + juce::String (octave) + "}");
    return "[" + outputs.joinIntoString (",") + "]";
}

/** Median, spread and the worst of per-block times, as counters in microseconds. */
void reportBlockTimes (benchmark::State& state, const char* prefix, std::vector<double> nanoseconds)
{
    if (nanoseconds.empty())
        return;

    std::sort (nanoseconds.begin(), nanoseconds.end());
    const auto at = [&] (double fraction)
    { return nanoseconds[(size_t) (fraction * (double) (nanoseconds.size() - 1))] / 1000.0; };
    const juce::String name (prefix);
    state.counters[(name + "median_us").toStdString()] = at (0.5);
    state.counters[(name + "p10_us").toStdString()] = at (0.1);
    state.counters[(name + "p90_us").toStdString()] = at (0.9);
    state.counters[(name + "p99_us").toStdString()] = at (0.99);
    state.counters[(name + "max_us").toStdString()] = at (1.0);
}

void BM_IdleBlock (benchmark::State& state)
{
    SettledProcessor settled { state.range (0) != 0 ? eightHostOutputs() : juce::String() };
    for (auto _ : state)
        settled.host.block();
}
BENCHMARK (BM_IdleBlock)->ArgName ("host_outputs")->Arg (0)->Arg (1);

void BM_EmptyProcessorBlock (benchmark::State& state)
{
    EmptyProcessor empty;
    HostSide host { empty };
    for (auto _ : state)
        host.block();
}
BENCHMARK (BM_EmptyProcessorBlock);

/** Both kinds in alternating batches of one run, so that their ratio shares conditions; the
    idle processor without outputs, or with eight on the host's stream that have nothing to do. */
void BM_IdleToEmptyRatio (benchmark::State& state)
{
    constexpr int batch = 2000;
    SettledProcessor settled { state.range (0) != 0 ? eightHostOutputs() : juce::String() };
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
BENCHMARK (BM_IdleToEmptyRatio)->ArgName ("host_outputs")->Arg (0)->Arg (1);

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
    auto* trigger = settled.processor.getParameterState().getParameter ("nextChord");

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
        // Both take the port lock: the idle one sends to a port that is not open.
        if (! chordChange)
        {
            processor.sendToOpenPort ("not-open", juce::MidiMessage (0x82, 60, 0));
            return;
        }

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

/** A block that plays a chord change on eight outputs of the host's stream: the chord is
    handed over just before it (setCurrentChord with a new name, so a chord-only pass is
    due), and the block makes the pass and places its notes after the markers. Blocks of
    256 samples at 48 kHz, each timed alone, and the idle block after it for scale; the
    worker writes the pass's trace between iterations, outside the clock.
    Target: the chord-change block within 1 % of the block's 5.33 ms, 53 µs. */
void BM_HostChordChangeBlock (benchmark::State& state)
{
    constexpr int samples = 256;
    constexpr double sampleRate = 48000.0;
    SettledProcessor settled { eightHostOutputs(), samples };
    auto& processor = settled.processor;
    processor.prepareToPlay (sampleRate, samples);

    struct Chord
    {
        int root;
        unsigned short pitchClasses;
        std::vector<int> voicing;
    };
    // Cmaj7 and F#m7: every output changes its notes on every change.
    const Chord chords[] = { { 0, 0x891, { 48, 52, 55, 59, 64 } }, { 6, 0x252, { 42, 49, 54, 57, 61, 64 } } };

    using Clock = std::chrono::steady_clock;
    const auto nanoseconds = [] (Clock::duration d)
    { return (double) std::chrono::duration_cast<std::chrono::nanoseconds> (d).count(); };

    std::vector<double> changeTimes, idleTimes;
    std::int64_t changes = 0, changeEvents = 0, idleEvents = 0;

    for (auto _ : state)
    {
        const auto& chord = chords[changes % 2];
        processor.setCurrentChord ("chord " + juce::String (++changes), chord.root, chord.pitchClasses, chord.voicing);

        auto start = Clock::now();
        settled.host.block();
        const auto change = Clock::now() - start;
        changeEvents += settled.host.midi.getNumEvents();

        start = Clock::now();
        settled.host.block();
        const auto idle = Clock::now() - start;
        idleEvents += settled.host.midi.getNumEvents();

        state.SetIterationTime (std::chrono::duration<double> (change).count());
        changeTimes.push_back (nanoseconds (change));
        idleTimes.push_back (nanoseconds (idle));
        processor.waitForPendingWork();
    }
    processor.releaseResources();

    reportBlockTimes (state, "", changeTimes);
    reportBlockTimes (state, "idle_", idleTimes);
    state.counters["budget_us"] = 0.01 * samples / sampleRate * 1e6;
    state.counters["events_per_change"] = (double) changeEvents / (double) changes;
    state.counters["events_per_idle"] = (double) idleEvents / (double) changes;
}
BENCHMARK (BM_HostChordChangeBlock)->UseManualTime()->Iterations (5000)->Unit (benchmark::kMicrosecond);

/** A block of 256 samples at 48 kHz that takes 64 of the host's keys in chords mode: 32
    white keys pressed, then in the next block released, in A harmonic minor, sevenths. The
    host's buffer is filled before the clock starts; the block plays the keys' chords into it.
    Target: within 1 % of the block's 5.33 ms, 53 µs. */
void BM_KeysBlock (benchmark::State& state)
{
    constexpr int samples = 256;
    constexpr double sampleRate = 48000.0;
    SettledProcessor settled;
    auto& processor = settled.processor;
    processor.prepareToPlay (sampleRate, samples);
    processor.storePlaySettings (R"({"mode":"chords","outputChannel":3,"size":"sevenths"})");
    processor.getParameterState().getParameter ("scaleRoot")->setValueNotifyingHost (9.0f / 11.0f);
    processor.getParameterState().getParameter ("scaleClass")->setValueNotifyingHost (3.0f / 6.0f);
    settled.host.block();
    settled.host.block();
    processor.waitForPendingWork();

    static constexpr int whiteKeys[] = { 0, 2, 4, 5, 7, 9, 11 };
    const auto fill = [&] (bool press)
    {
        auto& midi = settled.host.midi;
        midi.clear();
        for (int i = 0; i < 32; ++i)
        {
            const auto key = 36 + 12 * (i / 7) + whiteKeys[i % 7];
            const juce::uint8 bytes[] = { (juce::uint8) (press ? 0x90 : 0x80), (juce::uint8) key, (juce::uint8) (press ? 100 : 0) };
            midi.addEvent (bytes, 3, i * 8);
        }
    };

    using Clock = std::chrono::steady_clock;
    std::vector<double> times;
    std::int64_t blocks = 0, events = 0;
    for (auto _ : state)
    {
        fill (blocks % 2 == 0);
        const auto start = Clock::now();
        processor.processBlock (settled.host.audio, settled.host.midi);
        const auto elapsed = Clock::now() - start;
        benchmark::DoNotOptimize (settled.host.midi.data.getRawDataPointer());
        events += settled.host.midi.getNumEvents();
        ++blocks;

        state.SetIterationTime (std::chrono::duration<double> (elapsed).count());
        times.push_back ((double) std::chrono::duration_cast<std::chrono::nanoseconds> (elapsed).count());
        processor.waitForPendingWork();
    }
    processor.releaseResources();

    reportBlockTimes (state, "", times);
    state.counters["budget_us"] = 0.01 * samples / sampleRate * 1e6;
    state.counters["events_per_block"] = (double) events / (double) blocks;
}
BENCHMARK (BM_KeysBlock)->UseManualTime()->Iterations (5000)->Unit (benchmark::kMicrosecond);

/** A block of 256 samples at 48 kHz that follows the tablature on the host's timeline, with
    eight chord outputs on the host's stream: each block is a step boundary (one step a
    block, alternating chords and scales), so every block plays a change at its sample.
    With "keys" 64, the block also takes 32 of the host's keys pressed in chords mode
    (sevenths) and, in the next block, their 32 releases, all through the one ledger.
    Target: within 1 % of the block's 5.33 ms, 53 µs. */
void BM_TimelineBlock (benchmark::State& state)
{
    constexpr int samples = 256;
    constexpr double sampleRate = 48000.0;
    SettledProcessor settled (eightHostOutputs(), samples);
    auto& processor = settled.processor;

    class Head final : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (bpm);
            info.setPpqPosition (ppq);
            info.setIsPlaying (true);
            return info;
        }
        double bpm = 0.0, ppq = 0.0;
    } head;

    // At 120 bpm a block is a hundredth of a beat: the play head moves on a beat each
    // block, so each block crosses one step boundary, in its middle.
    head.bpm = 120.0;
    processor.setPlayHead (&head);
    processor.setRateAndBufferSizeDetails (sampleRate, samples); // as a host's wrapper does first
    processor.prepareToPlay (sampleRate, samples);
    processor.storeTablature (R"([{"scaleId":"c_diatonic","chordName":"Am","beats":1},{"scaleId":"a_harmonic_minor","chordName":"E7","beats":1},)"
                              R"({"scaleId":"c_diatonic","chordName":"Fmaj7","beats":1},{"scaleId":"d_diatonic","chordName":"G","beats":1}])");
    const auto withKeys = state.range (0) > 0;
    processor.storePlaySettings (withKeys ? R"({"followTransport":true,"mode":"chords","outputChannel":2,"size":"sevenths"})"
                                          : R"({"followTransport":true})");
    settled.host.block();
    processor.waitForPendingWork();

    static constexpr int whiteKeys[] = { 0, 2, 4, 5, 7, 9, 11 };
    using Clock = std::chrono::steady_clock;
    std::vector<double> times;
    std::int64_t blocks = 0, events = 0;
    const auto quartersPerBlock = samples * head.bpm / 60.0 / sampleRate;
    for (auto _ : state)
    {
        // The block starts half a block before the next beat: the step changes inside it.
        head.ppq = (double) (blocks + 1) - quartersPerBlock / 2.0;
        settled.host.midi.clear();
        for (int i = 0; withKeys && i < 32; ++i)
        {
            const auto press = blocks % 2 == 0;
            const auto key = 36 + 12 * (i / 7) + whiteKeys[i % 7];
            const juce::uint8 bytes[] = { (juce::uint8) (press ? 0x90 : 0x80), (juce::uint8) key, (juce::uint8) (press ? 100 : 0) };
            settled.host.midi.addEvent (bytes, 3, i * 8);
        }
        const auto start = Clock::now();
        processor.processBlock (settled.host.audio, settled.host.midi);
        const auto elapsed = Clock::now() - start;
        benchmark::DoNotOptimize (settled.host.midi.data.getRawDataPointer());
        events += settled.host.midi.getNumEvents();
        ++blocks;

        state.SetIterationTime (std::chrono::duration<double> (elapsed).count());
        times.push_back ((double) std::chrono::duration_cast<std::chrono::nanoseconds> (elapsed).count());
        processor.waitForPendingWork();
    }
    processor.releaseResources();
    processor.setPlayHead (nullptr);

    reportBlockTimes (state, "", times);
    state.counters["budget_us"] = 0.01 * samples / sampleRate * 1e6;
    state.counters["events_per_block"] = (double) events / (double) blocks;
}
BENCHMARK (BM_TimelineBlock)->ArgName ("keys")->Arg (0)->Arg (64)->UseManualTime()->Iterations (5000)->Unit (benchmark::kMicrosecond);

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
