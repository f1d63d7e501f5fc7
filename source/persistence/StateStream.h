#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

/**
    The saved-state tree: its property names, and a reader for the binary value-tree
    stream that treats a project file as untrusted input.

    The writer is JUCE's own ValueTree::writeToStream. The reader follows the layout of
    ValueTree::readFromStream (type name, compressed property count, then name / var
    pairs) but checks every count and size against the bytes that are left, never
    recurses without a limit, and keeps only the properties the state uses, so a
    hostile block costs time and memory in proportion to its size.
*/
namespace StateStream
{
namespace Keys
{
inline constexpr const char* treeType = "VeltraneState";
inline constexpr const char* scaleName = "scaleName";
inline constexpr const char* root = "root";
inline constexpr const char* paramScaleRoot = "paramScaleRoot";
inline constexpr const char* paramScaleClass = "paramScaleClass";
inline constexpr const char* midiOutputCount = "midiOutputCount";
inline constexpr const char* midiOutput = "midiOutput"; // + index
inline constexpr const char* midiDeviceMapCount = "midiDeviceMapCount";
inline constexpr const char* midiDeviceId = "midiDeviceId"; // + index
inline constexpr const char* midiDeviceName = "midiDeviceName"; // + index
inline constexpr const char* midiOutputsSettings = "midiOutputsSettings";
inline constexpr const char* chordName = "chordName";
inline constexpr const char* chordRoot = "chordRoot";
inline constexpr const char* chordPitchClasses = "chordPitchClasses";
inline constexpr const char* nextChordSettings = "nextChordSettings";
inline constexpr const char* tablature = "tablature";
inline constexpr const char* sketchpadNodes = "sketchpadNodes";
inline constexpr const char* sketchpadNodeIndex = "sketchpadNodeIndex";
inline constexpr const char* playSettings = "playSettings";
inline constexpr const char* editorWidth = "editorWidth";
inline constexpr const char* editorHeight = "editorHeight";
inline constexpr const char* lastExportName = "lastExportName";
} // namespace Keys

/** Blocks larger than this are not read at all. */
inline constexpr size_t maxStateBytes = 16 * 1024 * 1024;

/** The numbered property families: stem + decimal index. */
enum class Numbered
{
    midiOutput,
    midiDeviceId,
    midiDeviceName
};

/** The top-level properties of one saved tree. */
class SavedProperties
{
public:
    /** Reads a tree from the bytes. Nothing when the bytes yield no tree (an empty type
        name, as in an empty block) or are larger than maxStateBytes. Bytes that end
        early or go wrong part-way give the properties read up to that point. */
    static std::optional<SavedProperties> read (const void* data, size_t numBytes);

    juce::String getTypeName() const { return typeName; }
    bool contains (const juce::String& name) const;

    /** The property converted to text, or the fallback when it is missing. */
    juce::String getText (const juce::String& name, const juce::String& fallback = {}) const;

    /** The property converted to int, or the fallback when it is missing, empty or an
        empty text. */
    int getInt (const juce::String& name, int fallback) const;

    /** Values of stem + i for 0 <= i < count that are present, by ascending i. */
    std::vector<std::pair<int, juce::var>> getNumbered (Numbered family, int count) const;

private:
    friend class TreeReader;

    juce::String typeName;
    std::map<juce::String, juce::var> named;
    std::map<int, juce::var> numbered[3];
};
} // namespace StateStream
