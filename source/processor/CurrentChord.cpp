#include "processor/PluginProcessor.h"

#include "engine/ScaleModel.h"
#include "persistence/DiagLog.h"

void VeltraneProcessor::setCurrentChord (const juce::String& name, int chordRootIn, unsigned short pitchClasses,
                                         const std::vector<int>& voicingIn)
{
    const juce::ScopedLock lock (engineLock);
    storeChord (name, chordRootIn, pitchClasses, voicingIn, false);
}

void VeltraneProcessor::storeChord (const juce::String& name, int chordRootIn, unsigned short pitchClasses,
                                    const std::vector<int>& voicingIn, bool hostPlayed)
{
    auto line = "[A] setCurrentChord: name=" + name + " root=" + juce::String (chordRootIn)
                + " bitmask=0x" + ScaleModel::maskToHex (pitchClasses)
                + " voicing.size()=" + juce::String ((int) voicingIn.size());
    if (! voicingIn.empty())
        line << " voicing=" << ScaleModel::noteListText (voicingIn);
    DiagLog::log (line.toStdString());

    if ((int) voicingIn.size() > NoteEngineLimits::maxVoicing)
        DiagLog::log ("[A] setCurrentChord: a voicing of " + std::to_string (voicingIn.size()) + " notes is more than the "
                      + std::to_string (NoteEngineLimits::maxVoicing) + " the outputs play; they play the chord's pitch classes");

    // Only a new name plays the chord; a new voicing under the same name waits for the next
    // pass. A chord the block played is the host's stream's already: handing it back from
    // here would change that stream at whatever block the worker reached.
    if (chord.set ({ name, chordRootIn, pitchClasses, voicingIn }))
    {
        DiagLog::log ("[A] setCurrentChord: name changed, calling generateMidiForAllOutputs(false)");
        if (! hostPlayed)
            handChordToHost (true);
        playDeviceOutputs (false);
    }
    else
    {
        DiagLog::log ("[A] setCurrentChord: name unchanged, SKIPPING generateMidiForAllOutputs()");
        if (! hostPlayed)
            handChordToHost (false);
    }
}
