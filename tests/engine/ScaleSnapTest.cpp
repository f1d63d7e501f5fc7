/*
 * Checks ScaleSnap::snap, which plays a MIDI key as a key in a 12-bit pitch-class mask. Nearest,
 * up and down move an out-of-scale key to a scale key, drop returns ScaleSnap::none, and keys
 * already in the scale play themselves. One test checks every scale and mode against a brute-force
 * rule. The others pin down known octaves, the ends of the 0..127 range and input that can play
 * nothing.
 */
#include "engine/ScaleSnap.h"
#include "engine/ScaleModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

namespace
{
constexpr SnapMode modes[] = { SnapMode::nearest, SnapMode::up, SnapMode::down, SnapMode::drop };
// These names follow the order of the modes above and are indexed by the mode's integer value
// further down, so the enum's values must match these positions.
constexpr const char* modeNames[] = { "nearest", "up", "down", "drop" };

bool inScale (int note, unsigned int mask)
{
    // Bit n of the mask is pitch class n. The keys tested with it are nonnegative, so % 12 lands
    // in 0..11.
    return ((mask >> (note % 12)) & 1u) != 0;
}

/** What the keys of one octave play. */
std::array<int, 12> octaveFrom (int firstKey, unsigned int mask, SnapMode mode)
{
    std::array<int, 12> played {};
    for (int i = 0; i < 12; ++i)
        played[(size_t) i] = ScaleSnap::snap (firstKey + i, mask, mode);
    return played;
}

constexpr int none = ScaleSnap::none;
} // namespace

TEST (ScaleSnap, EveryScaleAndModeSnapsToTheClosestScaleNoteTheModeAllows)
{
    for (int classIndex = 0; classIndex < ScaleModel::numClasses; ++classIndex)
        for (int root = 0; root < ScaleModel::numRoots; ++root)
        {
            const auto mask = ScaleModel::pitchClassMask (root, classIndex);
            for (size_t m = 0; m < std::size (modes); ++m)
            {
                SCOPED_TRACE (ScaleModel::makeScaleId (root, classIndex).toStdString() + " " + modeNames[m]);
                const auto played = octaveFrom (60, mask, modes[m]);

                for (int i = 0; i < 12; ++i)
                {
                    const auto key = 60 + i;
                    const auto note = played[(size_t) i];
                    // A scale key plays itself in every mode, drop included.
                    if (inScale (key, mask))
                    {
                        EXPECT_EQ (note, key);
                        continue;
                    }
                    if (modes[m] == SnapMode::drop)
                    {
                        EXPECT_EQ (note, none) << key;
                        continue;
                    }

                    // This is an ASSERT because the comparisons below mean nothing against none.
                    ASSERT_NE (note, none) << key;
                    EXPECT_TRUE (inScale (note, mask)) << key << " -> " << note;
                    if (modes[m] == SnapMode::up)
                    {
                        EXPECT_GT (note, key);
                    }
                    if (modes[m] == SnapMode::down)
                    {
                        EXPECT_LT (note, key);
                    }

                    // No scale note lies closer on the side it went to, and under "nearest"
                    // none at all, a tie going down.
                    for (int between = std::min (key, note) + 1; between < std::max (key, note); ++between)
                        EXPECT_FALSE (inScale (between, mask)) << key << " -> " << note << " passes " << between;
                    if (modes[m] != SnapMode::nearest)
                        continue;
                    // Any scale key within six of the pressed key must be farther than the snap,
                    // or equally far and not below it. C# in C major has 60 and 62 at one semitone
                    // each, and the snap takes 60.
                    for (int other = key - 6; other <= key + 6; ++other)
                    {
                        const auto distance = std::abs (other - key), snapDistance = std::abs (note - key);
                        if (inScale (other, mask))
                        {
                            EXPECT_TRUE (distance > snapDistance || (distance == snapDistance && note <= other)) << key << " -> " << note << ", not " << other;
                        }
                    }
                }
            }
        }
}

TEST (ScaleSnap, KnownOctaves)
{
    struct Case
    {
        int root, classIndex;
        SnapMode mode;
        std::array<int, 12> played; // keys 60..71
    };

    // In the hexatonic rows, nearest moves D to C#, D# to E, and B up to the next octave's C at
    // 72. Up sends A# to 72 as well.
    const Case cases[] = {
        // C diatonic: every black key is a tie, which goes down.
        { 0, 1, SnapMode::nearest, { 60, 60, 62, 62, 64, 65, 65, 67, 67, 69, 69, 71 } },
        // A harmonic minor: C# is a tie (C); F# is nearer F, G nearer G#.
        { 9, 3, SnapMode::nearest, { 60, 60, 62, 62, 64, 65, 65, 68, 68, 69, 69, 71 } },
        { 9, 3, SnapMode::up, { 60, 62, 62, 64, 64, 65, 68, 68, 68, 69, 71, 71 } },
        { 9, 3, SnapMode::down, { 60, 60, 62, 62, 64, 65, 65, 65, 68, 69, 69, 71 } },
        { 9, 3, SnapMode::drop, { 60, none, 62, none, 64, 65, none, none, 68, 69, none, 71 } },
        // Hexatonic 1 (C C# E F G# A): the gaps are three semitones wide.
        { 0, 5, SnapMode::nearest, { 60, 61, 61, 64, 64, 65, 65, 68, 68, 69, 69, 72 } },
        { 0, 5, SnapMode::up, { 60, 61, 64, 64, 64, 65, 68, 68, 68, 69, 72, 72 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (ScaleModel::makeScaleId (c.root, c.classIndex).toStdString() + " " + modeNames[(int) c.mode]);
        EXPECT_EQ (octaveFrom (60, ScaleModel::pitchClassMask (c.root, c.classIndex), c.mode), c.played);
    }
}

TEST (ScaleSnap, AtTheEndsOfTheKeyboardASnapTurnsBackRatherThanLeave)
{
    struct Case
    {
        const char* what;
        int root, classIndex, key;
        SnapMode mode;
        int played;
    };

    // At 127 in Db major the next scale key would be 128, so up falls back to 126. In B major, key
    // 0 is not in the scale and nothing lies below it, so down and nearest both rise to 1.
    const Case cases[] = {
        { "up from G9 in Db major: G#9 would be 128", 1, 1, 127, SnapMode::up, 126 },
        { "nearest from G9 in A harmonic minor: G#9 is nearer but out", 9, 3, 127, SnapMode::nearest, 125 },
        { "down from C-1 in B major: B-2 does not exist", 11, 1, 0, SnapMode::down, 1 },
        { "nearest from C-1 in B major: the tie's lower side is out", 11, 1, 0, SnapMode::nearest, 1 },
        { "drop still drops at the end", 11, 1, 0, SnapMode::drop, none },
        { "a scale note at the end plays itself", 0, 1, 127, SnapMode::up, 127 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ScaleSnap::snap (c.key, ScaleModel::pitchClassMask (c.root, c.classIndex), c.mode), c.played) << c.what;
}

TEST (ScaleSnap, NothingPlaysOutsideTheKeysOrInAnEmptyScale)
{
    for (const auto mode : modes)
    {
        // An empty mask plays nothing, and keys outside 0..127 play nothing even when every pitch
        // class is in the scale.
        EXPECT_EQ (ScaleSnap::snap (61, 0, mode), none);
        EXPECT_EQ (ScaleSnap::snap (-1, 0xfff, mode), none);
        EXPECT_EQ (ScaleSnap::snap (128, 0xfff, mode), none);
    }
    EXPECT_EQ (ScaleSnap::snap (61, 0x1000, SnapMode::nearest), none); // bits above B are no pitch class
}
