#pragma once

#include "engine/NoteEngine.h"
#include "processor/BlockWake.h"
#include "processor/HostStream.h"
#include "processor/LatestValue.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

/** One step of a host-stream pass, as the trace tells it; handed from the audio thread
    to the worker, which writes the lines. */
struct HostTraceEvent
{
    enum class Kind : std::uint8_t
    {
        passStarted,
        outputDecided,
        notesSilenced,
        passEnded
    };

    Kind kind = Kind::passStarted;

    // passStarted
    int call = 0;
    int scaleRoot = 0, scaleClass = 0, chordRoot = 0, voicingSize = 0;
    std::uint16_t chordMask = 0;
    std::array<char, 64> chordName {};

    // outputDecided
    std::array<char, NoteEngineLimits::maxTypeTextBytes> typeText {};
    OutputKind outputKind = OutputKind::unknown;
    bool fromVoicing = false;
    NoteList desired;
    NoteSet soundingBefore;

    // notesSilenced
    NoteSet notes;
};

/**
    The outputs on the host's MIDI stream ("overdeck-host"): their note engine runs on the
    audio thread, in the block, so what they play lands in the host's stream in time.

    Other threads ask for changes through `request...` (callers serialise them: the
    processor holds engineLock); the block takes the latest request whole. The block's
    decisions reach the trace as fixed-size records that the worker writes out.
*/
class HostPlayer
{
public:
    explicit HostPlayer (BlockWake& wakeToPost);

    //==============================================================================
    // Any thread but the audio thread, one at a time.

    /** New outputs for the host stream: notes they would not play now end, none start.
        Outputs of a restored project also drop the passes asked for before them. */
    void requestOutputs (const NoteEngineConfig& config, bool restored = false);

    /** The chord the outputs play from; `play` starts a chord-only pass with it. Names
        longer than the trace keeps are cut in the trace only. */
    void requestChord (const Music& chord, const juce::String& name, bool play);

    /** A pass over every output, the scale ones included. */
    void requestFullPass();

    /** Every note the outputs left sounding ends, then controller 123 on their channels. */
    void requestPanic();

    //==============================================================================
    // Audio thread. Every note goes into `stream`, through its ledger, at `sample`.

    /** The scale the block follows; `moved` asks for a pass over every output. */
    void followScale (int scaleRoot, int scaleClass, bool moved) noexcept;

    /** A chord the block picked itself (it has no voicing): a chord-only pass with it is due. */
    void playChord (int chordRoot, unsigned short pitchClasses, const std::array<char, 64>& name) noexcept;

    /** A chord a key played at `sample`: the chord outputs play it there. */
    void playChordAt (int sample, int chordRoot, unsigned short pitchClasses, const std::array<char, 64>& name,
                      HostStream& stream) noexcept;

    /** A pass with this music at `sample` (a step of the timeline, with its own scale and
        voicing): every output when `includeScaleOutputs`, else the chord outputs. */
    void playAt (int sample, const Music& next, const std::array<char, 64>& name, bool includeScaleOutputs,
                 HostStream& stream) noexcept;

    /** Every note the outputs left sounding ends at `sample`. */
    void silenceAt (int sample, HostStream& stream) noexcept;

    /** Runs what other threads asked for and what the block made due, at `sample`. */
    void runDue (int sample, HostStream& stream) noexcept;

    /** Whether the next block has work: a request, or a pass the block made due. */
    bool hasWork() const noexcept { return scalePassDue || chordPassDue || handover.hasNew(); }

    //==============================================================================
    // Worker thread.

    /** Writes the trace lines of the passes blocks have made since the last call. */
    void writeTrace();

    static constexpr int traceCapacity = 256;

private:
    /** When each kind of request was last made; a block compares them with those it ran. */
    struct Serials
    {
        std::uint32_t outputs = 0, chord = 0, chordPass = 0, fullPass = 0, panic = 0, restore = 0;

        bool operator!= (const Serials& other) const noexcept
        {
            return outputs != other.outputs || chord != other.chord || chordPass != other.chordPass
                   || fullPass != other.fullPass || panic != other.panic || restore != other.restore;
        }
    };

    struct Request
    {
        NoteEngineConfig config;
        Music chord;
        std::array<char, 64> chordName {};
        Serials serials;
    };

    class Sink;
    class Observer;

    void publishStaged();
    void takeChord (int chordRoot, unsigned short pitchClasses, const std::array<char, 64>& name) noexcept;
    void runPass (bool includeScaleOutputs, Sink& sink) noexcept;
    void pushTrace (const HostTraceEvent& event) noexcept;

    // Writers' side.
    BlockWake& wake;
    Request staged;
    std::uint32_t serial = 0;
    LatestValue<Request> handover;

    // Audio side.
    NoteEngine engine;
    const Request* latest = nullptr; // the handover's slot, valid until the next take
    Serials applied;
    Music music;
    std::array<char, 64> chordName {};
    bool scalePassDue = false;
    bool chordPassDue = false;

    // Audio thread to worker.
    juce::AbstractFifo traceFifo { traceCapacity };
    std::array<HostTraceEvent, (size_t) traceCapacity> traceEvents {};
    std::atomic<std::uint32_t> traceEventsLost { 0 };
    int traceCall = 0; // [traceWriterMutex]: the pass whose lines are being written
    std::mutex traceWriterMutex;
};
