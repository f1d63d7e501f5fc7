#include "processor/PluginProcessor.h"

#include "engine/ScaleModel.h"
#include "persistence/DiagLog.h"
#include "persistence/SharedScaleState.h"

// Worker thread: what blocks asked for, one command at a time in the order the blocks
// posted them. The picks and the chord change happen under engineLock, so a list the page
// replaces meanwhile is seen either whole before or whole after. Notifications are made
// with engineLock released.

void VeltraneProcessor::runWorkerCommand (const ProcessorWorker::Command& command)
{
    using Type = ProcessorWorker::Command::Type;

    switch (command.type)
    {
        case Type::scaleChange: runScaleChange (command); break;
        case Type::nextChord: triggerNextChord(); break;
        case Type::randomAdjacent: triggerRandomScale (availableScales); break;
        case Type::randomPivot: triggerRandomScale (availablePivotModulations); break;
        case Type::sketchpadSlot: announceSketchpadSlot (command.slot); break;
    }
}

void VeltraneProcessor::runScaleChange (const ProcessorWorker::Command& command)
{
    auto& shared = SharedScaleState::getInstance();
    if (shared.isAvailable())
        shared.publishScale (command.newRoot, command.newClass);

    if (! command.parametersMoved)
        return;

    DiagLog::log ("[E] processBlock SCALE CHANGE: oldRoot=" + std::to_string (command.oldRoot)
                  + " newRoot=" + std::to_string (command.newRoot) + " oldClass=" + std::to_string (command.oldClass)
                  + " newClass=" + std::to_string (command.newClass) + " -> calling generateMidiForAllOutputs()");
    generateMidiForAllOutputs (true);
}

void VeltraneProcessor::announceSketchpadSlot (int slot)
{
    juce::String nodeId;
    {
        const juce::ScopedLock lock (engineLock);
        if (slot < 1 || slot > sketchpadNodes.size())
            return;
        nodeId = sketchpadNodes.getReference (slot - 1).id;
    }

    const juce::ScopedLock lock (notificationLock);
    if (auto notify = onHostSketchpadNodeSelected)
        notify (slot, nodeId);
}

void VeltraneProcessor::triggerNextChord()
{
    DiagLog::log ("[C] triggerNextChord() called");

    ChordOption chord;
    {
        const juce::ScopedLock lock (engineLock);

        const auto numChords = availableChords.size();
        if (numChords == 0)
        {
            DiagLog::log ("[C] triggerNextChord: NO CHORDS AVAILABLE");
            return;
        }

        // The counter survives new lists: it keeps cycling from where it stood.
        chord = availableChords.getReference (nextChordCounter % numChords);
        ++nextChordCounter;

        DiagLog::log (("[C] triggerNextChord: chord=" + chord.name + " root=" + juce::String (chord.root)
                       + " bitmask=0x" + ScaleModel::maskToHex (chord.pitchClasses))
                          .toStdString());
        DiagLog::log ("[C] triggerNextChord -> calling setCurrentChord with EMPTY voicing");

        setCurrentChord (chord.name, chord.root, chord.pitchClasses, {});
    }

    auto& shared = SharedScaleState::getInstance();
    if (shared.isAvailable())
        shared.publishChord (chord.root, chord.pitchClasses, chord.name);

    const juce::ScopedLock lock (notificationLock);
    if (auto notify = onHostChordChanged)
        notify (chord.name);
}

void VeltraneProcessor::triggerRandomScale (const juce::StringArray& candidates)
{
    juce::String scaleId;
    {
        const juce::ScopedLock lock (engineLock);

        const auto numScales = candidates.size();
        if (numScales == 0)
            return;

        scaleId = candidates[random.nextInt (numScales)];
    }

    handleScaleChange (scaleId);

    const juce::ScopedLock lock (notificationLock);
    if (auto notify = onHostScaleChanged)
        notify (scaleId);
}
