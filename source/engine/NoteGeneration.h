#pragma once

#include "engine/OutputConfig.h"

#include <set>
#include <vector>

/** What one output's desired notes are computed from. */
struct MusicNow
{
    int scaleRoot = 0;
    int scaleClass = 1;
    int chordRoot = 0;
    unsigned short chordMask = 0;
    const std::vector<int>& voicing;
};

/** The notes one output wants now, in its type's order, duplicates kept. Notes outside
    0..127 are left out; an unknown type wants nothing. */
std::vector<int> desiredNotesFor (const MidiOutputConfig& output, const MusicNow& music);

/** How one output key moves from what sounds to what is wanted. */
struct NoteDelta
{
    std::vector<int> offList; // ascending
    std::vector<int> onList; // in the desired order, each note once
};

NoteDelta computeNoteDelta (const std::set<int>& active, const std::vector<int>& desired);

/** The output's channel for the status byte (0..15); the key keeps the configured value. */
inline int wireChannel (const MidiOutputConfig& output) { return juce::jlimit (0, 15, output.channel); }
