#pragma once

#include "engine/OutputConfig.h"
#include "engine/Progression.h"

#include <juce_audio_basics/juce_audio_basics.h>

/**
    A progression as a Standard MIDI File of one track at 480 ticks per quarter note: the
    tempo, then for each step its chord name as a marker (meta event 6) at its start and its
    chord's notes, velocity 100, from its start to its end. A silent step keeps its beats
    empty. The track ends at the progression's total length.

    The chord is voiced as the first output that plays the chord (one that does not follow
    the scale) plays it, on that output's channel; without one, as the step's own voicing
    from middle C on channel 1.
*/
namespace ProgressionMidi
{
constexpr int ticksPerQuarterNote = 480;
constexpr int velocity = 100;
constexpr double defaultBpm = 120.0;

/** `bpm` that is not a positive number is taken as defaultBpm. */
juce::MidiFile build (const Progression& progression, double bpm, const juce::Array<MidiOutputConfig>& outputs);

/** The file's bytes, as build() makes it. */
juce::MemoryBlock toBytes (const juce::MidiFile& file);
} // namespace ProgressionMidi
