#pragma once

#include "engine/ScaleModel.h"

#include <array>
#include <cstdint>
#include <string_view>

// The chord on each degree of each scale, as the web app lists and names it. A seven-note
// scale plays the triad or seventh of the degree in the page's triads (sevenths) row. A
// symmetric scale plays the first triad (seventh) of the page's list that stacks on the
// degree's note: an augmented triad or a diminished seventh, listed once under one of its
// notes, keeps that name on its other notes. Where no seventh stacks on a degree (the
// augmented degrees of the hexatonic scales) it plays its triad.
//
// A symmetric class's scale is the page's scale of that id (ScaleModel::makeScaleId): its
// degrees count from the page's first note, the root modulo the class's transpositions.
//
// The table is worked out when the program is compiled: reading it allocates nothing and
// takes no lock, on any thread.

enum class ChordSize : std::uint8_t
{
    triads,
    sevenths
};

struct DegreeChord
{
    static constexpr int maxNotes = 4;
    static constexpr int maxNameBytes = 15;

    std::array<char, maxNameBytes + 1> name {}; // as the page names it, NUL-terminated
    std::uint8_t root = 0; // the pitch class the page names it from
    std::uint8_t bass = 0; // the degree's pitch class, which the intervals stack on
    std::uint8_t numNotes = 0; // 0 for a degree that does not exist
    std::array<std::uint8_t, maxNotes> intervals {}; // ascending

    constexpr std::uint16_t pitchClasses() const noexcept
    {
        unsigned int mask = 0;
        for (int i = 0; i < numNotes; ++i)
            mask |= 1u << ((bass + intervals[(size_t) i]) % 12);
        return (std::uint16_t) mask;
    }
};

namespace DegreeChords
{
constexpr int maxDegrees = ScaleModel::maxScaleNotes;

/** Degrees of a class (6, 7 or 8); 0 when the index is out of range. */
int degreesOf (int classIndex) noexcept;

/** The pitch class of a scale's first degree: the root, or for a symmetric class the
    first note of the page's scale of that id. */
int firstPitchClassOf (int root, int classIndex) noexcept;

/** The chord on a degree (0 = the first) of the scale of this root (any integer, taken
    modulo 12) and class; a chord of no notes when the class or degree does not exist. */
DegreeChord degreeChord (int root, int classIndex, int degree, ChordSize size) noexcept;

/** The chord the page lists in a scale under `name` or another spelling of it ("A#m" for
    "Bbm"): a seven-note scale lists the triad and the seventh of each degree, a symmetric
    scale every chord of a page quality that it holds (an augmented triad or a diminished
    seventh then keeps the name and root given). False when the scale lists no such chord
    or the name is not a chord the page writes. */
bool chordOfScale (std::string_view name, int root, int classIndex, DegreeChord& chord) noexcept;
} // namespace DegreeChords
