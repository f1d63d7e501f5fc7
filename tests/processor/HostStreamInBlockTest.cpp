#include "BlockProcessingFixture.h"

#include <atomic>
#include <condition_variable>
#include <thread>

// The outputs on the host's own stream are decided in the block: what they play lands in
// the block that takes the change, whatever the worker is doing.

namespace
{
constexpr auto hostPort = "overdeck-host";

/** Holds the processor's engine lock from another thread until destroyed, which stalls
    the worker's passes (and anything else that needs the lock). */
class EngineLockHolder
{
public:
    explicit EngineLockHolder (VeltraneProcessor& processor)
    {
        thread = std::thread ([this, &processor]
                              { processor.withEngineParts ([this] (VeltraneProcessor::EngineParts&)
                                                           {
                                                               std::unique_lock<std::mutex> lock (mutex);
                                                               held = true;
                                                               changed.notify_all();
                                                               changed.wait (lock, [this] { return released; }); }); });
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [this]
                      { return held; });
    }

    ~EngineLockHolder()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            released = true;
        }
        changed.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, released = false;
    std::thread thread;
};

HostEvent on (int channel, int note) { return { 0, { (juce::uint8) (0x8f + channel), (juce::uint8) note, 127 } }; }
HostEvent off (int channel, int note) { return { 0, { (juce::uint8) (0x7f + channel), (juce::uint8) note, 0 } }; }

using Events = std::vector<HostEvent>;

class HostStreamInBlockTest : public BlockProcessingFixture
{
protected:
    static constexpr int blockSize = 256;

    /** One block as a host runs it, without waiting for the worker. */
    Events renderBlock()
    {
        juce::MidiBuffer hostMidi;
        hostMidi.ensureSize (2048);
        juce::AudioBuffer<float> audio (2, blockSize);
        audio.clear();
        processor.processBlock (audio, hostMidi);
        return eventsOf (hostMidi);
    }

    /** A scale output (wire channel 3) and a chord output (wire channel 4) on the host's
        stream, and a scale output on the "scale" device port (channel 1). */
    void configureMixedOutputs()
    {
        processor.openMidiOutput ("scale");
        processor.replaceOutputSettings (
            R"([{"type":"current_scale_root","outputPortId":"overdeck-host","channel":2,"octave":60},)"
            R"({"type":"chord_pitch_classes","outputPortId":"overdeck-host","channel":3,"octave":48},)"
            R"({"type":"current_scale_root","outputPortId":"scale","channel":0,"octave":60}])");
    }

    /** Renders the first two blocks: the first takes C Diatonic and hands over nothing of
        its own, the second its markers and the scale outputs' first note. */
    void startPlaying (bool offline)
    {
        processor.setNonRealtime (offline);
        processor.prepareToPlay (48000.0, blockSize);
        EXPECT_EQ (renderBlock(), Events {});
        EXPECT_EQ (renderBlock(), (Events { hostNoteOn (1, 0), hostNoteOn (2, 0), on (3, 60) }));
    }
};
} // namespace

TEST_F (HostStreamInBlockTest, OfflineChordsPickedBetweenBlocksPlayInTheNextBlockLatestWinning)
{
    configureMixedOutputs();
    startPlaying (true);

    struct Step
    {
        const char* what;
        std::vector<std::tuple<const char*, int, unsigned short>> chordsPicked; // before the block
        Events expected;
    };

    const std::vector<Step> steps {
        { "C major", { { "C", 0, 0x091 } }, { on (4, 48), on (4, 52), on (4, 55) } },
        { "nothing new", {}, {} },
        { "F major: offs first, ascending", { { "F", 5, 0x221 } }, { off (4, 52), off (4, 55), on (4, 53), on (4, 57) } },
        { "two picks between blocks: the latest wins", { { "G", 7, 0x884 }, { "Am", 9, 0x211 } }, { off (4, 53), on (4, 52) } },
        { "the same name again plays nothing", { { "Am", 9, 0x211 } }, {} },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        for (const auto& [name, root, mask] : step.chordsPicked)
            processor.setCurrentChord (name, root, mask, {});
        EXPECT_EQ (renderBlock(), step.expected);
    }

    // The block's pass reaches the trace like any other, numbered, once the worker runs.
    processor.waitForPendingWork();
    markTrace();
    processor.setCurrentChord ("C", 0, 0x091, {});
    EXPECT_EQ (renderBlock(), (Events { off (4, 57), on (4, 55) }));
    processor.waitForPendingWork();

    const auto lines = traceSinceMark();
    const auto config = lines.indexOf ("[B] config type=chord_pitch_classes desiredNotes=[48,52,55]");
    ASSERT_GT (config, 0) << lines.joinIntoString ("\n");
    const auto call = juce::String (lines[config - 1].fromFirstOccurrenceOf ("call #", false, false).getIntValue());
    const juce::StringArray expected {
        "[B] generateMidiForAllOutputs() ENTER call #" + call + " SCALE=Diatonic root=0 | CHORD=C chordRoot=0 voicing.size()=0 bitmask=0x91",
        "[B] config type=chord_pitch_classes desiredNotes=[48,52,55]",
        "[B2] DELTA ANALYSIS call#" + call + ": active=[48,52,57] desired=[48,52,55] OFF=[57] ON=[55]",
        "[SEND source=headless] OFF note=57",
        "[SEND source=headless] ON note=55",
        "[B2] FINAL activeNotes=[48,52,55]",
        "[B] generateMidiForAllOutputs() EXIT",
    };
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ (lines[config - 1 + i], expected[i]);
}

TEST_F (HostStreamInBlockTest, OfflineScaleMovesPlayWithTheirMarkersWhileTheWorkerIsStalled)
{
    configureMixedOutputs();
    startPlaying (true);
    processor.waitForPendingWork();

    const EngineLockHolder stalled (processor);

    struct Move
    {
        int root;
        Events expected; // in the block that takes the move
    };
    const std::vector<Move> moves {
        { 7, { hostNoteOn (1, 7), hostNoteOn (2, 0), off (3, 60), on (3, 67) } },
        { 2, { hostNoteOn (1, 2), hostNoteOn (2, 0), off (3, 67), on (3, 62) } },
        { 9, { hostNoteOn (1, 9), hostNoteOn (2, 0), off (3, 62), on (3, 69) } },
    };

    for (const auto& move : moves)
    {
        SCOPED_TRACE ("root " + std::to_string (move.root));
        setChoice ("scaleRoot", move.root);

        std::vector<Events> window;
        for (int block = 0; block < 64; ++block)
            window.push_back (renderBlock());

        EXPECT_EQ (window[0], move.expected);
        for (size_t block = 1; block < window.size(); ++block)
            EXPECT_EQ (window[block], Events {}) << "block " << block;
    }

    // Nothing reached the device port while the worker could not run.
    EXPECT_EQ (devices->bytesSentTo ("scale"), (std::vector<juce::uint8> { 0x90, 60, 0x7f }));
}

TEST_F (HostStreamInBlockTest, LiveTheHostFollowsInTheBlockAndTheDevicePortOnceTheWorkerRuns)
{
    configureMixedOutputs();
    offerChords ({ { "Dm", 2, 0x224 } });
    startPlaying (false);
    processor.waitForPendingWork();
    devices->clearRecordings();

    {
        const EngineLockHolder stalled (processor);

        setChoice ("scaleRoot", 7);
        EXPECT_EQ (renderBlock(), (Events { hostNoteOn (1, 7), hostNoteOn (2, 0), off (3, 60), on (3, 67) }));
        EXPECT_EQ (renderBlock(), Events {});

        // The next-chord trigger is picked and played in the block that sees it.
        setTrigger ("nextChord", true);
        EXPECT_EQ (renderBlock(), (Events { on (4, 50), on (4, 53), on (4, 57) }));
        EXPECT_EQ (renderBlock(), Events {});
        setTrigger ("nextChord", false);
        EXPECT_EQ (renderBlock(), Events {});

        EXPECT_TRUE (devices->bytesSentTo ("scale").empty());
    }

    processor.waitForPendingWork();
    EXPECT_EQ (devices->bytesSentTo ("scale"), (std::vector<juce::uint8> { 0x80, 60, 0x00, 0x90, 67, 0x7f }));
    EXPECT_EQ (processor.getCurrentChord().name, "Dm");
    EXPECT_EQ (notifications(), (std::vector<std::string> { "chord Dm" }));
}
