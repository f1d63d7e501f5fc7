#include "engine/NoteGeneration.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <set>

#include <unistd.h>

namespace
{
/**
    The pass appends its trace to $HOME/Desktop/overdeck-diag.log and flushes every line.
    HOME moves to a private folder while statics are built, so before main and the first
    line: the file cost is measured for real without filling the user's trace.
*/
struct PrivateTraceHome
{
    PrivateTraceHome()
    {
        folder.getChildFile ("Desktop").createDirectory();
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~PrivateTraceHome() { folder.deleteRecursively(); }

    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile ("overdeck-benchmarks-" + juce::String ((int) getpid()));
} const privateTraceHome;

/** Ports that only count what they receive, so a long run keeps no recordings. */
class CountingDevices final : public MidiDevices
{
public:
    juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override
    {
        juce::Array<juce::MidiDeviceInfo> devices;
        for (int i = 1; i <= 4; ++i)
            devices.add (juce::MidiDeviceInfo ("Bench " + juce::String (i), "bench-" + juce::String (i)));
        return devices;
    }

    std::unique_ptr<MidiOutputPort> openDevice (const juce::String&) override
    {
        return std::make_unique<CountingPort> (messages);
    }

    std::int64_t messages = 0;

private:
    class CountingPort final : public MidiOutputPort
    {
    public:
        explicit CountingPort (std::int64_t& c) :
            count (c) {}
        void sendMessageNow (const juce::MidiMessage&) override { ++count; }

    private:
        std::int64_t& count;
    };
};

juce::String outputJson (const char* type, int port, int channel, int octave)
{
    return "{\"type\":\"" + juce::String (type) + "\",\"outputPortId\":\"bench-" + juce::String (port)
           + "\",\"channel\":" + juce::String (channel) + ",\"octave\":" + juce::String (octave) + "}";
}

/** Every output type once, plus a second voicing output, over four ports of two channels each. */
const juce::String eightOutputs = "[" + outputJson ("current_scale_pitch_classes", 1, 0, 60) + ","
                                  + outputJson ("current_scale_root", 1, 1, 48) + ","
                                  + outputJson ("current_scale_class", 2, 0, 36) + ","
                                  + outputJson ("ableton_scale_awareness", 2, 1, 36) + ","
                                  + outputJson ("current_chord_root", 3, 0, 48) + ","
                                  + outputJson ("current_chord_original_voicing", 3, 1, 0) + ","
                                  + outputJson ("chord_pitch_classes", 4, 0, 60) + ","
                                  + outputJson ("current_chord_original_voicing", 4, 1, 12) + "]";

struct MusicSetting
{
    int scaleRoot, scaleClass;
    const char* chordName;
    int chordRoot;
    unsigned short mask;
    std::vector<int> voicing;
};

// Alternating between these two makes every output change its notes on every pass.
const MusicSetting musicA { 0, 1, "Cmaj7", 0, 0x891, { 48, 52, 55, 59, 64 } };
const MusicSetting musicB { 6, 3, "F#m", 6, 0x242, {} };

struct Bench
{
    Bench()
    {
        processor.replaceOutputSettings (eightOutputs);
        for (const auto& device : devices->getAvailableDevices())
            processor.openMidiOutput (device.identifier);
        scaleClass = dynamic_cast<juce::AudioParameterChoice*> (processor.getParameterState().getParameter ("scaleClass"));
    }

    /** Stores the scale and the chord without a pass (a chord set the usual way would play). */
    void apply (const MusicSetting& music)
    {
        processor.setScale (VeltraneProcessor::getScaleClassOptions()[music.scaleClass], music.scaleRoot);
        *scaleClass = music.scaleClass;
        processor.withEngineParts ([&] (VeltraneProcessor::EngineParts& parts)
                                   { parts.chord.restore ({ music.chordName, music.chordRoot, music.mask, music.voicing }); });
    }

    std::shared_ptr<CountingDevices> devices = std::make_shared<CountingDevices>();
    VeltraneProcessor processor { devices };
    juce::AudioParameterChoice* scaleClass = nullptr;
};

/** Times the pass alone: setting up the next scale and chord stays outside the clock. */
template <typename Setup>
void timePasses (benchmark::State& state, Bench& bench, Setup&& setup)
{
    const auto messagesBefore = bench.devices->messages;
    for (auto _ : state)
    {
        setup();
        const auto start = std::chrono::steady_clock::now();
        bench.processor.generateMidiForAllOutputs (true);
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
    state.counters["messages/pass"] =
        benchmark::Counter ((double) (bench.devices->messages - messagesBefore) / (double) state.iterations());
}

void BM_PassOverEightOutputs_EveryOutputChanges (benchmark::State& state)
{
    Bench bench;
    bench.apply (musicA);
    bench.processor.generateMidiForAllOutputs (true);

    std::int64_t pass = 0;
    timePasses (state, bench, [&]
                { bench.apply (++pass % 2 == 1 ? musicB : musicA); });
}

void BM_PassOverEightOutputs_NothingChanges (benchmark::State& state)
{
    Bench bench;
    bench.apply (musicA);
    bench.processor.generateMidiForAllOutputs (true);

    timePasses (state, bench, [] {});
}
/** The computation alone, without locks, ports or trace: what each of the eight outputs
    wants and how its key moves, alternating so that every output changes. */
void BM_EngineNotesOverEightOutputs (benchmark::State& state)
{
    const auto outputs = readOutputConfigs (juce::JSON::parse (eightOutputs));
    std::map<juce::String, std::set<int>> active;
    std::int64_t pass = 0, messages = 0;

    for (auto _ : state)
    {
        const auto& music = ++pass % 2 == 1 ? musicB : musicA;
        const MusicNow now { music.scaleRoot, music.scaleClass, music.chordRoot, music.mask, music.voicing };
        for (const auto& output : outputs)
        {
            const auto desired = desiredNotesFor (output, now);
            auto& sounding = active[output.key()];
            const auto delta = computeNoteDelta (sounding, desired);
            messages += (std::int64_t) (delta.offList.size() + delta.onList.size());
            sounding = std::set<int> (desired.begin(), desired.end());
        }
        benchmark::DoNotOptimize (messages);
    }
    state.counters["messages/pass"] = benchmark::Counter ((double) messages / (double) state.iterations());
}

/** The same with the note engine the passes use: fixed memory, no vectors or sets. */
void BM_NoteEngineOverEightOutputs (benchmark::State& state)
{
    struct CountingSink final : NoteSink
    {
        void noteOff (int, int, int) override { ++messages; }
        void noteOn (int, int, int) override { ++messages; }
        void allNotesOff (int, int) override { ++messages; }
        std::int64_t messages = 0;
    } sink;

    const auto engineMusic = [] (const MusicSetting& setting)
    {
        ::Music music;
        music.scaleRoot = setting.scaleRoot;
        music.scaleClass = setting.scaleClass;
        music.chordRoot = setting.chordRoot;
        music.chordMask = setting.mask;
        music.setVoicing (setting.voicing.data(), (int) setting.voicing.size());
        return music;
    };
    const ::Music a = engineMusic (musicA), b = engineMusic (musicB);

    NoteEngineConfig config;
    juce::String refusal;
    NoteEngineConfig::build (
        readOutputConfigs (juce::JSON::parse (eightOutputs)), [] (const juce::String& port)
        { return port.fromLastOccurrenceOf ("-", false, false).getIntValue(); },
        config, refusal);
    NoteEngine engine;
    engine.configure (config, a, sink);

    std::int64_t pass = 0;
    for (auto _ : state)
    {
        engine.play (++pass % 2 == 1 ? b : a, true, sink);
        benchmark::DoNotOptimize (sink.messages);
    }
    state.counters["messages/pass"] = benchmark::Counter ((double) sink.messages / (double) state.iterations());
}
} // namespace

BENCHMARK (BM_EngineNotesOverEightOutputs)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_NoteEngineOverEightOutputs)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PassOverEightOutputs_EveryOutputChanges)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PassOverEightOutputs_NothingChanges)->UseManualTime()->Unit (benchmark::kMicrosecond);
