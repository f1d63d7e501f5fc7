#include "processor/PluginProcessor.h"

#include "engine/ScaleModel.h"
#include "persistence/DiagLog.h"
#include "persistence/SharedScaleState.h"

#include <cmath>

// Worker thread: what blocks asked for, one command at a time in the order the blocks
// posted them. The picks and the chord change happen under engineLock, so a list the page
// replaces meanwhile is seen either whole before or whole after. Notifications are made
// with engineLock released.

void VeltraneProcessor::WorkerSide::runCommand (const ProcessorWorker::Command& command)
{
    using Type = ProcessorWorker::Command::Type;

    switch (command.type)
    {
        case Type::scaleChange: processor.runScaleChange (command); break;
        case Type::nextChord: processor.triggerNextChord (command.chord); break;
        case Type::randomAdjacent:
        case Type::randomPivot: processor.announceRandomScale (command.scale); break;
        case Type::sketchpadSlot: processor.announceSketchpadSlot (command.slot); break;
        case Type::keyChord: processor.takeKeyChord (command.chord); break;
        case Type::timelineStep: processor.takeTimelineStep (command); break;
    }
}

void VeltraneProcessor::WorkerSide::afterCommands()
{
    processor.retryHostOutput();
    processor.engine.writeTrace();
    publishTempo();
}

void VeltraneProcessor::WorkerSide::publishTempo()
{
    // The tempo the blocks read, with or without an editor; small drifts are not news.
    const auto bpm = processor.engine.getHostBpm();
    if (! std::isfinite (bpm) || std::abs (bpm - publishedBpm) <= 0.1)
        return;

    auto& shared = SharedScaleState::getInstance();
    if (shared.isAvailable())
        shared.publishTempo (bpm);
    publishedBpm = bpm;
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

    // The host's outputs played this scale in the block already.
    const juce::ScopedLock lock (engineLock);
    playDeviceOutputs (true);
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

void VeltraneProcessor::triggerNextChord (const ChordPick& pick)
{
    DiagLog::log ("[C] triggerNextChord() called");

    if (! pick.valid)
    {
        DiagLog::log ("[C] triggerNextChord: NO CHORDS AVAILABLE");
        return;
    }

    const auto name = pick.getName();
    DiagLog::log (("[C] triggerNextChord: chord=" + name + " root=" + juce::String (pick.root)
                   + " bitmask=0x" + ScaleModel::maskToHex (pick.pitchClasses))
                      .toStdString());
    DiagLog::log ("[C] triggerNextChord -> calling setCurrentChord with EMPTY voicing");
    takeChordFromBlock (pick);
}

void VeltraneProcessor::takeKeyChord (const ChordPick& pick)
{
    // Keys play chords in quick succession: one trace line each, and a pass only where there
    // are outputs on the machine's ports to play it (the host's stream played it already).
    const auto name = pick.getName();
    DiagLog::log (("[C] a key played chord=" + name + " root=" + juce::String (pick.root) + " bitmask=0x"
                   + ScaleModel::maskToHex (pick.pitchClasses))
                      .toStdString());
    {
        const juce::ScopedLock lock (engineLock);
        if (chord.set ({ name, pick.root, pick.pitchClasses, {} }) && deviceOutputs.hasOutputs())
            playDeviceOutputs (false);
    }
    announceChord (pick, name);
}

void VeltraneProcessor::takeChordFromBlock (const ChordPick& pick)
{
    const auto name = pick.getName();
    {
        const juce::ScopedLock lock (engineLock);
        storeChord (name, pick.root, pick.pitchClasses, {}, true);
    }
    announceChord (pick, name);
}

void VeltraneProcessor::announceChord (const ChordPick& pick, const juce::String& name)
{
    auto& shared = SharedScaleState::getInstance();
    if (shared.isAvailable())
        shared.publishChord (pick.root, pick.pitchClasses, name);

    const juce::ScopedLock lock (notificationLock);
    if (auto notify = onHostChordChanged)
        notify (name);
}

void VeltraneProcessor::announceRandomScale (const ScalePick& pick)
{
    if (! pick.valid)
        return;

    const juce::ScopedLock lock (notificationLock);
    if (auto notify = onHostScaleChanged)
        notify (pick.getId());
}

void VeltraneProcessor::takeTimelineStep (const ProcessorWorker::Command& command)
{
    TimelineStepNotice notice;
    notice.step = command.step;
    auto& shared = SharedScaleState::getInstance();

    if (command.step < 0 || ! command.chord.valid)
    {
        DiagLog::log (command.step < 0 ? std::string ("[T] the steps' notes ended: the transport stopped, gave no position, or the steps stopped following it")
                                       : "[T] step " + std::to_string (command.step + 1) + " is silent: its chord is not one its scale lists");
        const juce::ScopedLock lock (engineLock);
        deviceOutputs.silence();
    }
    else
    {
        const auto name = command.chord.getName();
        const auto scaleId = ScaleModel::makeScaleId (command.newRoot, command.newClass);
        DiagLog::log (("[T] step " + juce::String (command.step + 1) + ": chord=" + name + " root="
                       + juce::String (command.chord.root) + " bitmask=0x" + ScaleModel::maskToHex (command.chord.pitchClasses)
                       + " scale=" + scaleId + (command.stepScaleMoved ? " (its scale is current now)" : ""))
                          .toStdString());

        // Root position from middle C's octave, as the step played: every chord the page
        // lists stacks within an octave above its root.
        std::vector<int> voicing;
        for (int interval = 0; interval < 12; ++interval)
            if ((command.chord.pitchClasses >> ((command.chord.root + interval) % 12)) & 1)
                voicing.push_back (60 + command.chord.root + interval);
        {
            // The block played the step on the host's stream and holds its chord: the host
            // player is not told again, or a late copy could overwrite a later step.
            const juce::ScopedLock lock (engineLock);
            chord.set ({ name, command.chord.root, command.chord.pitchClasses, voicing });
            playDeviceOutputs (command.stepScaleMoved);
        }

        if (shared.isAvailable())
        {
            if (command.stepScaleMoved)
                shared.publishScale (command.newRoot, command.newClass);
            shared.publishChord (command.chord.root, command.chord.pitchClasses, name);
        }
        notice.scaleId = scaleId;
        notice.chordName = name;
    }

    const juce::ScopedLock lock (notificationLock);
    if (auto notify = onTimelineStep)
        notify (notice);
}
