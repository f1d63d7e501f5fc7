#include "processor/PluginProcessor.h"

#include "engine/ScaleModel.h"
#include "persistence/DiagLog.h"

void VeltraneProcessor::setCurrentChord (const juce::String& name, int chordRootIn, unsigned short pitchClasses,
                                         const std::vector<int>& voicingIn)
{
    const juce::ScopedLock lock (engineLock);

    auto line = "[A] setCurrentChord: name=" + name + " root=" + juce::String (chordRootIn)
                + " bitmask=0x" + ScaleModel::maskToHex (pitchClasses)
                + " voicing.size()=" + juce::String ((int) voicingIn.size());
    if (! voicingIn.empty())
        line << " voicing=" << ScaleModel::noteListText (voicingIn);
    DiagLog::log (line.toStdString());

    chordName = name;
    chordRoot = chordRootIn;
    chordPitchClasses = pitchClasses;
    voicing = voicingIn;

    // Only a new name plays the chord; a new voicing under the same name waits for the next pass.
    if (name != lastChordName)
    {
        DiagLog::log ("[A] setCurrentChord: name changed, calling generateMidiForAllOutputs(false)");
        lastChordName = name;
        generateMidiForAllOutputs (false);
    }
    else
    {
        DiagLog::log ("[A] setCurrentChord: name unchanged, SKIPPING generateMidiForAllOutputs()");
    }
}
