#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

// Pitch classes are 0..11 with C = 0. A pitch-class mask has bit i set for pitch class i.

/** Pitch classes of each scale class, as offsets from the root, in class-index order. */
extern const std::vector<std::vector<int>> scalePitchClassTable;

namespace ScaleModel
{
constexpr int numRoots = 12;
constexpr int numClasses = 7;
constexpr int lastRoot = numRoots - 1;
constexpr int lastClass = numClasses - 1;
constexpr int maxScaleNotes = 8;

/** A class's notes as offsets from its root, ascending, and how many of the twelve roots
    give distinct scales (fewer for the symmetric classes). */
struct ClassShape
{
    int numNotes;
    int transpositions;
    std::array<int, maxScaleNotes> offsets;
};

/** Per class index; `scalePitchClassTable` is made from these. */
constexpr std::array<ClassShape, numClasses> classShapes { {
    { 7, 12, { 0, 2, 4, 6, 7, 9, 10 } }, // Acoustic
    { 7, 12, { 0, 2, 4, 5, 7, 9, 11 } }, // Diatonic
    { 7, 12, { 0, 2, 4, 5, 7, 8, 11 } }, // Harmonic Major
    { 7, 12, { 0, 2, 3, 5, 7, 8, 11 } }, // Harmonic Minor
    { 8, 3, { 0, 1, 3, 4, 6, 7, 9, 10 } }, // Octatonic
    { 6, 4, { 0, 1, 4, 5, 8, 9 } }, // Hexatonic
    { 6, 2, { 0, 2, 4, 6, 8, 10 } }, // Whole Tone
} };

/** The pitch classes of a scale; 0 when the class is out of range. */
constexpr std::uint16_t pitchClassMask (int root, int classIndex) noexcept
{
    if (classIndex < 0 || classIndex >= numClasses)
        return 0;

    const auto& shape = classShapes[(size_t) classIndex];
    unsigned int mask = 0;
    for (int i = 0; i < shape.numNotes; ++i)
        mask |= 1u << (((root + shape.offsets[(size_t) i]) % 12 + 12) % 12);
    return (std::uint16_t) mask;
}

/** Root display names, "C", "C#" ... "B": the choices of the scale root parameter. */
const juce::StringArray& getRootNames();

/** Class display names, "Acoustic" ... "Whole Tone": the choices of the scale class parameter. */
const juce::StringArray& getClassNames();

/** Lower-case root tokens used in scale ids: "c", "cs", "d" ... "b". */
const juce::StringArray& getRootTokens();

/** Lower-case class tokens used in scale ids: "acoustic", "diatonic" ... "whole_tone". */
const juce::StringArray& getClassTokens();

/** Index of a class token, or -1 when the text is none of the seven. */
int classIndexOfToken (const juce::String& token);

/** The web app's id of a scale: "fs_harmonic_minor", "octatonic_2" ... Empty when out of range. */
juce::String makeScaleId (int root, int classIndex);

/** The root of a scale id; 0 when it names none. */
int parseRoot (const juce::String& scaleId);

/** Reads a page scale id strictly ("d_diatonic", "eb_harmonic_minor", "octatonic_2", any
    case): false for anything that names no scale, leaving `root` and `classIndex` alone. */
bool readScaleId (const juce::String& scaleId, int& root, int& classIndex);

/** The class token of a scale id ("octatonic" for "octatonic_2"); the id itself when it has none. */
juce::String parseClassToken (const juce::String& scaleId);

/** The host's scale index of a class token, -1 when the class has none. */
int hostScaleIndexOfToken (const juce::String& classToken);

/** The host's scale index of a class index, -1 when the class has none or the index is
    out of range. Safe on the audio thread. */
int hostScaleIndexOfClass (int classIndex) noexcept;

/** The channel 2 marker key of a class display name, -1 when the class has none. */
int markerKeyForClassName (const juce::String& classDisplayName);

/** Lower-case hexadecimal without leading zeros, as the trace prints masks. */
juce::String maskToHex (unsigned int mask);

/** Notes as the trace prints them: "[60,64,67]", "[]" when there are none. */
template <typename Notes>
juce::String noteListText (const Notes& notes)
{
    juce::StringArray entries;
    for (const auto note : notes)
        entries.add (juce::String ((int) note));
    return "[" + entries.joinIntoString (",") + "]";
}
} // namespace ScaleModel
