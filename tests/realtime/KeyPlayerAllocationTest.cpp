// The key player under the allocation trap and the system-call trap: once constructed,
// nothing it does (keys in both modes on several channels, new scales and settings while
// keys are held, endAll, its queries) touches the heap or enters the kernel.

#include "AllocationTrap.h"
#include "SystemCallTrap.h"

#include "engine/KeyPlayer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace
{
/** Counts what it is sent, in place. */
class CountingSink final : public KeySink
{
public:
    void noteOn (int, int, int, int) override { ++ons; }
    void noteOff (int, int, int) override { ++offs; }

    int ons = 0, offs = 0;
};

PlaySettings settingsOf (KeyMode mode, ChordSize size, SnapMode snap, int outputChannel)
{
    PlaySettings settings;
    settings.mode = mode;
    settings.size = size;
    settings.snap = snap;
    settings.outputChannel = outputChannel;
    settings.low = 24;
    settings.high = 108;
    return settings;
}

/** Every operation of the player, with keys held across every change. */
std::uint32_t playEverything (KeyPlayer& player, KeySink& sink)
{
    const PlaySettings settings[] = {
        settingsOf (KeyMode::chords, ChordSize::triads, SnapMode::nearest, 0),
        settingsOf (KeyMode::chords, ChordSize::sevenths, SnapMode::nearest, 3),
        settingsOf (KeyMode::scale, ChordSize::triads, SnapMode::up, 0),
        settingsOf (KeyMode::scale, ChordSize::triads, SnapMode::drop, 16),
        settingsOf (KeyMode::off, ChordSize::triads, SnapMode::nearest, 0),
    };

    std::uint32_t seen = 0;
    int position = 0;
    for (int round = 0; round < 4; ++round)
    {
        for (const auto& s : settings)
        {
            player.setSettings (s, position++, sink);
            for (int key = 20; key < 112; key += 3)
            {
                const std::uint8_t on[] = { (std::uint8_t) (0x90 | (key % 3)), (std::uint8_t) key, 100 };
                player.handle (on, 3, position++, sink);
            }
            player.setMusic (round * 5 + 2, (round + 3) % 7, position++, sink);
            for (int key = 20; key < 112; key += 6)
            {
                const std::uint8_t off[] = { (std::uint8_t) (0x80 | (key % 3)), (std::uint8_t) key, 0 };
                const std::uint8_t zero[] = { (std::uint8_t) (0x90 | (key % 3)), (std::uint8_t) (key + 3), 0 };
                player.handle (off, 3, position++, sink);
                player.handle (zero, 3, position++, sink);
            }
            const std::uint8_t controller[] = { 0xb0, 123, 0 };
            player.handle (controller, 3, position++, sink);
            seen += player.getChordSerial() + (std::uint32_t) player.getLastChord().numNotes + (player.isHoldingKeys() ? 1u : 0u);
        }
        player.endAll (position++, sink);
    }
    return seen;
}
} // namespace

TEST (KeyPlayerAllocation, AConstructedPlayerAllocatesNothingAndMakesNoSystemCall)
{
    const auto player = std::make_unique<KeyPlayer>();
    CountingSink sink;
    std::string trapUnavailable;
    std::uint32_t seen = 0;

    AllocationTrap::reset();
    SystemCallTrap::reset();
    std::thread audioThread ([&]
                             {
        if (! SystemCallTrap::watchThisThread (trapUnavailable) && trapUnavailable.empty())
            trapUnavailable = "unknown";
        if (! trapUnavailable.empty())
            return;

        const AllocationTrap::Armed trap;
        const SystemCallTrap::Armed callTrap;
        seen = playEverything (*player, sink); });
    audioThread.join();

    ASSERT_EQ (trapUnavailable, "") << "the system-call trap cannot watch a thread here";
    EXPECT_EQ (AllocationTrap::violations(), 0) << "first request of " << AllocationTrap::firstViolationSize() << " bytes";
#if ! defined(__SANITIZE_ADDRESS__)
    // (The sanitizer build checks each virtual call's dynamic type through a pipe the first time.)
    EXPECT_EQ (SystemCallTrap::violations(), 0) << "first system call: number " << SystemCallTrap::firstViolation();
#endif

    // The player did its work inside the traps.
    EXPECT_GT (sink.ons, 500);
    EXPECT_EQ (sink.offs, sink.ons);
    EXPECT_GT (seen, 0u);
    EXPECT_FALSE (player->isHoldingKeys());
    AllocationTrap::reset();
    SystemCallTrap::reset();
}
