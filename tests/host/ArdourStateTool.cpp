// overdeck_ardour_state_tool: reads and rewrites Overdeck's state as Ardour stores it in a
// session, for the Ardour save-and-reload scenario.
//
//   overdeck_ardour_state_tool merge <lv2|vst3> <in> <out>
//       <in> holds the stored text of one plug-in's state; <out> receives the same state
//       with the page-side settings below added (restored into a processor, set, saved).
//   overdeck_ardour_state_tool dump <lv2|vst3> <in>
//       prints the plug-in state's properties, one "name=value" line each, in stream
//       order (newlines in values as \n, backslashes as \\).
//   overdeck_ardour_state_tool outputs <lv2|vst3> <in> <out> <outputs JSON> <chord name> <chord root> <chord pitch classes>
//       like merge, but adds only the given output settings and chord.
//
// Stored text per format:
//   lv2   the value of the "<plug-in URI>:StateString" property in the state.ttl that
//         Ardour writes: JUCE's MemoryBlock::toBase64Encoding of the plug-in state.
//   vst3  the <chunk> of the session's <vst3> node: standard base64 of Ardour's VST3
//         container ("VST3", version, class id, offset of the chunk list, chunk data, then
//         "List" with id/offset/size per chunk). The "Comp" chunk is what the VST3
//         wrapper saved: the plug-in state followed by the wrapper's private data.
//
// Exit status: 0 done, 1 the input cannot be read or decoded, 2 bad usage.

#include "processor/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <optional>

namespace
{
// What the page would have sent: two outputs, a chord, next-chord settings, tablature
// and two sketchpad nodes. The output ports do not exist on the test machine.
const char* const outputsSettings = R"([{"type":"scale","outputPortId":"overdeck-ardour-absent-a","channel":3,"octave":1},)"
                                    R"({"type":"current_chord_original_voicing","outputPortId":"overdeck-ardour-absent-b","channel":5,"octave":-1}])";
const char* const chordName = "F#m7b5";
const int chordRoot = 6;
const unsigned short chordPitchClasses = (1 << 6) | (1 << 9) | (1 << 0) | (1 << 4); // F# A C E
const char* const nextChordSettings = R"({"mode":"adjacent","length":4,"source":"ardour-scenario"})";
const char* const tablature = R"({"tuning":["E2","A2","D3","G3","B3","E4"],"frets":[2,0,2,2,1,0]})";
// UTF-8 ("F#ø7") on purpose: the text passes through Ardour's session files.
const char* const sketchpadNodes = R"([{"id":"ardour-node-1","scaleId":"E_harmonic_minor","scaleLabel":"E Harmonic Minor","chordName":"F#m7b5","chordLabel":"F#)"
                                   "\xc3\xb8"
                                   R"(7","root":6},)"
                                   R"({"id":"ardour-node-2","scaleId":"whole_tone_1","scaleLabel":"Whole Tone 1","chordName":"","chordLabel":"","root":1}])";

//==============================================================================
// Ardour's VST3 container
struct Vst3Container
{
    juce::MemoryBlock header; // "VST3", version, class id (40 bytes)
    struct Chunk
    {
        juce::String id;
        juce::MemoryBlock data;
    };
    std::vector<Chunk> chunks;
};

constexpr size_t vst3HeaderSize = 48; // 4 + 4 + 32 + 8

std::optional<Vst3Container> readContainer (const juce::MemoryBlock& bytes)
{
    if (bytes.getSize() < vst3HeaderSize || std::memcmp (bytes.getData(), "VST3", 4) != 0)
        return {};

    juce::MemoryInputStream in (bytes, false);
    in.setPosition (40);
    const auto listOffset = in.readInt64();
    if (listOffset < (juce::int64) vst3HeaderSize || listOffset + 8 > (juce::int64) bytes.getSize())
        return {};

    in.setPosition (listOffset);
    char listId[4];
    in.read (listId, 4);
    if (std::memcmp (listId, "List", 4) != 0)
        return {};

    Vst3Container container;
    container.header.append (bytes.getData(), 40);
    const auto count = in.readInt();
    for (int i = 0; i < count; ++i)
    {
        char id[4];
        if (in.read (id, 4) != 4)
            return {};
        const auto offset = in.readInt64();
        const auto size = in.readInt64();
        if (offset < 0 || size < 0 || offset + size > (juce::int64) bytes.getSize())
            return {};
        container.chunks.push_back ({ juce::String (id, 4),
                                      juce::MemoryBlock (static_cast<const char*> (bytes.getData()) + offset, (size_t) size) });
    }
    return container;
}

juce::MemoryBlock writeContainer (const Vst3Container& container)
{
    juce::MemoryOutputStream out;
    out.write (container.header.getData(), container.header.getSize());
    out.writeInt64 (0); // list offset, patched below

    std::vector<std::pair<juce::int64, juce::int64>> places;
    for (const auto& chunk : container.chunks)
    {
        places.emplace_back ((juce::int64) out.getPosition(), (juce::int64) chunk.data.getSize());
        out.write (chunk.data.getData(), chunk.data.getSize());
    }

    const auto listOffset = (juce::int64) out.getPosition();
    out.write ("List", 4);
    out.writeInt ((int) container.chunks.size());
    for (size_t i = 0; i < container.chunks.size(); ++i)
    {
        out.write (container.chunks[i].id.toRawUTF8(), 4);
        out.writeInt64 (places[i].first);
        out.writeInt64 (places[i].second);
    }
    out.flush();

    juce::MemoryBlock result (out.getData(), out.getDataSize());
    const auto littleEndian = juce::ByteOrder::swapIfBigEndian ((juce::uint64) listOffset);
    result.copyFrom (&littleEndian, 40, sizeof (littleEndian));
    return result;
}

// The VST3 wrapper's component state: plug-in state, then int64 0, the private data,
// int64 size of the private data and the marker "JUCEPrivateData".
const juce::String privateMarker ("JUCEPrivateData");

size_t pluginStateSize (const juce::MemoryBlock& component)
{
    const auto size = component.getSize();
    const auto markerSize = (size_t) privateMarker.length();
    if (size < markerSize + 16)
        return size;
    const auto* bytes = static_cast<const char*> (component.getData());
    if (juce::String (bytes + size - markerSize, markerSize) != privateMarker)
        return size;
    juce::uint64 privateSize = 0;
    std::memcpy (&privateSize, bytes + size - markerSize - 8, 8);
    privateSize = juce::ByteOrder::swapIfBigEndian (privateSize);
    if (privateSize + markerSize + 16 > size)
        return size;
    return size - (size_t) privateSize - markerSize - 16;
}

//==============================================================================
struct StoredState
{
    bool vst3 = false;
    std::optional<Vst3Container> container; // vst3 only
    size_t componentIndex = 0;
    juce::MemoryBlock pluginState;
};

std::optional<StoredState> decode (bool vst3, const juce::String& text)
{
    StoredState state;
    state.vst3 = vst3;
    if (! vst3)
    {
        if (! state.pluginState.fromBase64Encoding (text.trim()))
            return {};
        return state;
    }

    juce::MemoryOutputStream raw;
    if (! juce::Base64::convertFromBase64 (raw, text.trim()))
        return {};
    state.container = readContainer (raw.getMemoryBlock());
    if (! state.container)
        return {};
    for (size_t i = 0; i < state.container->chunks.size(); ++i)
    {
        if (state.container->chunks[i].id == "Comp")
        {
            const auto& component = state.container->chunks[i].data;
            state.componentIndex = i;
            state.pluginState = juce::MemoryBlock (component.getData(), pluginStateSize (component));
            return state;
        }
    }
    return {};
}

juce::String encode (StoredState state, const juce::MemoryBlock& newPluginState)
{
    if (! state.vst3)
        return newPluginState.toBase64Encoding();

    auto& component = state.container->chunks[state.componentIndex].data;
    const auto oldSize = pluginStateSize (component);
    juce::MemoryBlock replaced (newPluginState);
    replaced.append (static_cast<const char*> (component.getData()) + oldSize, component.getSize() - oldSize);
    component = replaced;
    const auto bytes = writeContainer (*state.container);
    return juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
}

juce::String escape (const juce::String& text)
{
    return text.replace ("\\", "\\\\").replace ("\n", "\\n").replace ("\r", "\\r");
}

int usage()
{
    std::fprintf (stderr, "usage: overdeck_ardour_state_tool merge <lv2|vst3> <in> <out>\n"
                          "       overdeck_ardour_state_tool dump <lv2|vst3> <in>\n"
                          "       overdeck_ardour_state_tool outputs <lv2|vst3> <in> <out> <outputs JSON> <chord name> <chord root> <chord pitch classes>\n");
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 4)
        return usage();
    const juce::String command (argv[1]), format (argv[2]);
    if ((command != "merge" || argc != 5) && (command != "dump" || argc != 4) && (command != "outputs" || argc != 9))
        return usage();
    if (format != "lv2" && format != "vst3")
        return usage();

    juce::ScopedJuceInitialiser_GUI juce;

    const juce::File inFile (juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]));
    const auto stored = decode (format == "vst3", inFile.loadFileAsString());
    if (! stored)
    {
        std::fprintf (stderr, "cannot decode the %s state in %s\n", argv[2], argv[3]);
        return 1;
    }

    if (command == "dump")
    {
        const auto tree = juce::ValueTree::readFromData (stored->pluginState.getData(), stored->pluginState.getSize());
        if (! tree.isValid())
        {
            std::fprintf (stderr, "no value tree in the %s state\n", argv[2]);
            return 1;
        }
        std::printf ("type=%s\n", escape (tree.getType().toString()).toRawUTF8());
        for (int i = 0; i < tree.getNumProperties(); ++i)
        {
            const auto name = tree.getPropertyName (i);
            std::printf ("%s=%s\n", name.toString().toRawUTF8(), escape (tree[name].toString()).toRawUTF8());
        }
        return 0;
    }

    // merge and outputs: the plug-in's own state, with what the page would have added since.
    VeltraneProcessor processor;
    processor.setStateInformation (stored->pluginState.getData(), (int) stored->pluginState.getSize());
    const auto setOutputs = [&] (const juce::String& json)
    {
        // Stored the way a restore re-formats it, so a save after a restore is identical.
        processor.replaceOutputSettings (juce::JSON::toString (juce::JSON::parse (json)));
    };
    const auto setChord = [&] (const juce::String& name, int root, unsigned short pitchClasses)
    {
        processor.withEngineParts ([&] (VeltraneProcessor::EngineParts& parts)
                                   {
            auto chord = parts.chord.get();
            chord.name = name;
            chord.root = root;
            chord.pitchClasses = pitchClasses;
            parts.chord.restore (std::move (chord)); });
    };

    if (command == "outputs")
    {
        const auto givenOutputs = juce::String::fromUTF8 (argv[5]);
        if (! juce::JSON::parse (givenOutputs).isArray())
        {
            std::fprintf (stderr, "the outputs are not a JSON array: %s\n", argv[5]);
            return 2;
        }
        setOutputs (givenOutputs);
        setChord (juce::String::fromUTF8 (argv[6]), juce::String (argv[7]).getIntValue(),
                  (unsigned short) juce::String (argv[8]).getIntValue());
    }
    else
    {
        setOutputs (outputsSettings);
        setChord (chordName, chordRoot, chordPitchClasses);
        processor.storeNextChordSettings (nextChordSettings);
        processor.storeTablature (tablature);
        processor.setSketchpadNodes (juce::String::fromUTF8 (sketchpadNodes));
    }
    juce::MemoryBlock merged;
    processor.getStateInformation (merged);

    const juce::File outFile (juce::File::getCurrentWorkingDirectory().getChildFile (argv[4]));
    if (! outFile.replaceWithText (encode (*stored, merged)))
    {
        std::fprintf (stderr, "cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
