// The key player's cost for a block of 64 incoming notes in keys-to-chords mode: 32 keys
// of two and a half octaves, white and black, pressed and then released, their chords
// written into a fixed buffer. Target: 1 % of a 256-sample block at 48 kHz, 533 ns.

#include "engine/KeyPlayer.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>

namespace
{
class BufferSink final : public KeySink
{
public:
    struct Message
    {
        int position, channel, note, velocity;
    };

    void noteOn (int position, int channel, int note, int velocity) override { add ({ position, channel, note, velocity }); }
    void noteOff (int position, int channel, int note) override { add ({ position, channel, note, 0 }); }

    std::array<Message, 512> messages {};
    int count = 0;

private:
    void add (const Message& message)
    {
        if (count < (int) messages.size())
            messages[(size_t) count++] = message;
    }
};

void playBlocks (benchmark::State& state, ChordSize size)
{
    const auto player = std::make_unique<KeyPlayer>();
    BufferSink sink;
    PlaySettings settings;
    settings.mode = KeyMode::chords;
    settings.size = size;
    player->setMusic (9, 3, 0, sink); // A harmonic minor
    player->setSettings (settings, 0, sink);

    // Keys 48..79 down in order, then up in order: neighbouring chords share notes.
    std::array<std::array<std::uint8_t, 3>, 64> block {};
    for (int i = 0; i < 32; ++i)
    {
        block[(size_t) i] = { 0x90, (std::uint8_t) (48 + i), 100 };
        block[(size_t) (32 + i)] = { 0x80, (std::uint8_t) (48 + i), 0 };
    }

    int taken = 0;
    for (auto _ : state)
    {
        sink.count = 0;
        for (int i = 0; i < (int) block.size(); ++i)
            taken += player->handle (block[(size_t) i].data(), 3, i * 4, sink) ? 1 : 0;
        benchmark::DoNotOptimize (sink.messages.data());
        benchmark::ClobberMemory();
    }

    state.counters["messages/block"] = sink.count;
    state.counters["taken/block"] = benchmark::Counter ((double) taken / (double) state.iterations());
}

void BM_KeyPlayerChordsBlockOf64Notes_Triads (benchmark::State& state)
{
    playBlocks (state, ChordSize::triads);
}

void BM_KeyPlayerChordsBlockOf64Notes_Sevenths (benchmark::State& state)
{
    playBlocks (state, ChordSize::sevenths);
}
} // namespace

BENCHMARK (BM_KeyPlayerChordsBlockOf64Notes_Triads)->Unit (benchmark::kNanosecond);
BENCHMARK (BM_KeyPlayerChordsBlockOf64Notes_Sevenths)->Unit (benchmark::kNanosecond);
