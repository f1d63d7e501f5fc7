#pragma once

#include <cstdint>

// Where a key lands in a scale. Pure functions: safe on any thread.

enum class SnapMode : std::uint8_t
{
    nearest, // the closer scale note; a tie goes down
    up,
    down,
    drop // a note outside the scale plays nothing
};

namespace ScaleSnap
{
constexpr int none = -1;

/** The note a key 0..127 plays in a scale of these pitch classes (bit i: pitch class i),
    or `none`. A note of the scale plays itself. Where the snap would leave 0..127 it takes
    the scale note on the other side instead. Nothing plays for an empty scale, for a key
    outside 0..127, or for a note outside the scale under `drop`. */
int snap (int note, unsigned int scaleMask, SnapMode mode) noexcept;
} // namespace ScaleSnap
