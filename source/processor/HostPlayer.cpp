#include "processor/HostPlayer.h"

#include "processor/PassTrace.h"

#include <algorithm>
#include <cstring>

// Audio thread only: nothing in this file allocates, waits or makes a system call.

/** Writes what the engine sends into the host's stream at one sample. Every message is
    on the host port, so the port index is not needed. */
class HostPlayer::Sink final : public NoteSink
{
public:
    Sink (HostPlayer& p, HostStream& s, int sampleIn) :
        player (p), stream (s), sample (sampleIn)
    {
        silenced.kind = HostTraceEvent::Kind::notesSilenced;
    }

    ~Sink() override { flushSilenced(); }

    void noteOff (int, int channel, int note) override
    {
        stream.noteOff (sample, channel, note);

        // Outside a pass, note-offs are traced as they are sent.
        if (! silencing)
            return;
        if (silenced.desired.size == (int) silenced.desired.notes.size())
            flushSilenced();
        silenced.desired.add (note);
    }

    void noteOn (int, int channel, int note) override { stream.noteOn (sample, channel, note, 0x7f); }
    void allNotesOff (int, int channel) override
    {
        const std::uint8_t bytes[] { (std::uint8_t) (0xb0 | (channel & 0x0f)), 123, 0 };
        stream.message (sample, bytes, 3);
    }

    /** Traces the note-offs sent since the last flush, in order. */
    void flushSilenced() noexcept
    {
        if (silenced.desired.size > 0)
            player.pushTrace (silenced);
        silenced.desired.size = 0;
    }

    bool silencing = false;

private:
    HostPlayer& player;
    HostStream& stream;
    int sample;
    HostTraceEvent silenced;
};

/** Hands each decided output to the worker as a trace record. */
class HostPlayer::Observer final : public PassObserver
{
public:
    explicit Observer (HostPlayer& p) :
        player (p) {}

    void outputDecided (const OutputDecision& decision) override
    {
        HostTraceEvent event;
        event.kind = HostTraceEvent::Kind::outputDecided;
        event.typeText = decision.output->typeText;
        event.outputKind = decision.output->kind;
        event.fromVoicing = decision.fromVoicing;
        event.desired = decision.desired;
        event.soundingBefore = decision.soundingBefore;
        player.pushTrace (event);
    }

    void outputPlayed (const OutputDecision&, const NoteSet&) override {}

private:
    HostPlayer& player;
};

void HostPlayer::followScale (int scaleRoot, int scaleClass, bool moved) noexcept
{
    music.scaleRoot = scaleRoot;
    music.scaleClass = scaleClass;
    scalePassDue = scalePassDue || moved;
}

void HostPlayer::takeChord (int chordRoot, unsigned short pitchClasses, const std::array<char, 64>& name) noexcept
{
    music.chordRoot = chordRoot;
    music.chordMask = pitchClasses;
    music.voicingSize = 0;
    chordName = name;
}

void HostPlayer::playChord (int chordRoot, unsigned short pitchClasses, const std::array<char, 64>& name) noexcept
{
    takeChord (chordRoot, pitchClasses, name);
    chordPassDue = true;
}

void HostPlayer::playChordAt (int sample, int chordRoot, unsigned short pitchClasses, const std::array<char, 64>& name,
                              HostStream& stream) noexcept
{
    takeChord (chordRoot, pitchClasses, name);
    Sink sink (*this, stream, sample);
    runPass (false, sink);
}

void HostPlayer::playAt (int sample, const Music& next, const std::array<char, 64>& name, bool includeScaleOutputs,
                         HostStream& stream) noexcept
{
    music = next;
    chordName = name;
    Sink sink (*this, stream, sample);
    runPass (includeScaleOutputs, sink);
}

void HostPlayer::silenceAt (int sample, HostStream& stream) noexcept
{
    Sink sink (*this, stream, sample);
    sink.silencing = true;
    engine.silence (sink);
    sink.silencing = false;
    sink.flushSilenced();
}

void HostPlayer::runDue (int sample, HostStream& stream) noexcept
{
    if (const auto* request = handover.takeLatest())
        latest = request;

    const auto requested = latest != nullptr && latest->serials != applied;
    if (! requested && ! scalePassDue && ! chordPassDue)
        return;

    Sink sink (*this, stream, sample);

    // The requests made since the last block, in the order they were made.
    struct Step
    {
        std::uint32_t serial;
        int kind; // 0 outputs, 1 chord pass, 2 full pass, 3 panic
    };
    std::array<Step, 4> steps {};
    int numSteps = 0;

    if (requested)
    {
        const auto& asked = latest->serials;
        if (asked.chord != applied.chord)
        {
            const auto& chord = latest->chord;
            music.chordRoot = chord.chordRoot;
            music.chordMask = chord.chordMask;
            music.voicingSize = chord.voicingSize;
            std::copy_n (chord.voicing.begin(), chord.voicingSize, music.voicing.begin());
            chordName = latest->chordName;
        }

        if (asked.outputs != applied.outputs)
            steps[(size_t) numSteps++] = { asked.outputs, 0 };
        if (asked.chordPass != applied.chordPass)
            steps[(size_t) numSteps++] = { asked.chordPass, 1 };
        if (asked.fullPass != applied.fullPass)
            steps[(size_t) numSteps++] = { asked.fullPass, 2 };
        if (asked.panic != applied.panic)
            steps[(size_t) numSteps++] = { asked.panic, 3 };
        std::sort (steps.begin(), steps.begin() + numSteps, [] (const Step& a, const Step& b)
                   { return a.serial < b.serial; });

        // A restored project starts no note by itself: passes other threads asked for before
        // it are dropped. (A host may also have discarded the blocks before it: some run a
        // new instance once to read its latency.) What this block asks for comes after it.
        if (asked.restore != applied.restore)
            numSteps = (int) (std::remove_if (steps.begin(), steps.begin() + numSteps, [&asked] (const Step& step)
                                              { return (step.kind == 1 || step.kind == 2) && step.serial < asked.restore; })
                              - steps.begin());

        applied = asked;
    }

    bool fullPassDone = false;
    for (int i = 0; i < numSteps; ++i)
    {
        switch (steps[(size_t) i].kind)
        {
            case 0:
                sink.silencing = true;
                engine.configure (latest->config, music, sink);
                sink.silencing = false;
                sink.flushSilenced();
                break;
            case 1: runPass (false, sink); break;
            case 2:
                runPass (true, sink);
                fullPassDone = true;
                break;
            case 3:
                sink.silencing = true;
                engine.panic (sink);
                sink.silencing = false;
                sink.flushSilenced();
                break;
            default: break;
        }
    }

    // The block's own changes come after what other threads asked for before it.
    if (chordPassDue && ! scalePassDue && ! fullPassDone)
        runPass (false, sink);
    if (scalePassDue && ! fullPassDone)
        runPass (true, sink);
    chordPassDue = false;
    scalePassDue = false;
}

void HostPlayer::runPass (bool includeScaleOutputs, Sink& sink) noexcept
{
    if (! engine.hasOutputs())
        return;

    HostTraceEvent started;
    started.kind = HostTraceEvent::Kind::passStarted;
    started.call = PassTrace::nextCallNumber();
    started.scaleRoot = music.scaleRoot;
    started.scaleClass = music.scaleClass;
    started.chordRoot = music.chordRoot;
    started.chordMask = music.chordMask;
    started.voicingSize = music.voicingSize;
    started.chordName = chordName;
    pushTrace (started);

    Observer observer (*this);
    engine.play (music, includeScaleOutputs, sink, &observer);

    HostTraceEvent ended;
    ended.kind = HostTraceEvent::Kind::passEnded;
    pushTrace (ended);
}

void HostPlayer::pushTrace (const HostTraceEvent& event) noexcept
{
    const auto scope = traceFifo.write (1);
    if (scope.blockSize1 + scope.blockSize2 == 0)
    {
        traceEventsLost.fetch_add (1, std::memory_order_relaxed);
        return;
    }
    traceEvents[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = event;
}
