#include "FuzzTarget.h"

#include "processor/HostTimeline.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The host's play head, block after block, as the tablature's timeline reads it: any tempo,
// any position (NaN, infinities, 10^18 quarters either side of the song), any block
// length. Whatever it says, each block starts no more steps than the quarters it covers
// could hold, every change lands inside the block in order, and nothing is undefined.
namespace
{
[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

class Changes final : public HostTimeline::Changes
{
public:
    bool stepStarts (int sample, int index, const ProgressionStep&) noexcept override
    {
        check (sample);
        if (index < 0 || index >= 4)
            fail ("a step that is not in the tablature");
        ++starts;
        return true;
    }

    void stepsEnd (int sample) noexcept override { check (sample); }

    void check (int sample) noexcept
    {
        if (sample < last || sample < 0 || sample >= numSamples)
            fail ("a change outside its block or out of order");
        last = sample;
    }

    int numSamples = 0, last = 0, starts = 0;
};

template <typename T>
T take (const std::uint8_t*& data, std::size_t& size) noexcept
{
    T value {};
    if (size >= sizeof (T))
    {
        std::memcpy (&value, data, sizeof (T));
        data += sizeof (T);
        size -= sizeof (T);
    }
    return value;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Four steps; the shortest of them bounds how many can start in a block.
    Progression progression;
    progression.count = 4;
    int shortest = ProgressionStep::maxBeats;
    for (int i = 0; i < 4; ++i)
    {
        auto& step = progression.steps[(size_t) i];
        step.beats = 1 + (take<std::uint8_t> (data, size) % ProgressionStep::maxBeats);
        step.playable = true;
        shortest = std::min (shortest, step.beats);
    }

    HostTimeline timeline;
    timeline.setProgression (progression);
    timeline.setFollowing (true);

    while (size > 0)
    {
        BlockTransport transport;
        transport.ppq = take<double> (data, size);
        transport.bpm = take<double> (data, size);
        const auto flags = take<std::uint8_t> (data, size);
        transport.playing = (flags & 1) != 0;
        transport.hasPosition = (flags & 2) == 0;
        const auto numSamples = (int) (take<std::uint16_t> (data, size) % 8193);
        const auto sampleRate = (flags & 4) != 0 ? 44100.0 : 48000.0;

        Changes changes;
        changes.numSamples = numSamples;
        timeline.process (transport, numSamples, sampleRate, changes);

        const auto quarters = std::isfinite (transport.bpm) ? numSamples * transport.bpm / 60.0 / sampleRate : 0.0;
        const auto allowed = 2.0 + (std::isfinite (quarters) && quarters > 0.0 ? quarters / shortest : 0.0);
        if (changes.starts > allowed)
            fail ("more steps started in one block than its quarters hold");
    }
    return 0;
}
