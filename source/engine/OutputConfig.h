#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/** One configured output: what to play, on which port and channel, at which offset. */
struct MidiOutputConfig
{
    juce::String type;
    juce::String outputPortId;
    int channel = 0;
    int octave = 0;

    /** Its activeNotes key, "<outputPortId>:<channel>" with the channel as configured. */
    juce::String key() const { return outputPortId + ":" + juce::String (channel); }
};

/** An activeNotes key split back into its port and the channel for the wire (0..15). */
struct OutputKey
{
    juce::String portId;
    int wireChannel = 0;
};

inline OutputKey splitOutputKey (const juce::String& key)
{
    // Port identifiers may hold colons themselves: the channel follows the last one.
    const auto colon = key.lastIndexOfChar (':');
    return { key.substring (0, colon), juce::jlimit (0, 15, key.substring (colon + 1).getIntValue()) };
}

namespace OutputTypes
{
inline constexpr const char* scalePitchClasses = "current_scale_pitch_classes";
inline constexpr const char* scaleRoot = "current_scale_root";
inline constexpr const char* scaleClass = "current_scale_class";
inline constexpr const char* chordRoot = "current_chord_root";
inline constexpr const char* chordVoicing = "current_chord_original_voicing";
inline constexpr const char* hostScale = "ableton_scale_awareness";
inline constexpr const char* chordPitchClasses = "chord_pitch_classes";

/** Outputs that follow the scale; a chord-only pass leaves them alone. */
bool followsScale (const juce::String& type);
} // namespace OutputTypes

/** What an output plays, as the engine knows it; any type text it does not know is `unknown`. */
enum class OutputKind : std::uint8_t
{
    scalePitchClasses,
    scaleRoot,
    scaleClass,
    chordRoot,
    chordVoicing,
    hostScale,
    chordPitchClasses,
    unknown
};

OutputKind outputKindOf (const juce::String& type);

/** Whether outputs of this kind follow the scale (a chord-only pass leaves them alone). */
bool followsScale (OutputKind kind) noexcept;

/** The outputs of the page's settings JSON, already parsed: the array's objects that have
    a type and a port, in order. Anything but an array gives none. A type may be given as
    its integer code. */
juce::Array<MidiOutputConfig> readOutputConfigs (const juce::var& settings);
