#include "processor/HostPlayer.h"

#include "processor/PassTrace.h"

#include <algorithm>
#include <cstring>

// Audio thread only: nothing in this file allocates, waits or makes a system call.

namespace
{
constexpr int eventBytes = 6 + 3; // MidiBuffer's event header, then a three-byte message
} // namespace

/** Queues what the engine sends, for the host's buffer. Every message is on the host
    port, so the port index is not needed. */
class HostPlayer::Sink final : public NoteSink
{
public:
    explicit Sink (HostPlayer& p) :
        player (p)
    {
        silenced.kind = HostTraceEvent::Kind::notesSilenced;
    }

    ~Sink() override { flushSilenced(); }

    void noteOff (int, int channel, int note) override
    {
        player.addPending ((std::uint8_t) (0x80 | channel), (std::uint8_t) note, 0);

        // Outside a pass, note-offs are traced as they are sent.
        if (! silencing)
            return;
        if (silenced.desired.size == (int) silenced.desired.notes.size())
            flushSilenced();
        silenced.desired.add (note);
    }

    void noteOn (int, int channel, int note) override { player.addPending ((std::uint8_t) (0x90 | channel), (std::uint8_t) note, 0x7f); }
    void allNotesOff (int, int channel) override { player.addPending ((std::uint8_t) (0xb0 | channel), 123, 0); }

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

void HostPlayer::playChord (int chordRoot, unsigned short pitchClasses, const std::array<char, 64>& name) noexcept
{
    music.chordRoot = chordRoot;
    music.chordMask = pitchClasses;
    music.voicingSize = 0;
    chordName = name;
    chordPassDue = true;
}

void HostPlayer::playInto (juce::MidiBuffer& hostMidi, int& room) noexcept
{
    if (const auto* request = handover.takeLatest())
        latest = request;

    // New work only once the last block's notes are all out, so that notes never overtake
    // each other and the queue always has room for one block's worst case.
    if (pendingCount == 0)
        runDueWork();

    // After the events at sample 0: the scale's marker notes come first.
    handOverPending (0, hostMidi, room);
}

void HostPlayer::playAt (int sample, const Music& next, const std::array<char, 64>& name, bool includeScaleOutputs,
                         juce::MidiBuffer& hostMidi, int& room) noexcept
{
    jassert (canPlayAt());
    music = next;
    chordName = name;
    runPass (includeScaleOutputs);
    handOverPending (sample, hostMidi, room);
}

void HostPlayer::silenceAt (int sample, juce::MidiBuffer& hostMidi, int& room) noexcept
{
    jassert (canPlayAt());
    Sink sink (*this);
    sink.silencing = true;
    engine.silence (sink);
    sink.silencing = false;
    sink.flushSilenced();
    handOverPending (sample, hostMidi, room);
}

void HostPlayer::handOverPending (int sample, juce::MidiBuffer& hostMidi, int& room) noexcept
{
    while (pendingCount > 0 && eventBytes <= room)
    {
        const auto& note = pending[(size_t) pendingStart];
        hostMidi.addEvent (note.bytes, 3, sample);
        room -= eventBytes;
        pendingStart = (pendingStart + 1) % pendingCapacity;
        --pendingCount;
    }
}

void HostPlayer::runDueWork() noexcept
{
    const auto requested = latest != nullptr && latest->serials != applied;
    if (! requested && ! scalePassDue && ! chordPassDue)
        return;

    Sink sink (*this);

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

        // A restored project starts no note by itself: passes asked for before it, by other
        // threads or by earlier blocks, are dropped. (A host may also have discarded the
        // blocks before it: some run a new instance once to read its latency.)
        if (asked.restore != applied.restore)
        {
            numSteps = (int) (std::remove_if (steps.begin(), steps.begin() + numSteps, [&asked] (const Step& step)
                                              { return (step.kind == 1 || step.kind == 2) && step.serial < asked.restore; })
                              - steps.begin());
            scalePassDue = false;
            chordPassDue = false;
        }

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
            case 1: runPass (false); break;
            case 2:
                runPass (true);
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
        runPass (false);
    if (scalePassDue && ! fullPassDone)
        runPass (true);
    chordPassDue = false;
    scalePassDue = false;
}

void HostPlayer::runPass (bool includeScaleOutputs) noexcept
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

    Sink sink (*this);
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

void HostPlayer::addPending (std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept
{
    // runDueWork starts on an empty queue, and one block's work never fills it.
    jassert (pendingCount < pendingCapacity);
    if (pendingCount == pendingCapacity)
        return;

    auto& note = pending[(size_t) ((pendingStart + pendingCount) % pendingCapacity)];
    note.bytes[0] = status;
    note.bytes[1] = (std::uint8_t) (data1 & 0x7f);
    note.bytes[2] = data2;
    ++pendingCount;
}
