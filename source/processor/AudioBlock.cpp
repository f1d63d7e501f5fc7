#include "processor/PluginProcessor.h"

#include "engine/ScaleModel.h"
#include "processor/BlockTap.h"

#include <cstring>

// Audio thread only. Everything in this file allocates nothing, makes no system call and
// takes only the scale's and the markers' locks, which every thread holds for a few
// instructions. What the host's stream carries is decided here; effects that log, publish,
// send to a port or notify are posted to the worker, in the order the block found them.

namespace
{
const juce::String noClassName;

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
} // namespace

/** An entry of the static class-name list: comparing costs no reference count, and
    assigning it never frees a string because the list keeps every name alive. */
const juce::String& VeltraneProcessor::classNameAt (int classIndex) noexcept
{
    const auto& classNames = getScaleClassOptions();
    return juce::isPositiveAndBelow (classIndex, classNames.size()) ? classNames.getReference (classIndex) : noClassName;
}

void VeltraneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    // No denormal guard: the block leaves the audio untouched and does no floating-point
    // work that a denormal could slow down.
    // The keys go first: only the host's own events are keys, not what the block adds.
    playKeys (buffer.getNumSamples(), midiMessages, readTransport (buffer.getNumSamples()));

    // Most blocks: nothing was handed over, nothing is left, no parameter moved.
    if (blockWake.take() || ! blockIsIdle())
    {
        handOverHostMidi (buffer.getNumSamples(), midiMessages);
        followScaleParameters();
        postTriggerEdges();
        followSketchpadSlot();

        blockWorkLeft = buffer.getNumSamples() <= 0 || hostMidiOut.hasWaitingMarkers() || hostPlayer.hasWork()
                        || hostMidiOut.sendQueue().hasReady();
        blockSeenChoices = { scaleRootParam != nullptr ? scaleRootParam->getIndex() : 0,
                             scaleClassParam != nullptr ? scaleClassParam->getIndex() : 1,
                             sketchpadNodeIndex.load (std::memory_order_relaxed) };
    }

    // After what the block hands over at its start: a step that starts there follows it.
    if (hostTimeline.mayAct())
    {
        followTimeline (buffer.getNumSamples(), midiMessages);
        blockWorkLeft = blockWorkLeft || hostPlayer.hasWork() || hostMidiOut.hasWaitingMarkers();
    }

    if (blockTap != nullptr)
        blockTap->record (buffer.getNumSamples(), midiMessages);
}

bool VeltraneProcessor::blockIsIdle() const noexcept
{
    const auto on = [] (const juce::AudioParameterBool* trigger) noexcept
    { return trigger != nullptr && trigger->get(); };

    return ! blockWorkLeft
           && (scaleRootParam != nullptr ? scaleRootParam->getIndex() : 0) == blockSeenChoices[0]
           && (scaleClassParam != nullptr ? scaleClassParam->getIndex() : 1) == blockSeenChoices[1]
           && (sketchpadNodeParam == nullptr || sketchpadNodeParam->getIndex() == blockSeenChoices[2])
           && on (nextChordParam) == nextChordWasOn && on (rndAdjacentParam) == rndAdjacentWasOn
           && on (rndPivotParam) == rndPivotWasOn;
}

void VeltraneProcessor::processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer& midiMessages)
{
    hostKeys.endAllInto (midiMessages);
}

bool VeltraneProcessor::readTransport (int numSamples) noexcept
{
    auto* hostPlayHead = getPlayHead();
    const auto position = hostPlayHead != nullptr ? hostPlayHead->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>();
    const auto sampleRate = getSampleRate();
    const auto quartersIn = [&] (double samples, double bpm) noexcept
    { return sampleRate > 0.0 ? samples * bpm / 60.0 / sampleRate : 0.0; };

    if (! position)
    {
        // An LV2 host tells the position when it jumps, not in every block: in between, the
        // play head moves on at the tempo it had.
        if (blockTransport.playing && blockTransport.hasPosition && numSamples > 0)
        {
            blockTransport.ppq = nextBlockPpq;
            nextBlockPpq += quartersIn (numSamples, blockTransport.bpm);
        }
        return false;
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
    blockTransport.playing = playing;
    blockTransport.hasPosition = bpm.hasValue() && ppq.hasValue();
    blockTransport.ppq = ppq.orFallback (0.0);
    blockTransport.bpm = bpm.orFallback (120.0);
    nextBlockPpq = blockTransport.ppq + quartersIn (juce::jmax (0, numSamples), blockTransport.bpm);

    return std::exchange (transportWasPlaying, playing) && ! playing;
}

void VeltraneProcessor::playKeys (int numSamples, juce::MidiBuffer& midi, bool transportStopped) noexcept
{
    // A block without samples (a host's flush call) may have its output discarded: its
    // events pass as they are, and what the keys owe waits for a block with samples.
    if (numSamples <= 0)
        return;

    int root = 0, classIndex = 1;
    currentBlockScale (root, classIndex);
    hostKeys.followScale (root, classIndex);
    hostKeys.process (midi, transportStopped);

    // The chord a key played becomes the current chord; the keys' own notes carry it on
    // the host's stream, so the host player is not asked to play it again.
    if (const auto* played = hostKeys.takeChordPlayed())
    {
        ProcessorWorker::Command command;
        command.type = ProcessorWorker::Command::Type::keyChord;
        command.chord.valid = true;
        command.chord.root = played->root;
        command.chord.pitchClasses = played->pitchClasses;
        std::memcpy (command.chord.name.data(), played->name.data(),
                     juce::jmin (command.chord.name.size(), played->name.size()));
        command.chord.name.back() = 0;
        worker.post (command);
    }
}

void VeltraneProcessor::handOverHostMidi (int numSamples, juce::MidiBuffer& hostMidi) noexcept
{
    // A block without samples (a host's flush call) may have its output discarded.
    if (numSamples <= 0)
        return;

    // Measured before anything is added: a buffer with no storage at all grows once, here.
    auto room = roomWithoutAllocating (hostMidi);

    // The markers first: what the outputs play for a new scale follows them.
    hostMidiOut.handOverMarkers (numSamples, hostMidi, room);
    hostPlayer.playInto (hostMidi, room);
    hostMidiOut.sendQueue().drainInto (hostMidi, room);
}

void VeltraneProcessor::followScaleParameters() noexcept
{
    const auto readParameters = [this] (int& rootIndex, int& classIndex) noexcept
    {
        rootIndex = scaleRootParam != nullptr ? scaleRootParam->getIndex() : 0;
        classIndex = scaleClassParam != nullptr ? scaleClassParam->getIndex() : 1;
    };

    int r = 0, c = 1;
    if (! scale.follow (readParameters, classNameAt, ScaleModel::numClasses, r, c))
        return;

    // The parameters' scale is current again, whatever a step of the timeline made current.
    const auto overlaid = scaleOverlay.exchange (-1, std::memory_order_relaxed) >= 0;

    hostMidiOut.queueMarkers (r, ScaleModel::markerKeyForClassName (classNameAt (c)));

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

    // The host's outputs play the new scale in the block that hands the markers over.
    hostPlayer.followScale (r, c, command.parametersMoved || overlaid);

    worker.post (command);
}

void VeltraneProcessor::postTriggerEdges() noexcept
{
    // The next chord is picked here, so that the host's stream plays it in the next block;
    // the worker takes the same pick to the ports.
    if (risingEdge (nextChordParam, nextChordWasOn))
    {
        if (const auto* choices = chordChoicesForBlock.takeLatest())
            blockChordChoices = choices;

        ProcessorWorker::Command command;
        command.type = ProcessorWorker::Command::Type::nextChord;
        if (blockChordChoices != nullptr && blockChordChoices->count > 0)
        {
            // The count survives new lists: it keeps cycling from where it stood.
            const auto counter = nextChordCounter.load (std::memory_order_relaxed);
            command.chord = blockChordChoices->chords[(size_t) (counter % blockChordChoices->count)];
            nextChordCounter.store (counter + 1, std::memory_order_relaxed);
            hostPlayer.playChord (command.chord.root, command.chord.pitchClasses, command.chord.name);
        }
        worker.post (command);
    }

    // A random scale is picked here too: its markers go to the host in the next block, and
    // the worker tells the editor.
    for (size_t list = 0; list < 2; ++list)
    {
        auto* trigger = list == 0 ? rndAdjacentParam : rndPivotParam;
        if (! risingEdge (trigger, list == 0 ? rndAdjacentWasOn : rndPivotWasOn))
            continue;

        if (const auto* choices = scaleChoicesForBlock[list].takeLatest())
            blockScaleChoices[list] = choices;

        if (blockScaleChoices[list] == nullptr || blockScaleChoices[list]->count == 0)
            continue;
        const auto& choices = *blockScaleChoices[list];

        ProcessorWorker::Command command;
        command.type = list == 0 ? ProcessorWorker::Command::Type::randomAdjacent : ProcessorWorker::Command::Type::randomPivot;
        command.scale = choices.scales[(size_t) blockRandom.nextInt (choices.count)];
        hostMidiOut.queueMarkers (command.scale.root, command.scale.markerKey);
        worker.post (command);
    }
}

void VeltraneProcessor::followSketchpadSlot() noexcept
{
    // The page's flag is taken and cleared in one exchange, so a selection the page makes
    // meanwhile is never lost between the read and the clear.
    const auto selectionFromPage = sketchpadSelectionFromPage.load (std::memory_order_relaxed)
                                   && sketchpadSelectionFromPage.exchange (false);

    if (sketchpadNodeParam == nullptr || selectionFromPage)
        return;

    const auto slot = sketchpadNodeParam->getIndex();
    if (slot == sketchpadNodeIndex.load())
        return;

    sketchpadNodeIndex.store (slot);

    ProcessorWorker::Command command;
    command.type = ProcessorWorker::Command::Type::sketchpadSlot;
    command.slot = slot;
    worker.post (command);
}
