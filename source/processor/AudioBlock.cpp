#include "processor/PluginProcessor.h"

#include "engine/ScaleModel.h"
#include "processor/BlockTap.h"

// Audio thread only. Everything in this file allocates nothing, makes no system call and
// takes only scaleLock and pendingHostMidiLock, which every thread holds for a few
// instructions. Effects that log, publish, send or notify are posted to the worker, in the
// order the block found them.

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

/** An entry of the static class-name list: comparing costs no reference count, and
    assigning it never frees a string because the list keeps every name alive. */
const juce::String& classNameAt (int classIndex) noexcept
{
    const auto& classNames = VeltraneProcessor::getScaleClassOptions();
    return juce::isPositiveAndBelow (classIndex, classNames.size()) ? classNames.getReference (classIndex) : noClassName;
}
} // namespace

void VeltraneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    readTempo();
    handOverHostMidi (buffer.getNumSamples(), midiMessages);
    followScaleParameters();
    postTriggerEdges();
    followSketchpadSlot();

    if (blockTap != nullptr)
        blockTap->record (buffer.getNumSamples(), midiMessages);
}

void VeltraneProcessor::readTempo() noexcept
{
    if (auto* hostPlayHead = getPlayHead())
        if (const auto position = hostPlayHead->getPosition())
            if (const auto bpm = position->getBpm())
                hostBpm.store (*bpm, std::memory_order_relaxed); // a value, not a signal
}

void VeltraneProcessor::followScaleParameters() noexcept
{
    const auto readParameters = [this] (int& rootIndex, int& classIndex)
    {
        rootIndex = scaleRootParam != nullptr ? scaleRootParam->getIndex() : 0;
        classIndex = scaleClassParam != nullptr ? scaleClassParam->getIndex() : 1;
    };

    int r = 0, c = 1;
    readParameters (r, c);

    // Unchanged since the last comparison and nobody else wrote the scale: no lock.
    const auto generation = scaleGeneration.load (std::memory_order_acquire);
    if (generation == audioScaleGeneration && r == audioKnownRoot && c == audioKnownClassIndex)
        return;

    bool changed = false;
    {
        const juce::SpinLock::ScopedLockType scale (scaleLock);

        // A restore moves the scale and the parameters together under this lock.
        readParameters (r, c);
        const auto& n = classNameAt (c);

        if (r != root || n != scaleName)
        {
            root = r;
            scaleName = n;
            changed = true;
        }
        audioScaleGeneration = scaleGeneration.load (std::memory_order_relaxed);
        audioKnownRoot = r;
        audioKnownClassIndex = juce::isPositiveAndBelow (c, ScaleModel::numClasses) ? c : -1;
    }

    if (! changed)
        return;

    {
        const juce::ScopedLock lock (pendingHostMidiLock);
        queueHostNoteOn (1, r);
        if (const auto key = ScaleModel::markerKeyForClassName (classNameAt (c)); key >= 0)
            queueHostNoteOn (2, key);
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

    worker.post (command);
}

void VeltraneProcessor::postTriggerEdges() noexcept
{
    const auto postIfRisen = [this] (const juce::AudioParameterBool* trigger, bool& wasOn,
                                     ProcessorWorker::Command::Type type)
    {
        if (risingEdge (trigger, wasOn))
        {
            ProcessorWorker::Command command;
            command.type = type;
            worker.post (command);
        }
    };

    postIfRisen (nextChordParam, nextChordWasOn, ProcessorWorker::Command::Type::nextChord);
    postIfRisen (rndAdjacentParam, rndAdjacentWasOn, ProcessorWorker::Command::Type::randomAdjacent);
    postIfRisen (rndPivotParam, rndPivotWasOn, ProcessorWorker::Command::Type::randomPivot);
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
