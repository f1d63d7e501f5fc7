#include "processor/PluginProcessor.h"

#include "persistence/DiagLog.h"
#include "processor/PassTrace.h"

// The output passes. The outputs on the machine's ports play here, under engineLock, on
// the caller's thread; the outputs on the host's stream are asked to play and do so in the
// next block (HostPlayer).

namespace
{
void log (const juce::String& line)
{
    DiagLog::log (line.toStdString());
}
} // namespace

void VeltraneProcessor::generateMidiForAllOutputs (bool includeScaleOutputs)
{
    const juce::ScopedLock lock (engineLock);

    if (includeScaleOutputs)
        engine.outputs().requestFullPass();
    else
        handChordToHost (true);

    playDeviceOutputs (includeScaleOutputs);
}

void VeltraneProcessor::playDeviceOutputs (bool includeScaleOutputs)
{
    const auto scaleNow = scale.read();
    const auto music = musicFor (scaleNow.root);

    // The host's outputs trace their own pass when the block makes it.
    if (! deviceOutputs.hasOutputs() && ! midiOutputConfigs.isEmpty())
        return;

    const auto call = PassTrace::nextCallNumber();
    const auto& current = chord.get();
    log (PassTrace::enterLine (call, scaleNow.name, scaleNow.root, current.name, current.root, (int) current.voicing.size(),
                               current.pitchClasses));

    if (! deviceOutputs.hasOutputs())
    {
        log (PassTrace::noOutputsLine);
        return;
    }

    deviceOutputs.play (music, includeScaleOutputs, call);
    log (PassTrace::exitLine);
}

Music VeltraneProcessor::musicFor (int scaleRoot) const noexcept
{
    // A scale a step of the timeline made current carries its own class.
    if (const auto overlay = engine.getScaleOverlay(); overlay >= 0)
        return chord.music (scaleRoot, overlay % 16);
    return chord.music (scaleRoot, hostParams.scaleClass != nullptr ? hostParams.scaleClass->getIndex() : 1);
}

void VeltraneProcessor::handChordToHost (bool play)
{
    const auto music = musicFor (scale.readRoot());
    engine.outputs().requestChord (music, chord.get().name, play);
}

void VeltraneProcessor::allNotesOff()
{
    const juce::ScopedLock lock (engineLock);
    juce::StringArray keys;
    for (const auto& output : midiOutputConfigs)
        keys.addIfNotAlreadyThere (output.key());
    log ("[P] allNotesOff: silencing " + juce::String (keys.size()) + " output keys");

    deviceOutputs.panic();
    engine.requestPanic();
    endPageNotes();
}
