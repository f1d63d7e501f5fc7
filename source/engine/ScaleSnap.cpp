/*
 * Snaps a key to a scale given as a pitch-class mask. Keys in the scale pass through unchanged;
 * for any other key, snap steps one semitone at a time to the nearest scale note on each side, and
 * the mode picks one of them, switching sides when the chosen note leaves 0..127.
 */
#include "engine/ScaleSnap.h"

namespace
{
bool inScale (int note, unsigned int scaleMask) noexcept
{
    return ((scaleMask >> (note % 12)) & 1u) != 0;
}
} // namespace

int ScaleSnap::snap (int note, unsigned int scaleMask, SnapMode mode) noexcept
{
    if (note < 0 || note > 127 || (scaleMask & 0xfffu) == 0)
        return none;
    if (inScale (note, scaleMask))
        return note;
    if (mode == SnapMode::drop)
        return none;

    // Scale notes on either side; one of them may lie outside 0..127.
    auto below = note - 1;
    // Each scan ends within 11 steps because the mask has a bit in 0..11. Key 61 in C diatonic
    // finds 60 and 62, and under nearest the tie goes down to 60.
    while (! inScale ((below + 12) % 12, scaleMask))
        --below;
    auto above = note + 1;
    while (! inScale (above % 12, scaleMask))
        ++above;

    const auto belowFits = below >= 0;
    const auto aboveFits = above <= 127;
    const auto goDown = [&]
    {
        switch (mode)
        {
            case SnapMode::up: return ! aboveFits;
            case SnapMode::down: return belowFits;
            case SnapMode::nearest:
            case SnapMode::drop: break;
        }
        return belowFits && (note - below <= above - note || ! aboveFits);
    }();

    return goDown ? below : above;
}
