#pragma once

#include "persistence/EditorSize.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <optional>

/**
    The plug-in's saved state as the host stores it: JUCE's binary value-tree stream with
    the properties of StateStream::Keys. Pure: it knows the format, not the processor.
*/
namespace StateCodec
{
/** What is saved. Empty texts (and a missing chord name) are left out of the tree. */
struct SavedState
{
    juce::String scaleName;
    int root = 0;
    std::optional<int> paramScaleRoot, paramScaleClass, sketchpadNodeIndex;

    /** Identifiers of the open ports, and the devices present (for the device map). */
    juce::StringArray openPorts;
    juce::Array<juce::MidiDeviceInfo> devices;

    juce::String midiOutputsSettings;
    juce::String chordName;
    int chordRoot = 0;
    int chordPitchClasses = 0;
    juce::String nextChordSettings;
    juce::String tablature;
    juce::String sketchpadNodesJson;
    juce::String playSettings;
    /** Left out until the editor was resized or a project gave it a size. */
    std::optional<EditorSize::Size> editorSize;
    juce::String lastExportName;
};

void write (const SavedState& state, juce::MemoryBlock& destination);

/** What a restore applies; the restore is the whole project. Texts that are missing, or
    JSON nested too deeply to be read safely (sketchpad nodes: anything but a JSON array),
    are empty, and the restore gives them their defaults, as it does to missing numbers. */
struct RestoredState
{
    juce::String scaleName;
    int root = 0;
    int paramScaleRoot = 0;
    int paramScaleClass = 1;
    int sketchpadNodeIndex = 0;

    /** Saved open ports whose device is present now, in saved order. */
    juce::StringArray portsToOpen;

    /** With every port identifier whose device now goes by another identifier (same
        name) replaced. */
    juce::String midiOutputsSettings;

    juce::String chordName;
    int chordRoot = 0;
    unsigned short chordPitchClasses = 0;
    juce::String nextChordSettings;
    juce::String tablature;
    juce::String sketchpadNodesJson;
    /** Empty for a project saved without it: the keys' defaults apply. */
    juce::String playSettings;
    /** Within EditorSize's range; nothing for a project saved without a size, or with one
        that is not a pair of positive numbers: the editor opens at its default. */
    std::optional<EditorSize::Size> editorSize;
    /** The file name of the last MIDI export; empty when the project has none, or one an
        export would refuse (a path, a control character, too long). */
    juce::String lastExportName;
};

/** Nothing when the bytes hold no tree; see StateStream::SavedProperties::read. */
std::optional<RestoredState> read (const void* data, size_t numBytes,
                                   const juce::Array<juce::MidiDeviceInfo>& presentDevices);
} // namespace StateCodec
