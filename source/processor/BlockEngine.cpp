#include "processor/BlockEngine.h"

#include "engine/ScaleModel.h"
#include "processor/BlockTap.h"

#include <cstring>

// Audio thread only, but for the handovers at the end of the file: nothing here allocates,
// waits or makes a system call. The block decides the host's stream; what it decided goes
// to the worker as commands, in the order the block found it.

namespace
{
const juce::String noClassName;

/** An entry of the static class-name list: assigning it never frees a string, because
    the list keeps every name alive. */
const juce::String& classNameAt (int classIndex) noexcept
{
    const auto& classNames = ScaleModel::getClassNames();
    return juce::isPositiveAndBelow (classIndex, classNames.size()) ? classNames.getReference (classIndex) : noClassName;
}

/** True in the block in which the trigger is first seen on. A missing trigger keeps its flag. */
bool risingEdge (const juce::AudioParameterBool* trigger, bool& wasOn) noexcept
{
    if (trigger == nullptr)
        return false;

    const auto on = trigger->get();
    const auto risen = on && ! wasOn;
    wasOn = on;
    return risen;
}

bool isOn (const juce::AudioParameterBool* trigger) noexcept { return trigger != nullptr && trigger->get(); }

bool isAllNotesOffOrAllSoundOff (const std::uint8_t* bytes, int size) noexcept
{
    return size == 3 && (bytes[0] & 0xf0) == 0xb0 && (bytes[1] == 123 || bytes[1] == 120);
}

std::array<char, 64> nameOf (const std::array<char, DegreeChord::maxNameBytes + 1>& name) noexcept
{
    std::array<char, 64> copy {};
    std::memcpy (copy.data(), name.data(), juce::jmin (copy.size() - 1, name.size()));
    return copy;
}

/** A chord the block played, as the worker takes it. */
ChordPick pickOf (int root, std::uint16_t pitchClasses, const std::array<char, DegreeChord::maxNameBytes + 1>& name) noexcept
{
    ChordPick pick;
    pick.valid = true;
    pick.root = root;
    pick.pitchClasses = pitchClasses;
    pick.name = nameOf (name);
    return pick;
}
} // namespace

/** The key player's notes, into the stream through its ledger. */
class BlockEngine::KeysToStream final : public KeySink
{
public:
    explicit KeysToStream (HostStream& s) :
        stream (s) {}

    void noteOn (int sample, int channel, int note, int velocity) override { stream.noteOn (sample, channel, note, velocity); }
    void noteOff (int sample, int channel, int note) override { stream.noteOff (sample, channel, note); }

private:
    HostStream& stream;
};

/** Collects the timeline's changes of one block, to be played in the order of their samples
    among the host's events. */
class BlockEngine::TimelineChanges final : public HostTimeline::Changes
{
public:
    explicit TimelineChanges (BlockEngine& e) :
        engine (e) {}

    bool stepStarts (int sample, int index, const ProgressionStep& step) noexcept override
    {
        add ({ sample, index, &step });
        return true;
    }

    void stepsEnd (int sample) noexcept override { add ({ sample, -1, nullptr }); }

private:
    void add (const StepChange& change) noexcept
    {
        if (engine.numStepChanges < (int) engine.stepChanges.size())
            engine.stepChanges[(size_t) engine.numStepChanges++] = change;
    }

    BlockEngine& engine;
};

BlockEngine::BlockEngine (ScaleState& scaleIn, ProcessorWorker& workerIn) :
    scale (scaleIn),
    worker (workerIn)
{
}

void BlockEngine::attach (const BlockParameters& parameters, BlockTap* tap, bool hostBufferGrows) noexcept
{
    params = parameters;
    blockTap = tap;
    if (hostBufferGrows)
        stream.letBufferGrow();
}

//==============================================================================
void BlockEngine::process (juce::AudioPlayHead* playHead, double sampleRate, int numSamples, juce::MidiBuffer& midi) noexcept
{
    readTransport (playHead, sampleRate, numSamples);

    // A block without samples (a host's flush call) may have its output discarded: its
    // events pass as they are, and what it would have ended waits for a block with samples.
    if (numSamples > 0 && (wake.take() || ! isIdle (midi)))
    {
        // Some hosts run a new instance once, outside the track, to read its latency, and
        // throw that block's output away: the first block hands over nothing of its own, and
        // what it decided leads the next one.
        const auto rebuilt = stream.begin (midi, numSamples, std::exchange (firstBlock, false));
        if (! rebuilt)
            oversizedBlocks.fetch_add (1, std::memory_order_relaxed);

        takeRequests();
        followScaleParameters();
        followTriggers();
        followSketchpadSlot();
        hostPlayer.runDue (0, stream);
        pageToHost.drainInto (stream);
        playKeysAndSteps (rebuilt, sampleRate, numSamples);

        if (const auto refused = stream.takeRefused(); refused > 0)
            refusedEvents.fetch_add (refused, std::memory_order_relaxed);

        workLeft = stream.hasWaiting() || hostPlayer.hasWork() || hasWaitingMarkers() || pageToHost.hasReady()
                   || transport.stopSeen;
        seenChoices = { params.scaleRoot != nullptr ? params.scaleRoot->getIndex() : 0,
                        params.scaleClass != nullptr ? params.scaleClass->getIndex() : 1,
                        sketchpadSlot.load (std::memory_order_relaxed) };
    }

    if (blockTap != nullptr)
        blockTap->record (numSamples, midi);
}

void BlockEngine::processBypassed (int numSamples, juce::MidiBuffer& midi) noexcept
{
    // The players' notes end in the first bypassed block; after it the host's MIDI passes
    // untouched until the plug-in plays again, once what waited is out.
    if (numSamples <= 0 || (bypassed && ! stream.hasWaiting()))
        return;

    if (! stream.begin (midi, numSamples))
        oversizedBlocks.fetch_add (1, std::memory_order_relaxed);
    if (! std::exchange (bypassed, true))
        endEverything (0);
    stream.forEachHostEvent ([this] (int sample, const std::uint8_t* bytes, int size)
                             { stream.passHost (sample, bytes, size); });
    workLeft = true;
}

//==============================================================================
void BlockEngine::readTransport (juce::AudioPlayHead* playHead, double sampleRate, int numSamples) noexcept
{
    const auto position = playHead != nullptr ? playHead->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>();
    const auto quartersIn = [&] (double samples, double bpm) noexcept
    { return sampleRate > 0.0 ? samples * bpm / 60.0 / sampleRate : 0.0; };
    auto& now = transport.now;

    if (! position)
    {
        // An LV2 host tells the position when it jumps, not in every block: in between, the
        // play head moves on at the tempo it had.
        if (now.playing && now.hasPosition && numSamples > 0)
        {
            now.ppq = transport.nextPpq;
            transport.nextPpq += quartersIn (numSamples, now.bpm);
        }
        return;
    }

    const auto bpm = position->getBpm();
    if (bpm)
        hostBpm.store (*bpm, std::memory_order_relaxed); // a value, not a signal

    // Without a position in quarter notes (an LV2 host may give bars and samples only), the
    // transport's sample at the tempo gives it.
    auto ppq = position->getPpqPosition();
    const auto samples = position->getTimeInSamples();
    if (! ppq && samples && bpm && sampleRate > 0.0)
        ppq = quartersIn ((double) *samples, *bpm);

    const auto playing = position->getIsPlaying();
    now.playing = playing;
    now.hasPosition = bpm.hasValue() && ppq.hasValue();
    now.ppq = ppq.orFallback (0.0);
    now.bpm = bpm.orFallback (120.0);
    transport.nextPpq = now.ppq + quartersIn (juce::jmax (0, numSamples), now.bpm);

    // Kept until a block with samples acts on it.
    if (std::exchange (transport.wasPlaying, playing) && ! playing)
        transport.stopSeen = true;
}

bool BlockEngine::isIdle (const juce::MidiBuffer& midi) const noexcept
{
    const auto keysListen = [this]
    { return keys.getSettings().mode != KeyMode::off || hostHeldCount > 0 || keys.isHoldingKeys(); };

    return ! workLeft && ! bypassed && ! transport.stopSeen && (midi.isEmpty() || ! keysListen()) && ! timeline.mayAct()
           && ! endAllRequested.load (std::memory_order_relaxed) && ! panicRequested.load (std::memory_order_relaxed)
           && ! scale.writtenSinceFollow()
           && (params.scaleRoot != nullptr ? params.scaleRoot->getIndex() : 0) == seenChoices[0]
           && (params.scaleClass != nullptr ? params.scaleClass->getIndex() : 1) == seenChoices[1]
           && (params.sketchpadNode == nullptr || params.sketchpadNode->getIndex() == seenChoices[2])
           && isOn (params.nextChord) == nextChordWasOn && isOn (params.rndAdjacent) == rndAdjacentWasOn
           && isOn (params.rndPivot) == rndPivotWasOn;
}

void BlockEngine::takeRequests() noexcept
{
    KeysToStream sink (stream);

    // Back from a bypass, a re-prepare, a restore, "All notes off": what sounded ends first.
    const auto wasBypassed = std::exchange (bypassed, false);
    if (endAllRequested.exchange (false, std::memory_order_acq_rel) && ! wasBypassed)
        endEverything (0);
    if (panicRequested.exchange (false, std::memory_order_acq_rel))
        endEverything (0, false);

    if (const auto* settings = settingsHandover.takeLatest())
        keys.setSettings (*settings, 0, sink);

    if (std::exchange (transport.stopSeen, false))
        keys.endAll (0, sink);

    if (const auto* choices = chordChoicesHandover.takeLatest())
        chordChoices = choices;
    for (size_t list = 0; list < 2; ++list)
        if (const auto* choices = scaleChoicesHandover[list].takeLatest())
            scaleChoices[list] = choices;
}

void BlockEngine::followScaleParameters() noexcept
{
    const auto readParameters = [this] (int& rootIndex, int& classIndex) noexcept
    {
        rootIndex = params.scaleRoot != nullptr ? params.scaleRoot->getIndex() : 0;
        classIndex = params.scaleClass != nullptr ? params.scaleClass->getIndex() : 1;
    };

    int r = 0, c = 1;
    if (scale.follow (readParameters, classNameAt, ScaleModel::numClasses, r, c))
    {
        // The parameters' scale is current again, whatever a step of the timeline made current.
        const auto overlaid = scaleOverlay.exchange (-1, std::memory_order_relaxed) >= 0;

        if (markersEnabled.load (std::memory_order_relaxed))
        {
            if (r >= 0 && r < 12)
                stream.marker (0, 0, r);
            if (const auto key = ScaleModel::markerKeyForClassName (classNameAt (c)); key >= 0)
                stream.marker (0, 1, key);
        }

        ProcessorWorker::Command command;
        command.type = ProcessorWorker::Command::Type::scaleChange;
        command.newRoot = r;
        command.newClass = c;
        command.oldRoot = lastParamRoot;
        command.oldClass = lastParamClass;
        command.parametersMoved = r != lastParamRoot || c != lastParamClass;
        if (command.parametersMoved)
        {
            lastParamRoot = r;
            lastParamClass = c;
        }

        // The host's outputs play the new scale right after its markers.
        hostPlayer.followScale (r, c, command.parametersMoved || overlaid);
        post (command);
    }

    // Marker notes of scales picked outside the block (the page), in the order they came.
    const auto ready = markerFifo.getNumReady();
    if (ready > 0)
    {
        const auto scope = markerFifo.read (ready);
        const auto hand = [this] (int start, int count) noexcept
        {
            for (int i = start; i < start + count; ++i)
            {
                const auto& pair = markerSlots[(size_t) i];
                if (pair[0] >= 0)
                    stream.marker (0, 0, pair[0]);
                if (pair[1] >= 0)
                    stream.marker (0, 1, pair[1]);
            }
        };
        hand (scope.startIndex1, scope.blockSize1);
        hand (scope.startIndex2, scope.blockSize2);
    }

    int root = 0, classIndex = 1;
    currentScale (root, classIndex);
    if (root != keysRoot || classIndex != keysClass)
    {
        keysRoot = root;
        keysClass = classIndex;
        KeysToStream sink (stream);
        keys.setMusic (root, classIndex, 0, sink);
        takeKeyChord (0);
    }
}

void BlockEngine::followTriggers() noexcept
{
    // The next chord is picked here, so that the host's stream plays it in this block; the
    // worker takes the same pick to the ports.
    if (risingEdge (params.nextChord, nextChordWasOn))
    {
        ProcessorWorker::Command command;
        command.type = ProcessorWorker::Command::Type::nextChord;
        if (chordChoices != nullptr && chordChoices->count > 0)
        {
            // The count survives new lists: it keeps cycling from where it stood.
            const auto counter = nextChordCounter.load (std::memory_order_relaxed);
            command.chord = chordChoices->chords[(size_t) (counter % chordChoices->count)];
            nextChordCounter.store (counter + 1, std::memory_order_relaxed);
            hostPlayer.playChord (command.chord.root, command.chord.pitchClasses, command.chord.name);
        }
        post (command);
    }

    // A random scale is picked here too: its markers go out in this block, and the worker
    // tells the editor.
    for (size_t list = 0; list < 2; ++list)
    {
        auto* trigger = list == 0 ? params.rndAdjacent : params.rndPivot;
        if (! risingEdge (trigger, list == 0 ? rndAdjacentWasOn : rndPivotWasOn))
            continue;

        if (scaleChoices[list] == nullptr || scaleChoices[list]->count == 0)
            continue;
        const auto& choices = *scaleChoices[list];

        ProcessorWorker::Command command;
        command.type = list == 0 ? ProcessorWorker::Command::Type::randomAdjacent : ProcessorWorker::Command::Type::randomPivot;
        command.scale = choices.scales[(size_t) random.nextInt (choices.count)];
        if (markersEnabled.load (std::memory_order_relaxed))
        {
            if (command.scale.root >= 0 && command.scale.root < 12)
                stream.marker (0, 0, command.scale.root);
            if (command.scale.markerKey >= 0)
                stream.marker (0, 1, command.scale.markerKey);
        }
        post (command);
    }
}

void BlockEngine::followSketchpadSlot() noexcept
{
    // The page's flag is taken and cleared in one exchange, so a selection the page makes
    // meanwhile is never lost between the read and the clear.
    const auto selectionFromPage = slotFromPage.load (std::memory_order_relaxed) && slotFromPage.exchange (false);

    if (params.sketchpadNode == nullptr || selectionFromPage)
        return;

    const auto slot = params.sketchpadNode->getIndex();
    if (slot == sketchpadSlot.load())
        return;

    sketchpadSlot.store (slot);

    ProcessorWorker::Command command;
    command.type = ProcessorWorker::Command::Type::sketchpadSlot;
    command.slot = slot;
    post (command);
}

void BlockEngine::playKeysAndSteps (bool rebuilt, double sampleRate, int numSamples) noexcept
{
    numStepChanges = 0;
    if (timeline.mayAct())
    {
        TimelineChanges changes (*this);
        timeline.process (transport.now, numSamples, sampleRate, changes);
    }

    if (! rebuilt)
    {
        // The host's events stay as they came; the keys let go of what they held.
        KeysToStream sink (stream);
        keys.endAll (0, sink);
        takeKeyChord (0);
        playKeyChord();
        for (int i = 0; i < numStepChanges; ++i)
            startStep (stepChanges[(size_t) i]);
        return;
    }

    // The host's events and the steps' changes, in the order of their samples; at one
    // sample, a step starts before the keys there, which play in its scale. A key's chord
    // reaches the chord outputs before whatever comes next, unless that is another key's
    // chord: of chords struck one right after the other, the outputs take the last.
    int nextChange = 0;
    stream.forEachHostEvent ([&] (int sample, const std::uint8_t* bytes, int size)
                             {
        while (nextChange < numStepChanges && stepChanges[(size_t) nextChange].sample <= sample)
        {
            playKeyChord();
            startStep (stepChanges[(size_t) nextChange++]);
        }
        if (! keys.wouldPlayChord (bytes, size))
            playKeyChord();
        passHostEvent (sample, bytes, size); });

    playKeyChord();
    while (nextChange < numStepChanges)
        startStep (stepChanges[(size_t) nextChange++]);
    playKeyChord();
}

void BlockEngine::passHostEvent (int sample, const std::uint8_t* bytes, int size) noexcept
{
    KeysToStream sink (stream);

    // A note that passes while the keyboard listens is counted with the players' notes, so
    // that a key and a chord that share a note strike it once and the first to let go does
    // not cut the other.
    const auto kind = size == 3 ? (bytes[0] & 0xf0) : 0;
    const auto isNote = kind == 0x80 || kind == 0x90;
    const auto isNoteOn = kind == 0x90 && bytes[2] > 0;
    auto* held = isNote ? &hostHeld[(size_t) ((bytes[0] & 0x0f) * StreamLedger::numNotes + (bytes[1] & 0x7f))] : nullptr;

    // A release ends the key's passing note too, whoever else holds the key (a key struck
    // again while the player still plays it from before a settings change).
    const auto releasePassing = [&]
    {
        if (held == nullptr || isNoteOn || *held == 0)
            return false;
        if (--*held == 0)
            --hostHeldCount;
        stream.noteOff (sample, bytes[0] & 0x0f, bytes[1] & 0x7f);
        return true;
    };

    if (isAllNotesOffOrAllSoundOff (bytes, size))
        keys.endAll (sample, sink);
    else if (size <= 3 && keys.handle (bytes, size, sample, sink))
    {
        releasePassing();
        takeKeyChord (sample);
        return;
    }

    // While the keyboard is on, and until what it held is let go of after it was turned
    // off, the host's notes are counted; otherwise they pass untouched.
    const auto counting = keys.getSettings().mode != KeyMode::off || hostHeldCount > 0 || keys.isHoldingKeys();

    if (isNoteOn && counting)
    {
        if (*held == 0xff)
            return; // struck 255 times over: not once more, or its note-off would be owed twice
        if ((*held)++ == 0)
            ++hostHeldCount;
        stream.noteOn (sample, bytes[0] & 0x0f, bytes[1] & 0x7f, bytes[2]);
        return;
    }

    if (releasePassing())
        return;

    // A release of a note nobody here struck passes, unless a player sounds that note: then
    // it would cut the player's note.
    if (isNote && ! isNoteOn && counting && stream.ledger().countOf (bytes[0] & 0x0f, bytes[1] & 0x7f) > 0)
        return;

    stream.passHost (sample, bytes, size);
    copyToKeysChannel (sample, bytes, size);
}

void BlockEngine::copyToKeysChannel (int sample, const std::uint8_t* bytes, int size) noexcept
{
    // The pedal, pitch bend, pressure and the other controllers played with the keys reach
    // the channel their chords go out on too; the original stays for the keys that pass.
    const auto& settings = keys.getSettings();
    if (settings.mode == KeyMode::off || settings.outputChannel <= 0 || size < 2 || size > 3
        || isAllNotesOffOrAllSoundOff (bytes, size))
        return;

    const auto kind = bytes[0] & 0xf0;
    const auto channel = bytes[0] & 0x0f;
    const auto out = settings.outputChannel - 1;
    if ((kind != 0xa0 && kind != 0xb0 && kind != 0xd0 && kind != 0xe0) || channel == out
        || (settings.inputChannel > 0 && settings.inputChannel - 1 != channel))
        return;

    const std::uint8_t copy[] { (std::uint8_t) (kind | out), bytes[1], (std::uint8_t) (size > 2 ? bytes[2] : 0) };
    stream.message (sample, copy, size);
}

void BlockEngine::takeKeyChord (int sample) noexcept
{
    const auto serial = keys.getChordSerial();
    if (serial == keyChordSerial)
        return;
    keyChordSerial = serial;

    const auto played = keys.getLastChord();
    if (played.name[0] == 0)
        return;

    // The chord outputs play a key's chord from its sample, in this block, live or offline
    // alike; the worker makes it the current chord for the ports, the record and the editor.
    keyChordDue = { true, sample, played.root, played.pitchClasses, nameOf (played.name) };

    ProcessorWorker::Command command;
    command.type = ProcessorWorker::Command::Type::keyChord;
    command.chord = pickOf (played.root, played.pitchClasses, played.name);
    post (command);
}

void BlockEngine::playKeyChord() noexcept
{
    if (! std::exchange (keyChordDue.due, false))
        return;
    hostPlayer.playChordAt (keyChordDue.sample, keyChordDue.root, keyChordDue.pitchClasses, keyChordDue.name, stream);
}

void BlockEngine::startStep (const StepChange& change) noexcept
{
    ProcessorWorker::Command command;
    command.type = ProcessorWorker::Command::Type::timelineStep;
    command.step = change.index;

    if (change.index < 0 || change.step == nullptr || ! change.step->playable)
    {
        // The steps' notes end: a stop, a lost position, or a silent step. The current chord
        // and scale stay as they are.
        hostPlayer.silenceAt (change.sample, stream);
        outputsSilenced = true;
        post (command);
        return;
    }

    const auto& step = *change.step;
    int currentRoot = 0, currentClass = 1;
    currentScale (currentRoot, currentClass);
    const auto scaleMoves = step.scaleRoot != currentRoot || step.scaleClass != currentClass;
    if (scaleMoves)
    {
        if (markersEnabled.load (std::memory_order_relaxed))
        {
            if (step.scaleRoot >= 0 && step.scaleRoot < 12)
                stream.marker (change.sample, 0, step.scaleRoot);
            if (const auto key = ScaleModel::markerKeyForClassName (classNameAt (step.scaleClass)); key >= 0)
                stream.marker (change.sample, 1, key);
        }
        scale.overlay (step.scaleRoot, step.scaleClass, classNameAt);
        scaleOverlay.store (step.scaleRoot * 16 + step.scaleClass, std::memory_order_relaxed);

        // Held keys move to the step's scale where it starts.
        keysRoot = step.scaleRoot;
        keysClass = step.scaleClass;
        KeysToStream sink (stream);
        keys.setMusic (step.scaleRoot, step.scaleClass, change.sample, sink);
    }

    command.newRoot = step.scaleRoot;
    command.newClass = step.scaleClass;
    command.stepScaleMoved = scaleMoves;
    command.chord = pickOf (step.chord.root, step.chordMask(), step.chord.name);

    // After the steps' notes ended, the scale outputs come back with the next step too.
    hostPlayer.playAt (change.sample, step.music(), command.chord.name, scaleMoves || std::exchange (outputsSilenced, false),
                       stream);

    post (command);
}

void BlockEngine::endEverything (int sample, bool restartSteps) noexcept
{
    KeysToStream sink (stream);
    keys.endAll (sample, sink);
    hostPlayer.silenceAt (sample, stream);
    outputsSilenced = true;

    // The host's passing keys end too; their releases then pass as they come.
    for (size_t i = 0; i < hostHeld.size() && hostHeldCount > 0; ++i)
    {
        if (hostHeld[i] == 0)
            continue;
        hostHeld[i] = 0;
        --hostHeldCount;
        stream.noteOff (sample, (int) i / StreamLedger::numNotes, (int) i % StreamLedger::numNotes);
    }

    // Whatever else the ledger counts (the page's notes on the host port).
    stream.endAll (sample);

    if (! restartSteps)
        return;

    if (timeline.soundingStep() >= 0)
    {
        ProcessorWorker::Command command;
        command.type = ProcessorWorker::Command::Type::timelineStep;
        command.step = -1;
        post (command);
    }
    timeline.forgetSounding();
}

void BlockEngine::currentScale (int& root, int& classIndex) const noexcept
{
    if (const auto overlay = scaleOverlay.load (std::memory_order_relaxed); overlay >= 0)
    {
        root = overlay / 16;
        classIndex = overlay % 16;
        return;
    }
    root = params.scaleRoot != nullptr ? params.scaleRoot->getIndex() : 0;
    classIndex = params.scaleClass != nullptr ? params.scaleClass->getIndex() : 1;
}
