#pragma once

#include "engine/KeyPlayer.h"
#include "processor/BlockWake.h"
#include "processor/HostOutputQueue.h"
#include "processor/HostPlayer.h"
#include "processor/HostStream.h"
#include "processor/HostTimeline.h"
#include "processor/LatestValue.h"
#include "processor/PageState.h"
#include "processor/ProcessorWorker.h"
#include "processor/ScaleState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

class BlockTap;

/** The processor's six parameters as the block reads them. Any may be missing. */
struct BlockParameters
{
    juce::AudioParameterChoice* scaleRoot = nullptr;
    juce::AudioParameterChoice* scaleClass = nullptr;
    juce::AudioParameterBool* nextChord = nullptr;
    juce::AudioParameterBool* rndAdjacent = nullptr;
    juce::AudioParameterBool* rndPivot = nullptr;
    juce::AudioParameterChoice* sketchpadNode = nullptr;
};

/**
    The one owner of what the host hears. Every player that writes the host's MIDI stream
    lives here: the outputs on "overdeck-host" (HostPlayer), the keys (KeyPlayer), the
    tablature's steps on the timeline (HostTimeline), the scale's marker notes and what the
    page sends to the host port. Their notes all pass one ledger (HostStream), so a note
    two of them share is struck once and ends with its last holder, and every lifecycle
    event (stop, bypass, a re-prepare, a restore, "All notes off", new keyboard settings, a
    block of 0 samples) ends exactly what they hold.

    What a block writes depends only on the restored project, the block's parameters, host
    MIDI and play head, and what other threads handed over before it began. Nothing the
    worker computes flows back in: the block's decisions go out to the worker as commands,
    which take them to the ports, the shared record, the trace and the editor.

    Threads: `process` and `processBypassed` run on the audio thread; nothing they call
    allocates, waits or enters the kernel. The `hand...`/`request...` members are for any
    other thread, serialised by the caller (the processor's engineLock), except
    `queueMarkers`, which serialises its writers itself.
*/
class BlockEngine
{
public:
    BlockEngine (ScaleState& scale, ProcessorWorker& worker);

    /** Before the first block; the parameters never change after. `hostBufferGrows`: the
        host's MIDI buffer grows with what is added (JUCE's Standalone player). */
    void attach (const BlockParameters& parameters, BlockTap* tap, bool hostBufferGrows = false) noexcept;

    //==============================================================================
    // Audio thread.

    void process (juce::AudioPlayHead* playHead, double sampleRate, int numSamples, juce::MidiBuffer& midi) noexcept;

    /** A bypassed block: the host's MIDI passes, and every note the players hold ends. */
    void processBypassed (int numSamples, juce::MidiBuffer& midi) noexcept;

    //==============================================================================
    // Any thread but the audio thread; one writer at a time.

    void handPlaySettings (const PlaySettings& settings) noexcept;
    void handProgression (const Progression& progression) noexcept { timeline.setProgression (progression); }
    void handChordChoices (const ChordChoices& choices) noexcept;
    void handScaleChoices (int list, const ScaleChoices& choices) noexcept;

    /** The outputs on the host port, the chord they play from, a full pass, "All notes
        off": see HostPlayer. */
    HostPlayer& outputs() noexcept { return hostPlayer; }

    /** Every note every player holds ends in the next block with samples (a restore, the
        resources released, a re-prepare). */
    void requestEndAll() noexcept;

    /** "All notes off": every note ends, then controller 123 on the channels the outputs used. */
    void requestPanic();

    /** The marker notes of a scale picked outside the block, for the next block. Any
        thread but the audio thread. */
    void queueMarkers (int root, int classKey) noexcept;
    void setMarkersEnabled (bool enabled) noexcept { markersEnabled.store (enabled, std::memory_order_relaxed); }

    /** A sketchpad slot the page chose: the next block does not announce the parameter's
        move to it. */
    void selectSlotFromPage (int slot) noexcept;

    /** Ends a scale a step of the timeline made current; true when one was. */
    bool dropScaleOverlay() noexcept { return scaleOverlay.exchange (-1) >= 0; }

    /** The scale a step made current (root * 16 + class), or -1 for the parameters'. */
    int getScaleOverlay() const noexcept { return scaleOverlay.load (std::memory_order_relaxed); }

    /** What the page sends to the host port through its Web MIDI. */
    HostOutputQueue& sendQueue() noexcept { return pageToHost; }

    //==============================================================================
    // Worker thread.

    /** Writes the trace of what blocks decided since the last call. */
    void writeTrace();

    //==============================================================================
    // Any thread.

    double getHostBpm() const noexcept { return hostBpm.load (std::memory_order_relaxed); }
    int getNextChordCounter() const noexcept { return nextChordCounter.load (std::memory_order_relaxed); }
    int getSketchpadSlot() const noexcept { return sketchpadSlot.load(); }
    bool hasWaitingMarkers() const noexcept { return markerFifo.getNumReady() > 0; }

    /** A copy of the marker notes queued for the next block. Not for the audio thread. */
    juce::MidiBuffer waitingMarkers() const;

    static constexpr int maxIncomingBytes = HostStream::maxIncomingBytes;
    static constexpr int markerCapacity = 512; // scale changes, two notes each

private:
    struct Transport
    {
        BlockTransport now;
        double nextPpq = 0.0; // where the play head will be at the next block
        bool wasPlaying = false;
        bool stopSeen = false; // a stop not acted on yet (seen in a block of 0 samples)
    };

    /** A change of the timeline in this block, acted on in the order of its sample. */
    struct StepChange
    {
        int sample = 0;
        int index = -1; // -1: the steps' notes end
        const ProgressionStep* step = nullptr;
    };

    class KeysToStream;
    class TimelineChanges;

    // The block's steps, in the order `process` takes them.
    void readTransport (juce::AudioPlayHead* playHead, double sampleRate, int numSamples) noexcept;
    bool isIdle (const juce::MidiBuffer& midi) const noexcept;
    void takeRequests() noexcept;
    void followScaleParameters() noexcept;
    void followTriggers() noexcept;
    void followSketchpadSlot() noexcept;
    void playKeysAndSteps (bool rebuilt, double sampleRate, int numSamples) noexcept;
    void startStep (const StepChange& change) noexcept;
    void takeKeyChord (int sample) noexcept;
    void playKeyChord() noexcept;
    void passHostEvent (int sample, const std::uint8_t* bytes, int size) noexcept;
    void copyToKeysChannel (int sample, const std::uint8_t* bytes, int size) noexcept;

    /** Ends every note the players hold. `restartSteps`: the step under the play head
        sounds again at once (a bypass, a re-prepare, a restore), rather than from the next
        step on ("All notes off"). */
    void endEverything (int sample, bool restartSteps = true) noexcept;
    void endHostHeld (int sample) noexcept;
    void currentScale (int& root, int& classIndex) const noexcept;
    void post (const ProcessorWorker::Command& command) noexcept { worker.post (command); }

    ScaleState& scale;
    ProcessorWorker& worker;
    BlockParameters params;
    BlockTap* blockTap = nullptr;
    BlockWake wake;

    // Handed over by other threads.
    LatestValue<PlaySettings> settingsHandover;
    std::atomic<bool> endAllRequested { true };
    std::atomic<bool> panicRequested { false };
    LatestValue<ChordChoices> chordChoicesHandover;
    std::array<LatestValue<ScaleChoices>, 2> scaleChoicesHandover;
    std::atomic<bool> markersEnabled { true };
    mutable std::mutex markerWriters; // never taken on the audio thread
    juce::AbstractFifo markerFifo { markerCapacity };
    std::array<std::array<std::int8_t, 2>, markerCapacity> markerSlots {};
    std::atomic<bool> slotFromPage { false };
    HostOutputQueue pageToHost { wake };

    // The players and the stream. [audio]
    HostStream stream;
    KeyPlayer keys;
    HostPlayer hostPlayer { wake };
    HostTimeline timeline;
    std::array<std::uint8_t, StreamLedger::numChannels * StreamLedger::numNotes> hostHeld {}; // passing keys counted
    int hostHeldCount = 0;
    std::array<StepChange, HostTimeline::maxChangesPerBlock> stepChanges {};
    int numStepChanges = 0;
    bool outputsSilenced = false; // the steps' notes ended: the next step plays every output

    /** A key's chord the host-port chord outputs play at its sample, unless the host's next
        event strikes another chord first. */
    struct KeyChordDue
    {
        bool due = false;
        int sample = 0, root = 0;
        std::uint16_t pitchClasses = 0;
        std::array<char, 64> name {};
    } keyChordDue;

    // The block's view. [audio]
    Transport transport;
    int keysRoot = 0, keysClass = 1;
    std::uint32_t keyChordSerial = 0;
    const ChordChoices* chordChoices = nullptr;
    std::array<const ScaleChoices*, 2> scaleChoices {};
    juce::Random random;
    int lastParamRoot = -1, lastParamClass = -1;
    bool nextChordWasOn = false, rndAdjacentWasOn = false, rndPivotWasOn = false;
    bool bypassed = false;
    bool workLeft = true;
    bool firstBlock = true;
    std::array<int, 3> seenChoices { -1, -1, -1 }; // root, class, slot

    // Read by other threads.
    std::atomic<int> scaleOverlay { -1 };
    std::atomic<double> hostBpm { 120.0 };
    std::atomic<int> nextChordCounter { 0 };
    std::atomic<int> sketchpadSlot { 0 };
    std::atomic<std::uint32_t> refusedEvents { 0 }, oversizedBlocks { 0 };
};
