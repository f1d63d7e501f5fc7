#pragma once

#include "engine/DegreeChords.h"
#include "engine/NoteEngine.h"

#include <array>

/** One step of the tablature: a chord of a scale held for a number of quarter notes. A step
    whose chord could not be found keeps its beats as silence. */
struct ProgressionStep
{
    static constexpr int maxBeats = 16;

    int beats = 4; // 1..maxBeats
    bool playable = false;
    int scaleRoot = 0; // 0..11
    int scaleClass = 1; // 0..6
    DegreeChord chord; // name, root and intervals; no notes when not playable

    std::uint16_t chordMask() const noexcept { return chord.pitchClasses(); }

    /** What the outputs play for the step: its scale, and its chord voiced in root position
        from the octave of middle C, as the page voices a chord it lists. */
    Music music() const noexcept;
};

/**
    The tablature's steps laid on a timeline of quarter notes: the first starts at 0, each
    lasts its beats, and the whole repeats over their total. Fixed size: the audio thread
    reads it without allocating.
*/
struct Progression
{
    static constexpr int maxSteps = 64;

    std::array<ProgressionStep, maxSteps> steps {};
    int count = 0;

    /** Adds a step (beats clamped to 1..maxBeats); false when it is full. */
    bool add (const ProgressionStep& step) noexcept;

    int totalBeats() const noexcept;

    /** Where step `index` starts, in quarter notes from 0 within one round. */
    int startBeat (int index) const noexcept;

    /** The step under a position in quarter notes; -1 before 0, when there are no steps,
        or for a position that is not a number. */
    int stepAt (double ppq) const noexcept;

    /** The first step boundary after `ppq` (strictly), in quarter notes; `ppq` itself when
        there is none. */
    double nextBoundaryAfter (double ppq) const noexcept;

    bool operator== (const Progression& other) const noexcept;
    bool operator!= (const Progression& other) const noexcept { return ! (*this == other); }
};
