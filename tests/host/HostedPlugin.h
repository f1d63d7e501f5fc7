#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

/**
    Loads the built bundles through JUCE's own plug-in hosting, the way a host scans and
    instantiates a plug-in, and runs blocks through the hosted instance.
*/
namespace HostedPlugin
{
/** One plug-in format under test: how to make the format and where its bundle is. */
struct Format
{
    const char* label; // "VST3", "LV2"
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> create;
    juce::String bundlePath; // absolute
    juce::String identifier; // VST3: the bundle path; LV2: the plug-in URI
    juce::String searchFolder; // the bundle's parent folder

    // VST3 carries controllers (CC, pitch bend, channel pressure) as parameter changes,
    // and JUCE's VST3 hosting hands them back at the start of the block.
    bool controllersKeepTiming;
};

std::vector<Format> builtFormats();

/** Names the format in test output. */
inline void PrintTo (const Format& format, std::ostream* os) { *os << format.label; }

/** Scans the bundle with the format; empty with `error` filled when nothing was found. */
std::unique_ptr<juce::PluginDescription> describe (juce::AudioPluginFormat&, const Format&, juce::String& error);

/** Instantiates the described plug-in (synchronously, on the message thread). */
std::unique_ptr<juce::AudioPluginInstance> instantiate (juce::AudioPluginFormat&, const juce::PluginDescription&,
                                                        double sampleRate, int blockSize, juce::String& error);

/** The hosted parameter with the plug-in's parameter ID, by the identifier the format's host
    stores (VST3: the ID's hash without the sign bit; LV2: "des:<plug-in URI>:<ID>"); null
    when there is none. */
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance&, const Format&, const juce::String& parameterId);

/**
    The instance's saved host state with the plug-in's own block replaced by `pluginState`:
    the component chunk of a VST3 host state, the state string of an LV2 one. Empty when
    the host state holds no such block. Message thread.
*/
juce::MemoryBlock hostStateWith (juce::AudioPluginInstance&, const std::vector<std::uint8_t>& pluginState);

/** A play head the test moves between blocks: a sample position, with its quarter notes
    at a steady tempo. */
class MovingPlayHead final : public juce::AudioPlayHead
{
public:
    MovingPlayHead (double bpmIn, double sampleRateIn) :
        bpm (bpmIn), sampleRate (sampleRateIn) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeInSamples (sample);
        info.setPpqPosition ((double) sample * bpm / 60.0 / sampleRate);
        info.setIsPlaying (playing);
        return info;
    }

    double bpm, sampleRate;
    juce::int64 sample = 0;
    bool playing = false;
};

/** One MIDI event as raw bytes at its sample position, comparable across buffers. */
struct Event
{
    int sample = 0;
    std::vector<juce::uint8> bytes;

    bool operator== (const Event& other) const { return sample == other.sample && bytes == other.bytes; }
    juce::MidiMessage message() const { return { bytes.data(), (int) bytes.size(), (double) sample }; }
};

std::vector<Event> eventsOf (const juce::MidiBuffer&);
juce::String describe (const std::vector<Event>&);

/** Shows an event in test output as "@<sample> <hex bytes>", as `describe` does. */
inline void PrintTo (const Event& event, std::ostream* os) { *os << describe ({ event }).toStdString(); }

/**
    What came back from one processBlock of the hosted instance: the host's events that
    were not found again, and every event the plug-in added.
*/
struct BlockResult
{
    std::vector<Event> hostEventsMissing;
    std::vector<Event> added;
    bool audioUnchanged = false;
};

/**
    The host's events that did not come back in `returned`. A host event is found again when
    an event with the same bytes comes back at the same sample; a controller event (also
    pitch bend and channel pressure) only needs the same bytes when `controllersKeepTiming`
    is false. Each returned event is found at most once; those that matched are taken out
    of `returned`.
*/
std::vector<Event> takeHostEvents (const std::vector<Event>& hostEvents, std::vector<Event>& returned, bool controllersKeepTiming);

/**
    Runs one block with a copy of `audioIn` and `hostEvents` and compares what came back,
    as takeHostEvents does.
*/
BlockResult runBlock (juce::AudioPluginInstance&, const juce::AudioBuffer<float>& audioIn,
                      const std::vector<Event>& hostEvents, bool controllersKeepTiming);
} // namespace HostedPlugin
