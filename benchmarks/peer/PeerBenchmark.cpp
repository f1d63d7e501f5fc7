// Overdeck's keys against LV2 MIDI filters that do the same job, all loaded in this one
// process through JUCE's LV2 hosting, at 48 kHz in blocks of 256 samples:
//   Overdeck in chords mode (C major)              x42 "MIDI Chord" (C major, prime, 3rd, 5th)
//   Overdeck in scale mode (C major, snap down)    x42 "MIDI Enforce Scale" (C major, always down)
//   an empty JUCE plug-in with Overdeck's buses    x42 "MIDI Thru"
// Before anything is timed, each plug-in is checked to play what its pair plays for one key.
//
// BM_PeerBlocks: every plug-in gets the same eight keys a block (fillKeys), walking up
// the twelve keys from C4 (white_keys:0) or its seven white keys (white_keys:1). Both
// chord plug-ins play a triad for a white key; for a black key Overdeck plays nothing
// and MIDI Chord passes the key, so the white keys alone are the fairer test of chords,
// and all twelve the fairer test of a scale. A round runs one block of each plug-in, in
// an order that turns by one each round, so that whatever else the machine does falls on
// all of them alike, as does what the other plug-ins leave in the caches. Each block is
// timed alone, its MIDI filled before the clock starts. A turn of the keys takes 3 blocks
// (twelve keys) or 7 (seven): the figure is the mean over the blocks of a turn of each
// one's median, less the clock's own cost, timed around nothing once a round.
//
// BM_BackgroundCpuPerChordsBlock: what Overdeck's other threads (its worker, and the
// plug-in's message thread) spend because of a block of keys in chords mode. See there.

#include "host/HostedPlugin.h"
#include "persistence/StateBytes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int velocity = 100;
const char* const systemLv2Folder = "/usr/lib/lv2"; // where Debian's x42-plugins puts them
const char* const x42 = "http://gareus.org/oss/lv2/midifilter#";

using Clock = std::chrono::steady_clock;

double nanoseconds (Clock::duration d) { return (double) std::chrono::duration_cast<std::chrono::nanoseconds> (d).count(); }

double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + (std::ptrdiff_t) (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}

using Keys = std::vector<int>;
const Keys chromaticKeys { 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71 };
const Keys whiteKeys { 60, 62, 64, 65, 67, 69, 71 };

int keyAt (const Keys& keys, std::int64_t index)
{
    const auto size = (std::int64_t) keys.size();
    return keys[(size_t) (((index % size) + size) % size)];
}

/** Block `block` of the keys, in turn, four pressed a block (samples 16, 80, 144, 208),
    each released 32 samples after the press in its slot of the next block; up to five keys
    are held at a time. Without `press`, only the releases. */
void fillKeys (juce::MidiBuffer& midi, const Keys& keys, std::int64_t block, bool press = true)
{
    midi.clear();
    for (int slot = 0; slot < 4; ++slot)
    {
        if (press)
            midi.addEvent (juce::MidiMessage::noteOn (1, keyAt (keys, block * 4 + slot), (juce::uint8) velocity), 16 + 64 * slot);
        midi.addEvent (juce::MidiMessage::noteOff (1, keyAt (keys, (block - 1) * 4 + slot)), 48 + 64 * slot);
    }
}

enum Which
{
    overdeckChords,
    midiChord,
    overdeckScale,
    enforceScale,
    emptyJuce,
    midiThru,
    numSides
};

struct Side
{
    const char* name; // as the counters name it
    juce::String uri;
    int probeKey;
    std::vector<int> probeNotes; // what the probe key plays, ascending

    std::unique_ptr<juce::AudioPluginInstance> instance {};
    juce::AudioBuffer<float> audio { 2, blockSize };
    juce::MidiBuffer midi {};
    std::int64_t block = 0; // of fillKeys
    std::array<double, 2> eventsOutPerBlock {}; // chromatic, white keys

    void run()
    {
        instance->processBlock (audio, midi);
    }

    void runKeys (const Keys& keys)
    {
        fillKeys (midi, keys, block++);
        run();
    }

    /** Releases the keys the last block pressed, and starts the keys again. */
    void letGo (const Keys& keys)
    {
        fillKeys (midi, keys, block, false);
        run();
        block = 0;
    }
};

/** Sets an LV2 control port through its hosted parameter (JUCE names it "sym:<symbol>"):
    `text` is a number, or a scale point's label on an enumeration port. */
bool setPort (juce::AudioPluginInstance& instance, const juce::String& symbol, const juce::String& text)
{
    for (auto* parameter : instance.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (hosted->getParameterID() == "sym:" + symbol)
            {
                parameter->setValueNotifyingHost (parameter->getValueForText (text));
                return true;
            }
    return false;
}

/** The six plug-ins, loaded, set up, prepared and checked once for every benchmark. */
class Rig
{
public:
    Rig()
    {
        const auto overdeck = HostedPlugin::builtFormats()[1]; // LV2
        sides[overdeckChords] = { "overdeck_chords", overdeck.identifier, 62, { 62, 65, 69 } };
        sides[midiChord] = { "midi_chord", juce::String (x42) + "midichord", 62, { 62, 65, 69 } };
        sides[overdeckScale] = { "overdeck_scale", overdeck.identifier, 61, { 60 } };
        sides[enforceScale] = { "enforce_scale", juce::String (x42) + "enforcescale", 61, { 60 } };
        sides[emptyJuce] = { "empty_juce", OVERDECK_EMPTY_MIDI_LV2_URI, 61, { 61 } };
        sides[midiThru] = { "midi_thru", juce::String (x42) + "passthru", 61, { 61 } };

        problem = load();
    }

    ~Rig()
    {
        for (auto& side : sides)
            if (side.instance != nullptr)
                side.instance->releaseResources();
        for (auto& side : sides)
            side.instance.reset();
    }

    Side& operator[] (int which) { return sides[(size_t) which]; }

    /** Why nothing can be measured; empty when everything loaded and played as it should. */
    juce::String problem;

    /** The LV2 folders the process may load from: the build's two and the system's. */
    static juce::String lv2Path()
    {
        const auto overdeck = HostedPlugin::builtFormats()[1];
        return overdeck.searchFolder + ":" + juce::File (OVERDECK_EMPTY_MIDI_LV2_BUNDLE).getParentDirectory().getFullPathName()
               + ":" + systemLv2Folder;
    }

private:
    juce::String load()
    {
        if (! juce::File (systemLv2Folder).getChildFile ("midifilter.lv2").isDirectory())
            return "x42-plugins is not installed (no midifilter.lv2 in " + juce::String (systemLv2Folder)
                   + "): apt-get install x42-plugins";

        const auto overdeck = HostedPlugin::builtFormats()[1];
        for (const auto& bundle : { overdeck.bundlePath, juce::String (OVERDECK_EMPTY_MIDI_LV2_BUNDLE) })
            if (! juce::File (bundle).isDirectory())
                return "bundle not built: " + bundle;

        // lilv would take an installed copy of Overdeck as well as the build's.
        for (const auto& manifest : juce::File (systemLv2Folder).findChildFiles (juce::File::findFiles, true, "manifest.ttl"))
            if (manifest.loadFileAsString().contains (overdeck.identifier))
                return "an installed Overdeck (" + manifest.getParentDirectory().getFullPathName()
                       + ") would stand in for the build's; uninstall it to measure the build";

        format = std::make_unique<juce::LV2PluginFormat>();

        for (auto& side : sides)
        {
            juce::OwnedArray<juce::PluginDescription> types;
            format->findAllTypesForFile (types, side.uri);
            if (types.size() != 1)
                return "no LV2 plug-in " + side.uri + " (LV2_PATH=" + juce::SystemStats::getEnvironmentVariable ("LV2_PATH", "unset") + ")";

            juce::String error;
            side.instance = HostedPlugin::instantiate (*format, *types[0], sampleRate, blockSize, error);
            if (side.instance == nullptr)
                return side.uri + " did not load: " + error;
        }

        if (auto error = restoreOverdeck (sides[overdeckChords], R"({"mode":"chords","outputChannel":3})"); error.isNotEmpty())
            return error;
        if (auto error = restoreOverdeck (sides[overdeckScale], R"({"mode":"scale","outputChannel":3,"snap":"down"})"); error.isNotEmpty())
            return error;

        // JUCE's LV2 hosting makes the instance anew in prepareToPlay, from the ports' values
        // as the plug-in last ran with them: the x42 ports are set after it.
        for (auto& side : sides)
        {
            side.instance->enableAllBuses();
            side.instance->prepareToPlay (sampleRate, blockSize);
            side.audio.clear();
            side.midi.ensureSize (4096);
        }

        // A diatonic triad on every key of C major; other keys pass.
        auto& chord = *sides[midiChord].instance;
        const std::pair<const char*, const char*> chordPorts[] = {
            { "scale", "C Major" }, { "hold", "Off" }, { "c1", "1" }, { "c2", "0" }, { "c3", "1" }, { "c4", "0" }, { "c5", "1" }, { "c6", "0" }, { "c7", "0" }, { "c8", "0" }, { "c9", "0" }, { "c11", "0" }, { "c13", "0" }, { "_8", "0" }
        };
        for (const auto& [symbol, value] : chordPorts)
            if (! setPort (chord, symbol, value))
                return "MIDI Chord has no port " + juce::String (symbol);

        auto& scale = *sides[enforceScale].instance;
        if (! setPort (scale, "scale", "C Major") || ! setPort (scale, "mode", "Always down"))
            return "MIDI Enforce Scale has no port scale or mode";

        // Overdeck's worker takes the restored scale after the first block.
        for (int pass = 0; pass < 2; ++pass)
        {
            for (auto& side : sides)
                for (int block = 0; block < 4; ++block)
                {
                    side.midi.clear();
                    side.run();
                }
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
        }

        for (auto& side : sides)
            if (auto error = probe (side); error.isNotEmpty())
                return error;

        // Past the keys' first blocks, then their events out over 21 blocks (both key sets
        // come round in a whole number of turns).
        for (const auto* keys : { &chromaticKeys, &whiteKeys })
            for (auto& side : sides)
            {
                for (int block = 0; block < 42; ++block)
                    side.runKeys (*keys);
                int events = 0;
                for (int block = 0; block < 21; ++block)
                {
                    side.runKeys (*keys);
                    events += side.midi.getNumEvents();
                }
                side.eventsOutPerBlock[keys == &whiteKeys ? 1 : 0] = events / 21.0;
                side.letGo (*keys);
            }
        return {};
    }

    juce::String restoreOverdeck (Side& side, const char* playSettings)
    {
        const auto state = HostedPlugin::hostStateWith (*side.instance, StateBytes()
                                                                            .count (5)
                                                                            .textProperty ("scaleName", "Diatonic")
                                                                            .intProperty ("root", 0)
                                                                            .intProperty ("paramScaleRoot", 0)
                                                                            .intProperty ("paramScaleClass", 1)
                                                                            .textProperty ("playSettings", playSettings)
                                                                            .finish());
        if (state.getSize() == 0)
            return "Overdeck's hosted state holds no block of its own";
        side.instance->setStateInformation (state.getData(), (int) state.getSize());
        return {};
    }

    /** The side's probe key, pressed and released: it must start its probe notes (at the
        press, with its velocity) and end them at the release. */
    static juce::String probe (Side& side)
    {
        const auto notesAt10 = [&side] (bool on)
        {
            std::vector<int> notes;
            for (const auto metadata : side.midi)
            {
                const auto message = metadata.getMessage();
                if (metadata.samplePosition == 10 && (on ? message.isNoteOn() && message.getVelocity() == velocity : message.isNoteOff()))
                    notes.push_back (message.getNoteNumber());
            }
            std::sort (notes.begin(), notes.end());
            return notes;
        };
        const auto describe = [] (const std::vector<int>& notes)
        {
            juce::StringArray names;
            for (const auto note : notes)
                names.add (juce::String (note));
            return "[" + names.joinIntoString (" ") + "]";
        };

        side.midi.clear();
        side.midi.addEvent (juce::MidiMessage::noteOn (1, side.probeKey, (juce::uint8) velocity), 10);
        side.run();
        const auto started = notesAt10 (true);

        side.midi.clear();
        side.midi.addEvent (juce::MidiMessage::noteOff (1, side.probeKey), 10);
        side.run();
        const auto ended = notesAt10 (false);

        if (started != side.probeNotes || ended != side.probeNotes)
            return juce::String (side.name) + " (" + side.uri + "): key " + juce::String (side.probeKey) + " started "
                   + describe (started) + " and ended " + describe (ended) + ", expected " + describe (side.probeNotes);
        return {};
    }

    std::unique_ptr<juce::LV2PluginFormat> format;
    std::array<Side, numSides> sides;
};

Rig* rig = nullptr;

bool rigReady (benchmark::State& state)
{
    if (rig->problem.isEmpty())
        return true;
    state.SkipWithError (rig->problem.toRawUTF8());
    return false;
}

void BM_PeerBlocks (benchmark::State& state)
{
    if (! rigReady (state))
        return;

    const auto& keys = state.range (0) != 0 ? whiteKeys : chromaticKeys;
    const auto turn = (std::int64_t) keys.size() / std::gcd ((std::int64_t) keys.size(), (std::int64_t) 4); // blocks
    std::array<std::int64_t, numSides> firstBlock {};
    for (int which = 0; which < numSides; ++which)
        firstBlock[(size_t) which] = (*rig)[which].block;
    std::array<std::vector<double>, numSides> times;
    for (auto& t : times)
        t.reserve ((size_t) state.max_iterations);
    std::vector<double> clockTimes;
    clockTimes.reserve ((size_t) state.max_iterations);

    std::int64_t round = 0;
    for (auto _ : state)
    {
        Clock::duration roundTime {};
        for (int i = 0; i < numSides; ++i)
        {
            const auto which = (int) ((round + i) % numSides);
            auto& side = (*rig)[which];
            fillKeys (side.midi, keys, side.block++);

            const auto start = Clock::now();
            side.run();
            const auto elapsed = Clock::now() - start;

            roundTime += elapsed;
            times[(size_t) which].push_back (nanoseconds (elapsed));
        }

        const auto start = Clock::now();
        clockTimes.push_back (nanoseconds (Clock::now() - start));
        state.SetIterationTime (std::chrono::duration<double> (roundTime).count());
        ++round;
    }
    for (int which = 0; which < numSides; ++which)
        (*rig)[which].letGo (keys);

    // The blocks of a turn of the keys differ (with all twelve, the three blocks of a turn
    // press two, three and two white keys), and the median of all blocks would fall between
    // their costs, moving from run to run: each block of the turn has its own median, and
    // the figure is their mean.
    const auto clockNs = median (clockTimes);
    std::array<double, numSides> medianNs {};
    for (int which = 0; which < numSides; ++which)
    {
        const auto& blocks = times[(size_t) which];
        std::vector<std::vector<double>> byPlace ((size_t) turn);
        for (size_t i = 0; i < blocks.size(); ++i)
            byPlace[(size_t) ((firstBlock[(size_t) which] + (std::int64_t) i) % turn)].push_back (blocks[i]);
        double sum = 0.0;
        for (const auto& place : byPlace)
            sum += median (place);
        medianNs[(size_t) which] = sum / (double) turn - clockNs;
        state.counters[std::string ((*rig)[which].name) + "_ns"] = medianNs[(size_t) which];
    }
    const auto ratio = [&medianNs] (Which a, Which b)
    { return medianNs[(size_t) b] > 0.0 ? medianNs[(size_t) a] / medianNs[(size_t) b] : 0.0; };
    state.counters["clock_ns"] = clockNs;
    state.counters["chords_vs_midi_chord"] = ratio (overdeckChords, midiChord);
    state.counters["scale_vs_enforce_scale"] = ratio (overdeckScale, enforceScale);
    state.counters["empty_juce_vs_midi_thru"] = ratio (emptyJuce, midiThru);
}
BENCHMARK (BM_PeerBlocks)->ArgName ("white_keys")->Arg (0)->Arg (1)->Iterations (20000)->UseManualTime()->Unit (benchmark::kMicrosecond);

/** CPU time of every thread of the process but the calling one, in microseconds. Linux
    sums each thread's scheduler run time (to the nanosecond) into both figures; /proc's
    per-thread figures come in clock ticks of 10 ms, too coarse for a block's work. */
double othersCpuMicroseconds()
{
    const auto micros = [] (const rusage& usage)
    {
        return (double) (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6
               + (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    };
    rusage process {}, self {};
    getrusage (RUSAGE_SELF, &process);
    getrusage (RUSAGE_THREAD, &self);
    return micros (process) - micros (self);
}

/** What Overdeck's other threads spend on a block of keys in chords mode (the white keys,
    so that every key plays a chord), above what the process's other threads spend while
    the empty plug-in gets the same keys.

    Blocks run at the real-time rate, one every 5.33 ms with this thread asleep in between,
    so the worker gets each block's work as it would in a host (faster, it would take the
    work of several blocks at once). They run in windows of 47 blocks (0.25 s): one window
    of Overdeck in chords mode and one of the empty plug-in make a pair, 60 pairs in turns,
    the first of each pair alternating; short windows keep the machine's slow changes of
    load out of each pair. Over each window, the CPU time of all threads but this one
    (othersCpuMicroseconds) is read. Both windows last as long with the same threads alive
    and looking for work: both Overdeck instances' workers every 2 ms (JUCE's LV2 wrapper
    prepares the processor when the plug-in is instantiated, and deactivating it does
    nothing), the message threads of the two JUCE plug-ins, and the LV2 host's worker;
    so what they cost idle falls out of each pair's difference. Counters, per block:
    background_us, the median over pairs of (chords window - empty window) / 47, and
    background_mean_us, their mean; chords_window_us and empty_window_us, the medians of
    each window alone;
    background_share_pct, background_us against the block's 5.33 ms. */
void BM_BackgroundCpuPerChordsBlock (benchmark::State& state)
{
    if (! rigReady (state))
        return;

    constexpr int pairs = 60;
    constexpr int blocksPerWindow = 47;
    const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (blockSize / sampleRate));
    auto& chords = (*rig)[overdeckChords];
    auto& empty = (*rig)[emptyJuce];

    const auto window = [&] (Side& side)
    {
        const auto before = othersCpuMicroseconds();
        auto next = Clock::now();
        for (int block = 0; block < blocksPerWindow; ++block)
        {
            side.runKeys (whiteKeys);
            next += period;
            std::this_thread::sleep_until (next);
        }
        return (othersCpuMicroseconds() - before) / blocksPerWindow;
    };

    std::vector<double> chordsWindows, emptyWindows, differences;
    for (auto _ : state)
        for (int pair = 0; pair < pairs; ++pair)
        {
            double chordsUs = 0.0, emptyUs = 0.0;
            if (pair % 2 == 0)
            {
                chordsUs = window (chords);
                emptyUs = window (empty);
            }
            else
            {
                emptyUs = window (empty);
                chordsUs = window (chords);
            }
            chordsWindows.push_back (chordsUs);
            emptyWindows.push_back (emptyUs);
            differences.push_back (chordsUs - emptyUs);
        }

    chords.letGo (whiteKeys);
    empty.letGo (whiteKeys);

    const auto backgroundUs = median (differences);
    state.counters["background_us"] = backgroundUs;
    state.counters["background_mean_us"] = (std::accumulate (chordsWindows.begin(), chordsWindows.end(), 0.0)
                                            - std::accumulate (emptyWindows.begin(), emptyWindows.end(), 0.0))
                                           / (double) pairs;
    state.counters["chords_window_us"] = median (chordsWindows);
    state.counters["empty_window_us"] = median (emptyWindows);
    state.counters["background_share_pct"] = 100.0 * backgroundUs / (blockSize / sampleRate * 1e6);
    state.counters["pairs"] = pairs;
}
BENCHMARK (BM_BackgroundCpuPerChordsBlock)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    // Before JUCE's LV2 hosting makes its lilv world (tests/host/ConfinedLv2Path.cpp).
    setenv ("LV2_PATH", Rig::lv2Path().toRawUTF8(), 1);

    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    {
        Rig loaded;
        rig = &loaded;
        if (loaded.problem.isNotEmpty())
        {
            std::cerr << "overdeck_peer_benchmark: nothing measured: " << loaded.problem << "\n";
        }
        else
        {
            std::cerr << "LV2_PATH=" << juce::SystemStats::getEnvironmentVariable ("LV2_PATH", {}) << "\n";
            for (const auto white : { 0, 1 })
            {
                std::cerr << "MIDI events out per block of 8 in, white_keys:" << white << ":";
                for (int which = 0; which < numSides; ++which)
                    std::cerr << " " << loaded[which].name << " " << loaded[which].eventsOutPerBlock[(size_t) white];
                std::cerr << "\n";
            }
        }
        benchmark::RunSpecifiedBenchmarks();
        rig = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
