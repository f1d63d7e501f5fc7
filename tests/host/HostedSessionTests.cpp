#include "HostedPlugin.h"
#include "persistence/StateBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>

// Whole host sessions through JUCE's hosting of the built bundles: songs of blocks of
// every size (some without samples), each with the host's keys, pedal and pitch bend and a
// play head that plays, stops, locates and loops, and between blocks scale moves by the
// parameters, restored projects (keyboard, outputs on the host's port, tablature following
// the transport), re-prepares and bypass. Songs are generated from seeds, or written out
// by hand. What the plug-in hands back must account for every note it starts, keep the
// host's controllers, and be the same event for event whether the song is rendered
// offline (blocks back to back) or live (the plug-in's worker running between blocks).

namespace
{
using Events = std::vector<HostedPlugin::Event>;

constexpr double sampleRate = 48000.0;
constexpr int maxBlockSize = 512;

// Channels as MIDI numbers them. The host's keys come in on 3 to 5, the keyboard plays on
// 7 or 8 and the outputs on the host's port use 10 to 16: apart from each other and from
// the scale's marker notes on 1 and 2, so that every note on a channel has one source.
const int keyChannels[] = { 3, 4, 5 };
const int keyboardChannels[] = { 7, 8 };
constexpr int firstOutputChannel = 10;

bool isKeyOrKeyboardChannel (int channel)
{
    return std::find (std::begin (keyChannels), std::end (keyChannels), channel) != std::end (keyChannels)
           || std::find (std::begin (keyboardChannels), std::end (keyboardChannels), channel) != std::end (keyboardChannels);
}

const char* const classNames[] = { "Acoustic", "Diatonic", "Harmonic Major", "Harmonic Minor", "Octatonic", "Hexatonic", "Whole Tone" };
const char* const rootNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
constexpr int lastRoot = 11, lastClass = 6;

HostedPlugin::Event noteOn (int sample, int channel, int note, int velocity)
{
    return { sample, { (juce::uint8) (0x90 | (channel - 1)), (juce::uint8) note, (juce::uint8) velocity } };
}

HostedPlugin::Event noteOff (int sample, int channel, int note, int velocity = 0)
{
    return { sample, { (juce::uint8) (0x80 | (channel - 1)), (juce::uint8) note, (juce::uint8) velocity } };
}

HostedPlugin::Event pedal (int sample, int channel, bool down)
{
    return { sample, { (juce::uint8) (0xb0 | (channel - 1)), 64, (juce::uint8) (down ? 127 : 0) } };
}

HostedPlugin::Event pitchBend (int sample, int channel, int value)
{
    return { sample, { (juce::uint8) (0xe0 | (channel - 1)), (juce::uint8) (value & 0x7f), (juce::uint8) (value >> 7) } };
}

/** Marker note: a note-on with velocity 127 on channel 1 or 2, never ended. */
bool isMarkerNote (const juce::MidiMessage& message)
{
    return message.isNoteOn() && message.getVelocity() == 127 && message.getChannel() <= 2;
}

/** A project the host restores: a scale that matches its parameters, the keyboard, the
    outputs and the tablature. */
struct Project
{
    int root = 0, classIndex = 1;
    std::string playSettings = R"({"mode":"off","followTransport":false})";
    std::string outputs = "[]";
    std::string tablature = "[]";
    int low = 0, high = 127; // the keyboard's range, for the keys a song plays

    std::vector<std::uint8_t> state() const
    {
        return StateBytes()
            .count (7)
            .textProperty ("scaleName", classNames[classIndex])
            .intProperty ("root", root)
            .intProperty ("paramScaleRoot", root)
            .intProperty ("paramScaleClass", classIndex)
            .textProperty ("midiOutputsSettings", outputs)
            .textProperty ("tablature", tablature)
            .textProperty ("playSettings", playSettings)
            .finish();
    }

    /** Whether a stop of the transport ends what the outputs play. */
    bool followsSteps() const
    {
        return playSettings.find (R"("followTransport":true)") != std::string::npos && tablature != "[]";
    }

    std::string describe() const
    {
        return std::string (rootNames[root]) + " " + classNames[classIndex] + ", keys " + playSettings + ", outputs "
               + outputs + ", tablature " + tablature;
    }
};

/** What the host does between two blocks. */
struct Action
{
    enum class Kind
    {
        moveRoot,
        moveClass,
        restore,
        rePrepare,
        pause // the host calls nothing for a while
    };

    Kind kind;
    int value = 0; // the root, the class, the project or the pause's milliseconds

    std::string describe() const
    {
        switch (kind)
        {
            case Kind::moveRoot: return std::string ("Scale Root to ") + rootNames[value];
            case Kind::moveClass: return std::string ("Scale Class to ") + classNames[value];
            case Kind::restore: return "restore of project " + std::to_string (value);
            case Kind::rePrepare: return "re-prepare";
            case Kind::pause: return "a pause of " + std::to_string (value) + " ms";
        }
        return {};
    }
};

struct Block
{
    std::vector<Action> before;
    int numSamples = 0;
    bool bypassed = false;
    bool playing = false;
    juce::int64 position = 0; // the play head's sample at the block's start
    Events midi; // the host's, in order
    bool quietAfter = false; // nothing but the markers may sound after this block
};

struct Song
{
    std::string name;
    double bpm = 120.0;
    std::vector<Project> projects; // the first is open when the song starts
    std::vector<Block> blocks;

    /** The block, the project open in it and what the host did just before it. */
    std::string describe (size_t index) const
    {
        auto project = 0;
        for (size_t b = 0; b <= index; ++b)
            for (const auto& action : blocks[b].before)
                if (action.kind == Action::Kind::restore)
                    project = action.value;

        const auto& block = blocks[index];
        std::string text = "block " + std::to_string (index) + " (" + std::to_string (block.numSamples) + " samples, "
                           + (block.playing ? "playing from " : "stopped at ") + std::to_string (block.position)
                           + (block.bypassed ? ", bypassed" : "") + ", project " + std::to_string (project);
        for (size_t i = 0; i < block.before.size(); ++i)
            text += (i == 0 ? "; after " : ", ") + block.before[i].describe();
        return text + ")";
    }

    std::string describeProjects() const
    {
        std::string text;
        for (size_t i = 0; i < projects.size(); ++i)
            text += "  project " + std::to_string (i) + ": " + projects[i].describe() + "\n";
        return text;
    }
};

/** Writes a song block by block: actions wait for the next block, and the play head moves
    on by each block while it plays. */
class SongWriter
{
public:
    SongWriter (std::string name, double bpm, const Project& opening)
    {
        song.name = std::move (name);
        song.bpm = bpm;
        song.projects.push_back (opening);
    }

    int add (const Project& project)
    {
        song.projects.push_back (project);
        return (int) song.projects.size() - 1;
    }

    void restore (int project) { pending.push_back ({ Action::Kind::restore, project }); }
    void moveRoot (int root) { pending.push_back ({ Action::Kind::moveRoot, root }); }
    void moveClass (int classIndex) { pending.push_back ({ Action::Kind::moveClass, classIndex }); }
    void rePrepare() { pending.push_back ({ Action::Kind::rePrepare, 0 }); }
    void pause (int milliseconds) { pending.push_back ({ Action::Kind::pause, milliseconds }); }

    /** Nothing but the markers may sound after the last block. */
    void expectQuiet() { song.blocks.back().quietAfter = true; }

    void start() { playing = true; }
    void stop() { playing = false; }
    void locate (juce::int64 sample) { position = sample; }
    void bypass (bool on) { bypassed = on; }

    bool isPlaying() const { return playing; }
    juce::int64 playHead() const { return position; }
    juce::int64 samplesOf (double beats) const { return (juce::int64) (beats * 60.0 / song.bpm * sampleRate); }
    size_t size() const { return song.blocks.size(); }
    const Project& project (int index) const { return song.projects[(size_t) index]; }
    int numProjects() const { return (int) song.projects.size(); }

    void block (int numSamples, Events midi = {})
    {
        Block next;
        next.before.swap (pending);
        next.numSamples = numSamples;
        next.bypassed = bypassed;
        next.playing = playing;
        next.position = position;
        next.midi = std::move (midi);
        song.blocks.push_back (std::move (next));
        if (playing)
            position += numSamples;
    }

    Song finish() { return std::move (song); }

private:
    Song song;
    std::vector<Action> pending;
    bool playing = false, bypassed = false;
    juce::int64 position = 0;
};

/** Whole numbers from a seeded engine, the same on every standard library. */
class Dice
{
public:
    explicit Dice (unsigned seed) :
        engine (seed) {}

    int between (int low, int high) { return low + (int) (engine() % (std::uint32_t) (high - low + 1)); }
    bool oneIn (int n) { return between (1, n) == 1; }

    template <typename T, size_t N>
    const T& pick (const T (&items)[N])
    {
        return items[(size_t) between (0, (int) N - 1)];
    }

private:
    std::mt19937 engine;
};

/** The project a song ends with: no outputs, no keyboard, nothing following the transport. */
Project silentProject()
{
    return {};
}

const char* const tablatures[] = {
    "[]",
    R"([{"scaleId":"c_diatonic","chordName":"Am","beats":4},{"scaleId":"c_diatonic","chordName":"Dm","beats":2},)"
    R"({"scaleId":"a_harmonic_minor","chordName":"E","beats":2},{"scaleId":"c_diatonic","chordName":"C","beats":4}])",
    R"([{"scaleId":"d_diatonic","chordName":"D","beats":2},{"scaleId":"g_diatonic","chordName":"Em","beats":3},)"
    R"({"scaleId":"d_diatonic","chordName":"A","beats":1},{"scaleId":"d_diatonic","chordName":"Bm","beats":2},)"
    R"({"scaleId":"whole_tone_1","chordName":"Caug","beats":4}])",
    R"([{"scaleId":"e_harmonic_minor","chordName":"Em","beats":1},{"scaleId":"e_harmonic_minor","chordName":"B","beats":1},)"
    R"({"scaleId":"c_diatonic","chordName":"F","beats":2},{"scaleId":"octatonic_2","chordName":"C#m","beats":3},)"
    R"({"scaleId":"c_diatonic","chordName":"G","beats":1}])",
};

Project randomProject (Dice& dice)
{
    Project project;
    project.root = dice.between (0, lastRoot);
    project.classIndex = dice.between (0, lastClass);
    project.low = dice.between (36, 60);
    project.high = dice.between (project.low + 7, 96);

    const char* const modes[] = { "off", "chords", "chords", "chords", "scale" };
    const char* const sizes[] = { "triads", "sevenths" };
    const char* const snaps[] = { "nearest", "up", "down", "drop" };
    const auto inputChannel = dice.oneIn (3) ? 0 : dice.pick (keyChannels);
    project.playSettings = std::string (R"({"mode":")") + dice.pick (modes) + R"(","inputChannel":)" + std::to_string (inputChannel)
                           + R"(,"outputChannel":)" + std::to_string (dice.pick (keyboardChannels)) + R"(,"low":)"
                           + std::to_string (project.low) + R"(,"high":)" + std::to_string (project.high) + R"(,"size":")"
                           + dice.pick (sizes) + R"(","snap":")" + dice.pick (snaps) + R"(","markers":)"
                           + (dice.oneIn (4) ? "false" : "true") + R"(,"followTransport":)" + (dice.oneIn (4) ? "false" : "true") + "}";

    // Up to three outputs, each on a channel of its own; the offsets keep every note in 0..127.
    struct Kind
    {
        const char* type;
        int offsets[2];
    };
    // The chord outputs twice as often: the keys and the steps both change the chord.
    const Kind kinds[] = {
        { "current_scale_pitch_classes", { 48, 60 } },
        { "current_scale_root", { 36, 60 } },
        { "current_scale_class", { 60, 72 } },
        { "ableton_scale_awareness", { 0, 36 } },
        { "current_chord_root", { 48, 60 } },
        { "current_chord_original_voicing", { -12, 0 } },
        { "chord_pitch_classes", { 48, 60 } },
        { "current_chord_root", { 36, 48 } },
        { "current_chord_original_voicing", { 0, 12 } },
        { "chord_pitch_classes", { 36, 60 } },
    };
    int channels[16 - firstOutputChannel + 1];
    for (int i = 0; i < (int) std::size (channels); ++i)
    {
        channels[i] = firstOutputChannel + i;
        std::swap (channels[i], channels[dice.between (0, i)]);
    }

    project.outputs = "[";
    for (int i = 0, count = dice.oneIn (5) ? 0 : dice.between (1, 3); i < count; ++i)
    {
        const auto& kind = dice.pick (kinds);
        project.outputs += std::string (i > 0 ? "," : "") + R"({"type":")" + kind.type
                           + R"(","outputPortId":"overdeck-host","channel":)" + std::to_string (channels[i] - 1) + R"(,"octave":)"
                           + std::to_string (kind.offsets[dice.between (0, 1)]) + "}";
    }
    project.outputs += "]";

    project.tablature = dice.pick (tablatures);
    return project;
}

/** The keys, pedals and bend the host holds while a song is written. */
struct HostHands
{
    std::set<std::pair<int, int>> keysDown; // (channel, note)
    std::set<int> pedalsDown;

    /** A block's events at distinct, rising samples: presses in and out of the keyboard's
        range, releases (some as note-ons of velocity 0), pedal moves and pitch bend, at
        most one controller of a kind per channel. */
    Events play (Dice& dice, int numSamples, const Project& project)
    {
        auto count = dice.between (-6, 4);
        if (numSamples == 0 || count <= 0)
            return {};

        std::set<int> samples;
        while ((int) samples.size() < std::min (count, numSamples))
            samples.insert (dice.between (0, numSamples - 1));

        Events events;
        std::set<int> pedalled, bent;
        for (const auto sample : samples)
        {
            const auto roll = dice.between (1, 20);
            const auto channel = dice.pick (keyChannels);

            if (roll <= 8 && keysDown.size() < 8)
            {
                auto note = dice.between (project.low, project.high);
                if (dice.oneIn (4))
                    note = dice.oneIn (2) && project.low > 21 ? dice.between (21, project.low - 1) : dice.between (project.high + 1, 127);
                if (keysDown.insert ({ channel, note }).second)
                    events.push_back (noteOn (sample, channel, note, dice.between (1, 127)));
            }
            else if (roll <= 15 && ! keysDown.empty())
            {
                auto key = keysDown.begin();
                std::advance (key, dice.between (0, (int) keysDown.size() - 1));
                events.push_back (dice.oneIn (3) ? noteOn (sample, key->first, key->second, 0)
                                                 : noteOff (sample, key->first, key->second, dice.between (0, 127)));
                keysDown.erase (key);
            }
            else if (roll <= 17 && pedalled.insert (channel).second)
            {
                const auto down = pedalsDown.count (channel) == 0;
                events.push_back (pedal (sample, channel, down));
                if (down)
                    pedalsDown.insert (channel);
                else
                    pedalsDown.erase (channel);
            }
            else if (roll > 17 && bent.insert (channel).second)
            {
                events.push_back (pitchBend (sample, channel, dice.between (0, 16383)));
            }
        }
        return events;
    }

    /** Every key up, then every pedal. */
    Events letGo()
    {
        Events events;
        int sample = 0;
        for (const auto& [channel, note] : keysDown)
            events.push_back (noteOff (sample++, channel, note));
        for (const auto channel : pedalsDown)
            events.push_back (pedal (sample++, channel, false));
        keysDown.clear();
        pedalsDown.clear();
        return events;
    }
};

/**
    A song from a seed: `numBlocks` blocks of 64 to 512 samples (one in thirty without any),
    the host's keys in about a third of them, the transport starting, stopping, locating and
    looping back, the parameters moving the scale, projects restored, re-prepares and runs
    of bypassed blocks. It ends with every key and pedal up, a stop, a pause, a project
    without outputs or keyboard restored, and a few empty blocks after that.
*/
Song randomSong (unsigned seed, int numBlocks)
{
    Dice dice (seed);
    const double tempos[] = { 90.0, 120.0, 140.0, 176.0 };
    SongWriter song ("seed " + std::to_string (seed), dice.pick (tempos), randomProject (dice));
    for (int i = 0; i < 4; ++i)
        song.add (randomProject (dice));

    HostHands hands;
    auto project = 0;
    auto root = song.project (0).root, classIndex = song.project (0).classIndex;
    auto bypassedBlocks = 0;

    if (dice.oneIn (2))
        song.start();

    while ((int) song.size() < numBlocks - 13)
    {
        // Not while bypassed: an LV2 host state carries the enable port, whose restore
        // would end the bypass behind the host's back.
        if (bypassedBlocks == 0)
        {
            if (dice.oneIn (100))
            {
                project = dice.between (0, song.numProjects() - 1);
                song.restore (project);
                root = song.project (project).root;
                classIndex = song.project (project).classIndex;
            }
            if (dice.oneIn (300))
                song.rePrepare();
            if (dice.oneIn (200))
                bypassedBlocks = dice.between (2, 24);
        }

        if (dice.oneIn (60))
        {
            root = (root + dice.between (1, lastRoot)) % (lastRoot + 1);
            song.moveRoot (root);
        }
        if (dice.oneIn (90))
        {
            classIndex = (classIndex + dice.between (1, lastClass)) % (lastClass + 1);
            song.moveClass (classIndex);
        }

        if (! song.isPlaying())
        {
            if (dice.oneIn (20))
                song.start();
        }
        else if (dice.oneIn (150))
            song.stop();
        else if (dice.oneIn (150))
            song.locate (song.samplesOf (dice.between (0, 64) / 2.0));
        else if (dice.oneIn (150))
            song.locate (std::max<juce::int64> (0, song.playHead() - song.samplesOf (dice.between (1, 16) / 2.0)));

        song.bypass (bypassedBlocks > 0);
        bypassedBlocks = std::max (0, bypassedBlocks - 1);

        const auto numSamples = dice.oneIn (30) ? 0 : dice.between (64, maxBlockSize);
        song.block (numSamples, hands.play (dice, numSamples, song.project (project)));
    }

    // Every key up, a few blocks of play and a stop. A project whose outputs follow the
    // transport then sounds nothing, also once the worker has had time for what the song
    // asked of it.
    song.bypass (false);
    song.block (256, hands.letGo());
    song.start();
    song.block (256);
    song.stop();
    song.block (256);
    song.pause (25);
    song.block (256);
    song.block (256);
    if (song.project (project).followsSteps())
        song.expectQuiet();
    song.restore (song.add (silentProject()));
    for (int i = 0; i < 6; ++i)
        song.block (dice.between (64, maxBlockSize));
    return song.finish();
}

std::string listed (const Events& events)
{
    return HostedPlugin::describe (events).toStdString();
}

std::string channelAndNote (int wireChannel, int note)
{
    return "channel " + std::to_string (wireChannel + 1) + " note " + std::to_string (note);
}

/** How a song must be rendered by this format's host. */
struct HostRules
{
    // JUCE's LV2 hosting makes a new plug-in instance in every prepareToPlay (it saves the
    // state, instantiates again and restores), so what the old instance left sounding is
    // out of reach from there on.
    bool prepareMakesANewInstance;
    // VST3 carries the host's controllers and pitch bend as parameter changes, handed back
    // at sample 0.
    bool controllersAsParameters;
};

/** A pitch bend as the plug-in gets it when it travels as a VST3 parameter: JUCE's hosting
    sends value / 16383 (a float), its VST3 wrapper reads back (int) (parameter * 0x4000),
    which raises most values above the middle by one. Other events as they are. */
HostedPlugin::Event asCarriedByParameter (HostedPlugin::Event event)
{
    const auto message = event.message();
    if (! message.isPitchWheel())
        return event;

    const auto parameter = (double) (float) (message.getPitchWheelValue() / 16383.0);
    const auto value = juce::jlimit (0, 0x3fff, (int) (parameter * 0x4000));
    return { event.sample, { event.bytes[0], (juce::uint8) (value & 0x7f), (juce::uint8) (value >> 7) } };
}

/**
    What is wrong with what the plug-in handed back for a song, one line per fault (the
    first few of each kind, then how many more):
    - a note-on for a channel and note that the plug-in's own stream already sounds;
    - a note on the keys' or the keyboard's channels still sounding once the host holds no key;
    - a controller or pitch bend of the host's that did not come back;
    - anything handed back from a block without samples (a host may discard it: it is not
      counted);
    - anything but the scale's markers sounding where the song expects quiet, or once it
      is over.
*/
std::vector<std::string> faultsOf (const Song& song, const std::vector<Events>& returned, const HostRules& rules)
{
    if (returned.size() != song.blocks.size())
        return { "rendered " + std::to_string (returned.size()) + " of " + std::to_string (song.blocks.size()) + " blocks" };

    struct Struck
    {
        int count = 0;
        size_t block = 0;
        int sample = 0;
    };
    std::map<std::pair<int, int>, Struck> sounding; // (wire channel, note)
    std::set<std::pair<int, int>> keysDown;

    std::vector<std::string> faults;
    std::map<std::string, int> faultsOfKind;
    const auto fault = [&] (const std::string& kind, const std::string& text)
    {
        if (++faultsOfKind[kind] <= 4)
            faults.push_back (text);
    };
    const auto soundingSince = [] (const Struck& struck)
    { return "since block " + std::to_string (struck.block) + " @" + std::to_string (struck.sample); };
    const auto soundingOn = [&] (auto&& channelCounts)
    {
        std::string notes;
        for (const auto& [key, struck] : sounding)
            if (struck.count > 0 && channelCounts (key.first + 1))
                notes += " " + channelAndNote (key.first, key.second) + " (" + soundingSince (struck) + ")";
        return notes;
    };

    for (size_t b = 0; b < song.blocks.size(); ++b)
    {
        const auto& block = song.blocks[b];
        for (const auto& action : block.before)
            if (action.kind == Action::Kind::rePrepare && rules.prepareMakesANewInstance)
                sounding.clear();

        if (block.numSamples == 0)
        {
            if (! returned[b].empty())
                fault ("flush", song.describe (b) + " handed back " + listed (returned[b]));
            continue;
        }

        Events controllers;
        for (const auto& event : block.midi)
        {
            const auto message = event.message();
            if (message.isNoteOn())
                keysDown.insert ({ message.getChannel(), message.getNoteNumber() });
            else if (message.isNoteOff())
                keysDown.erase ({ message.getChannel(), message.getNoteNumber() });
            else
                controllers.push_back (rules.controllersAsParameters ? asCarriedByParameter (event) : event);
        }
        auto back = returned[b];
        const auto lost = HostedPlugin::takeHostEvents (controllers, back, ! rules.controllersAsParameters);
        if (! lost.empty())
            fault ("lost", song.describe (b) + ": the host's " + listed (lost) + " did not come back; the block handed back "
                               + listed (returned[b]));

        for (const auto& event : returned[b])
        {
            const auto message = event.message();
            if (isMarkerNote (message) || ! message.isNoteOnOrOff())
                continue;

            const auto key = std::make_pair (message.getChannel() - 1, message.getNoteNumber());
            auto& struck = sounding[key];
            if (message.isNoteOn())
            {
                if (struck.count > 0)
                    fault ("again", song.describe (b) + " @" + std::to_string (event.sample) + ": note-on " + listed ({ event })
                                        + " for " + channelAndNote (key.first, key.second) + ", which sounds " + soundingSince (struck));
                struck = { struck.count + 1, b, event.sample };
            }
            else if (struck.count > 0)
            {
                --struck.count;
            }
        }

        const auto anyChannel = [] (int)
        { return true; };
        if (const auto left = block.quietAfter ? soundingOn (anyChannel) : std::string(); ! left.empty())
            fault ("quiet", "after " + song.describe (b) + ", keys up and the transport stopped, these sound:" + left);

        if (const auto left = keysDown.empty() ? soundingOn (isKeyOrKeyboardChannel) : std::string(); ! left.empty())
            fault ("keys", "after " + song.describe (b) + " no key is held, yet the keys' notes sound:" + left);
    }

    for (const auto& [key, struck] : sounding)
        if (struck.count > 0)
            fault ("end", "after the song " + channelAndNote (key.first, key.second) + " sounds " + soundingSince (struck)
                              + (struck.count > 1 ? " (" + std::to_string (struck.count) + " note-ons)" : ""));

    for (const auto& [kind, count] : faultsOfKind)
        if (count > 4)
            faults.push_back ("... and " + std::to_string (count - 4) + " more like the " + kind + " faults above");
    return faults;
}

/** Where two renderings of a song first differ, event by event; empty when they are the same. */
std::string firstDifference (const Song& song, const std::vector<Events>& first, const std::string& firstName,
                             const std::vector<Events>& second, const std::string& secondName)
{
    if (first.size() != song.blocks.size() || second.size() != song.blocks.size())
        return firstName + " rendered " + std::to_string (first.size()) + " blocks, " + secondName + " "
               + std::to_string (second.size()) + ", of " + std::to_string (song.blocks.size());

    size_t eventsBefore = 0;
    for (size_t b = 0; b < song.blocks.size(); ++b)
    {
        const auto& one = first[b];
        const auto& other = second[b];
        if (one == other)
        {
            eventsBefore += one.size();
            continue;
        }

        size_t i = 0;
        while (i < one.size() && i < other.size() && one[i] == other[i])
            ++i;
        const auto eventAt = [i] (const Events& events)
        { return i < events.size() ? listed ({ events[i] }) : std::string ("nothing"); };

        return "first difference at event " + std::to_string (eventsBefore + i) + ", the block's event " + std::to_string (i)
               + ", in " + song.describe (b) + ": " + firstName + " has " + eventAt (one) + ", " + secondName + " has "
               + eventAt (other) + ".\n  the block in " + firstName + ": " + listed (one) + "\n  the block in " + secondName
               + ": " + listed (other) + "\n  the host's events in it: " + listed (song.blocks[b].midi);
    }
    return {};
}

class HostedSessionTest : public ::testing::TestWithParam<HostedPlugin::Format>
{
protected:
    enum class Pace
    {
        offline, // setNonRealtime (true), blocks back to back
        live, // now and then a pause of 1 to 3 ms before a block
        lagging, // a pause of 0 to 5 ms before every block
    };

    static std::string nameOf (Pace pace)
    {
        return pace == Pace::offline ? "offline" : pace == Pace::live ? "live"
                                                                      : "live with a lagging worker";
    }

    void SetUp() override
    {
        format = GetParam().create();
        juce::String error;
        description = HostedPlugin::describe (*format, GetParam(), error);
        ASSERT_NE (description, nullptr) << error;
    }

    HostRules rules() const
    {
        return { juce::String (GetParam().label) == "LV2", ! GetParam().controllersKeepTiming };
    }

    /** Everything a new instance hands back for the song, block by block; what the host
        sent is in it too. Empty, with a failure added, when the song cannot be played. */
    std::vector<Events> render (const Song& song, Pace pace, unsigned paceSeed)
    {
        juce::String error;
        auto instance = HostedPlugin::instantiate (*format, *description, sampleRate, maxBlockSize, error);
        if (instance == nullptr)
        {
            ADD_FAILURE() << error;
            return {};
        }

        std::vector<juce::MemoryBlock> projects;
        for (const auto& project : song.projects)
            projects.push_back (HostedPlugin::hostStateWith (*instance, project.state()));
        auto* scaleRoot = HostedPlugin::findParameter (*instance, GetParam(), "scaleRoot");
        auto* scaleClass = HostedPlugin::findParameter (*instance, GetParam(), "scaleClass");
        auto* bypass = instance->getBypassParameter();
        if (scaleRoot == nullptr || scaleClass == nullptr || bypass == nullptr
            || std::any_of (projects.begin(), projects.end(), [] (const juce::MemoryBlock& state)
                            { return state.isEmpty(); }))
        {
            ADD_FAILURE() << "no parameters scaleRoot, scaleClass and bypass, or no host state to put a project into";
            return {};
        }

        const auto restore = [&] (int project)
        { instance->setStateInformation (projects[(size_t) project].getData(), (int) projects[(size_t) project].getSize()); };

        HostedPlugin::MovingPlayHead playHead (song.bpm, sampleRate);
        restore (0);
        instance->enableAllBuses();
        instance->setNonRealtime (pace == Pace::offline);
        instance->setPlayHead (&playHead);
        instance->prepareToPlay (sampleRate, maxBlockSize);

        Dice pauses (paceSeed);
        bool bypassed = false;
        std::vector<Events> returned;
        for (const auto& block : song.blocks)
        {
            for (const auto& action : block.before)
                switch (action.kind)
                {
                    case Action::Kind::moveRoot: scaleRoot->setValueNotifyingHost ((float) action.value / (float) lastRoot); break;
                    case Action::Kind::moveClass: scaleClass->setValueNotifyingHost ((float) action.value / (float) lastClass); break;
                    case Action::Kind::restore: restore (action.value); break;
                    case Action::Kind::rePrepare:
                        instance->releaseResources();
                        instance->prepareToPlay (sampleRate, maxBlockSize);
                        break;
                    case Action::Kind::pause: juce::Thread::sleep (action.value); break;
                }

            if ((pace == Pace::live && pauses.oneIn (8)) || pace == Pace::lagging)
                juce::Thread::sleep (pace == Pace::live ? pauses.between (1, 3) : pauses.between (0, 5));

            playHead.sample = block.position;
            playHead.playing = block.playing;

            // Both formats bypass through the wrapper's bypass parameter: JUCE's VST3 hosting
            // sets it itself in processBlockBypassed, its LV2 hosting runs the plug-in as it is.
            if (block.bypassed != bypassed)
            {
                bypassed = block.bypassed;
                bypass->setValue (bypassed ? 1.0f : 0.0f);
            }

            juce::AudioBuffer<float> audio (2, block.numSamples);
            audio.clear();
            juce::MidiBuffer midi;
            for (const auto& event : block.midi)
                midi.addEvent (event.message(), event.sample);

            if (bypassed)
                instance->processBlockBypassed (audio, midi);
            else
                instance->processBlock (audio, midi);
            returned.push_back (HostedPlugin::eventsOf (midi));
        }

        instance->releaseResources();
        instance->setPlayHead (nullptr);
        return returned;
    }

    /** Renders the song at each pace; the first is the one the others are compared with. */
    void expectTheSameAtEveryPace (const Song& song, std::initializer_list<Pace> paces, unsigned paceSeed)
    {
        std::vector<Events> reference;
        std::string referenceName;
        std::map<Pace, int> runs;
        for (const auto pace : paces)
        {
            const auto name = nameOf (pace) + " run " + std::to_string (++runs[pace]);
            const auto rendered = render (song, pace, paceSeed++);
            if (reference.empty())
            {
                reference = rendered;
                referenceName = name;
                continue;
            }
            const auto difference = firstDifference (song, reference, referenceName, rendered, name);
            EXPECT_TRUE (difference.empty()) << song.name << " in " << GetParam().label << ": " << name << " differs from "
                                             << referenceName << ":\n  " << difference << "\n"
                                             << song.describeProjects();
        }
    }

    void expectNoFaults (const Song& song, const std::vector<Events>& rendered, Pace pace)
    {
        const auto faults = faultsOf (song, rendered, rules());
        std::string text;
        for (const auto& line : faults)
            text += "  " + line + "\n";
        EXPECT_TRUE (faults.empty()) << song.name << " in " << GetParam().label << ", " << nameOf (pace) << ":\n"
                                     << text << song.describeProjects();
    }

    std::unique_ptr<juce::AudioPluginFormat> format;
    std::unique_ptr<juce::PluginDescription> description;
};

struct SeededSong
{
    unsigned seed;
    int blocks;
};

/** The seeds every run plays; OVERDECK_SESSION_SEEDS="<first>-<last>" adds a range of
    seeds (songs of 400 to 1,500 blocks) to look further. */
std::vector<SeededSong> seededSongs()
{
    std::vector<SeededSong> songs { { 1, 400 }, { 2, 900 }, { 3, 1500 }, { 5, 1100 } };
    int first = 0, last = -1;
    if (std::sscanf (juce::SystemStats::getEnvironmentVariable ("OVERDECK_SESSION_SEEDS", {}).toRawUTF8(), "%d-%d", &first, &last) == 2)
        for (auto seed = first; seed <= last; ++seed)
            songs.push_back ({ (unsigned) seed, 400 + seed * 137 % 1100 });
    return songs;
}

TEST_P (HostedSessionTest, SeededSessionsAccountForEveryNoteAndKeepTheHostsControllers)
{
    for (const auto& seeded : seededSongs())
    {
        const auto song = randomSong (seeded.seed, seeded.blocks);
        for (const auto pace : { Pace::offline, Pace::live })
            expectNoFaults (song, render (song, pace, seeded.seed), pace);
    }
}

TEST_P (HostedSessionTest, SeededSessionsRenderTheSameTwiceOfflineAndOnceLive)
{
    for (const auto& seeded : seededSongs())
        expectTheSameAtEveryPace (randomSong (seeded.seed, seeded.blocks), { Pace::offline, Pace::offline, Pace::live }, seeded.seed);
}

TEST_P (HostedSessionTest, SeededSessionsRenderLiveWithALaggingWorkerAsTheyDoOffline)
{
    for (const auto& seeded : seededSongs())
        expectTheSameAtEveryPace (randomSong (seeded.seed, seeded.blocks), { Pace::offline, Pace::lagging }, seeded.seed);
}

TEST_P (HostedSessionTest, AShortSongOfKeysStepsScaleMovesAndALoopRendersTheSameEveryTime)
{
    // C Diatonic. Keys on channel 3 from C3 to C6 play chords on channel 7; the chord's
    // pitch classes from C3 on the host's port, channel 11; four steps of a beat each,
    // following the transport. At 240 bpm a beat is 24 blocks of 500 samples.
    Project project;
    project.playSettings = R"({"mode":"chords","inputChannel":3,"outputChannel":7,"low":48,"high":84,"followTransport":true})";
    project.outputs = R"([{"type":"chord_pitch_classes","outputPortId":"overdeck-host","channel":10,"octave":48}])";
    project.tablature = R"([{"scaleId":"c_diatonic","chordName":"Am","beats":1},{"scaleId":"c_diatonic","chordName":"F","beats":1},)"
                        R"({"scaleId":"c_diatonic","chordName":"C","beats":1},{"scaleId":"c_diatonic","chordName":"G","beats":1}])";

    SongWriter song ("the short song", 240.0, project);
    const auto blocks = [&song] (int count)
    {
        for (int i = 0; i < count; ++i)
            song.block (500);
    };

    blocks (2); // stopped: the scale's markers
    song.start();
    blocks (12); // half a beat of Am
    const auto pressed = song.size();
    song.block (500, { noteOn (100, 3, 62, 90) }); // D4: Dm
    blocks (20); // into F
    song.moveRoot (2); // D Diatonic: the held key plays Em
    blocks (10);
    song.block (500, { noteOff (250, 3, 62) });
    song.moveClass (3); // D Harmonic Minor
    blocks (20); // into C
    song.locate (0); // the loop back: Am again
    song.block (500, { noteOn (0, 3, 60, 70) }); // C4
    blocks (10);
    song.stop(); // ends the steps' notes and the key's chord
    blocks (3);
    song.block (500, { noteOff (10, 3, 60) });
    song.start(); // from where it stopped, in Am
    blocks (40); // into F, then C
    song.stop();
    blocks (2);
    song.pause (25); // what the worker does now must not sound
    blocks (2);
    song.expectQuiet();
    song.restore (song.add (silentProject()));
    blocks (4);
    const auto written = song.finish();

    const auto rendered = render (written, Pace::offline, 1);
    ASSERT_EQ (rendered.size(), written.blocks.size());
    Events keyboard;
    for (const auto& event : rendered[pressed])
        if ((event.bytes[0] & 0x0f) == 6)
            keyboard.push_back (event);
    EXPECT_EQ (keyboard, (Events { noteOn (100, 7, 62, 90), noteOn (100, 7, 65, 90), noteOn (100, 7, 69, 90) }))
        << "the key's chord in " << written.describe (pressed);

    expectNoFaults (written, rendered, Pace::offline);

    expectTheSameAtEveryPace (written, { Pace::offline, Pace::offline, Pace::live }, 1);
}

std::string formatName (const ::testing::TestParamInfo<HostedPlugin::Format>& info)
{
    return info.param.label;
}

INSTANTIATE_TEST_SUITE_P (BuiltBundles, HostedSessionTest, ::testing::ValuesIn (HostedPlugin::builtFormats()), formatName);
} // namespace
