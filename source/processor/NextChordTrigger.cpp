#include "PluginProcessor.h"

#include "../persistence/DiagLog.h"
#include "../persistence/SharedScaleState.h"
#include "ScaleModel.h"

// The host's trigger actions. They run on the worker thread, in the order the blocks saw
// the triggers; the pick and the chord change happen under engineLock, so a list the page
// replaces meanwhile is seen either whole before or whole after.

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
                       + " bitmask=0x" + ScaleModel::maskToHex (chord.pitchClasses)).toStdString());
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
