// The note engine under the allocation trap: once its configurations are built, nothing it
// does (configure, passes with an observer, panic, silence, its queries) touches the heap.

#include "AllocationTrap.h"

#include "engine/NoteEngine.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
/** Counts what it is sent, in place. */
class CountingSink final : public NoteSink
{
public:
    void noteOff (int, int, int) override { ++offs; }
    void noteOn (int, int, int) override { ++ons; }
    void allNotesOff (int, int) override { ++resets; }

    int offs = 0, ons = 0, resets = 0;
};

class CountingObserver final : public PassObserver
{
public:
    void outputDecided (const OutputDecision& decision) override { desiredNotes += decision.desired.size; }
    void outputPlayed (const OutputDecision&, const NoteSet&) override { ++played; }

    int desiredNotes = 0, played = 0;
};

NoteEngineConfig configOf (const std::vector<MidiOutputConfig>& outputs)
{
    juce::Array<MidiOutputConfig> configs;
    for (const auto& output : outputs)
        configs.add (output);

    NoteEngineConfig config;
    juce::String refusal;
    EXPECT_TRUE (NoteEngineConfig::build (
        configs, [] (const juce::String& id)
        { return id.getTrailingIntValue(); },
        config, refusal))
        << refusal;
    return config;
}

Music musicOf (int scaleRoot, int chordRoot, std::uint16_t mask, int voicingSize)
{
    Music music;
    music.scaleRoot = scaleRoot;
    music.scaleClass = 1;
    music.chordRoot = chordRoot;
    music.chordMask = mask;

    // The longest voicing there is, so that every list runs full length.
    std::vector<int> voicing;
    for (int i = 0; i < voicingSize; ++i)
        voicing.push_back (chordRoot + i);
    EXPECT_TRUE (music.setVoicing (voicing.data(), voicingSize));
    return music;
}
} // namespace

TEST (NoteEngineAllocation, AConfiguredEngineAllocatesNothing)
{
    using namespace OutputTypes;

    // Building a configuration reads strings and calls a std::function: that stays outside.
    const auto every = configOf ({
        { scalePitchClasses, "out0", 0, 60 },
        { scaleRoot, "out0", -1, 48 },
        { scaleClass, "out1", 2, 36 },
        { hostScale, "out1", 3, 0 },
        { chordRoot, "out2", 0, 48 },
        { chordVoicing, "out2", 1, 0 },
        { chordPitchClasses, "out3", 0, 60 },
        { chordVoicing, "out3", 0, 0 },
    });
    const auto fewer = configOf ({ { chordVoicing, "out2", 1, 0 }, { scaleRoot, "out4", 20, 60 } });
    const auto first = musicOf (0, 0, 0x091, NoteEngineLimits::maxVoicing);
    const auto second = musicOf (7, 2, 0x884, NoteEngineLimits::maxVoicing / 2);

    NoteEngine engine;
    CountingSink sink;
    CountingObserver observer;
    int found = 0;

    AllocationTrap::reset();
    {
        const AllocationTrap::Armed trap;

        engine.configure (every, first, sink);
        for (int pass = 0; pass < 4; ++pass)
        {
            engine.play (pass % 2 == 0 ? second : first, true, sink, &observer);
            engine.play (pass % 2 == 0 ? first : second, false, sink, &observer);
        }
        engine.configure (fewer, second, sink);
        engine.play (second, true, sink, &observer);
        engine.assumeSounding (4, 20, engine.soundingOn (2, 1));
        found += (int) ! engine.soundingOn (4, 20).isEmpty();
        found += engine.desiredNotes (engine.getConfig().outputs[0], first).size;
        engine.panic (sink);
        engine.configure (every, second, sink);
        engine.play (first, true, sink, &observer);
        engine.silence (sink);
    }

    EXPECT_EQ (AllocationTrap::violations(), 0) << "first request of " << AllocationTrap::firstViolationSize() << " bytes";

    // The engine did its work inside the trap.
    EXPECT_GT (sink.ons, 2 * NoteEngineLimits::maxVoicing);
    EXPECT_GT (sink.offs, 0);
    EXPECT_GT (sink.resets, 0);
    EXPECT_EQ (observer.played, 4 * (8 + 4) + 2 + 8); // four of the eight follow the scale
    EXPECT_GT (observer.desiredNotes, 0);
    EXPECT_EQ (found, 1 + NoteEngineLimits::maxVoicing);
    AllocationTrap::reset();
}
