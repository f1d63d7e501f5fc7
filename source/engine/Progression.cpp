/*
 * Lays the progression's steps on a timeline of quarter notes that repeats every totalBeats(), and
 * answers position queries by summing step lengths from the first step on each call. startBeat,
 * stepAt and nextBoundaryAfter all walk the fixed steps array up to count. music() turns one step
 * into the scale and voicing that the outputs read.
 */
#include "engine/Progression.h"

#include <algorithm>
#include <cmath>
#include <cstring>

Music ProgressionStep::music() const noexcept
{
    Music m;
    m.scaleRoot = scaleRoot;
    m.scaleClass = scaleClass;
    m.chordRoot = chord.root;
    m.chordMask = chord.pitchClasses();
    std::array<int, DegreeChord::maxNotes> notes {};
    // Root position from middle C: root 2 with intervals 0, 4 and 7 gives 62, 66 and 69.
    for (int i = 0; i < chord.numNotes; ++i)
        notes[(size_t) i] = 60 + chord.root + chord.intervals[(size_t) i];
    m.setVoicing (notes.data(), chord.numNotes);
    return m;
}

bool Progression::add (const ProgressionStep& step) noexcept
{
    if (count >= maxSteps)
        return false;

    // count++ both picks the free slot and grows the list. The clamp acts on the stored copy, so a
    // step of 0 beats is kept as 1 and one of 20 as 16.
    auto& added = steps[(size_t) count++];
    added = step;
    added.beats = std::clamp (step.beats, 1, ProgressionStep::maxBeats);
    return true;
}

int Progression::totalBeats() const noexcept
{
    int total = 0;
    for (int i = 0; i < count; ++i)
        total += steps[(size_t) i].beats;
    return total;
}

int Progression::startBeat (int index) const noexcept
{
    int start = 0;
    // An index past count is capped at count, so startBeat (count) or any larger index gives the
    // total length.
    for (int i = 0; i < std::min (index, count); ++i)
        start += steps[(size_t) i].beats;
    return start;
}

int Progression::stepAt (double ppq) const noexcept
{
    const auto total = totalBeats();
    if (total <= 0 || ! std::isfinite (ppq) || ppq < 0.0)
        return -1;

    // Folds a later round into the first: with steps of 4 and 2 beats (total 6), ppq 13.5 becomes
    // 1.5, which lies in step 0.
    const auto within = std::fmod (ppq, (double) total);
    int end = 0;
    for (int i = 0; i < count; ++i)
    {
        end += steps[(size_t) i].beats;
        if (within < (double) end)
            return i;
    }
    return count - 1; // rounding at the very end of a round
}

double Progression::nextBoundaryAfter (double ppq) const noexcept
{
    const auto total = totalBeats();
    if (total <= 0 || ! std::isfinite (ppq))
        return ppq;
    if (ppq < 0.0)
        return 0.0;

    // Steps of 4 and 2 beats, ppq 10: round 1 starts at 6, so the boundaries are 10 (not past 10)
    // and then 12, which is returned. A ppq of exactly 12 starts round 2 and gives 16.
    const auto round = std::floor (ppq / (double) total);
    const auto roundStart = round * (double) total;
    double boundary = roundStart;
    for (int i = 0; i < count; ++i)
    {
        boundary += steps[(size_t) i].beats;
        if (boundary > ppq)
            return boundary;
    }
    // Reached only when floating rounding puts ppq at the round's end; the answer is then the
    // first boundary of the next round.
    return roundStart + (double) total + (double) steps[0].beats;
}

bool Progression::operator== (const Progression& other) const noexcept
{
    if (count != other.count)
        return false;

    for (int i = 0; i < count; ++i)
    {
        const auto& a = steps[(size_t) i];
        const auto& b = other.steps[(size_t) i];
        // Steps match field by field; chords match on root, note count, intervals and name.
        if (a.beats != b.beats || a.playable != b.playable || a.scaleRoot != b.scaleRoot || a.scaleClass != b.scaleClass
            || a.chord.root != b.chord.root || a.chord.numNotes != b.chord.numNotes || a.chord.intervals != b.chord.intervals
            || a.chord.name != b.chord.name)
            return false;
    }
    return true;
}
