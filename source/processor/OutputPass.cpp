#include "processor/PluginProcessor.h"

#include "engine/NoteGeneration.h"
#include "engine/ScaleModel.h"
#include "persistence/DiagLog.h"

#include <atomic>

// The output pass: the engine computes what each output wants and how its key moves;
// this side holds the locks, sends through the open ports and writes the trace.

namespace
{
void log (const juce::String& line)
{
    DiagLog::log (line.toStdString());
}
} // namespace

void VeltraneProcessor::generateMidiForAllOutputs (bool includeScaleOutputs)
{
    // Numbers the trace lines of every pass in the process, across instances.
    static std::atomic<int> callCount { 0 };

    const juce::ScopedLock lock (engineLock);

    const auto call = ++callCount;

    juce::String scaleNameNow;
    int scaleRootNow = 0;
    {
        const juce::SpinLock::ScopedLockType scale (scaleLock);
        scaleNameNow = scaleName;
        scaleRootNow = root;
    }

    log ("[B] generateMidiForAllOutputs() ENTER call #" + juce::String (call) + " SCALE=" + scaleNameNow
         + " root=" + juce::String (scaleRootNow) + " | CHORD=" + chordName + " chordRoot=" + juce::String (chordRoot)
         + " voicing.size()=" + juce::String ((int) voicing.size())
         + " bitmask=0x" + ScaleModel::maskToHex (chordPitchClasses));

    if (midiOutputConfigs.isEmpty())
    {
        log ("[B] generateMidiForAllOutputs: NO CONFIGS - returning");
        return;
    }

    const auto music = musicFor (scaleRootNow);

    for (const auto& output : midiOutputConfigs)
    {
        if (! includeScaleOutputs && OutputTypes::followsScale (output.type))
            continue;

        const auto desired = desiredNotesFor (output, music);

        auto configLine = "[B] config type=" + output.type + " desiredNotes=" + ScaleModel::noteListText (desired);
        if (output.type == OutputTypes::chordVoicing)
            configLine << (voicing.empty() ? " (FALLBACK from pitch classes)" : " (from VOICING)");
        log (configLine);

        auto& active = activeNotes[output.key()];
        const auto delta = computeNoteDelta (active, desired);

        log ("[B2] DELTA ANALYSIS call#" + juce::String (call) + ": active=" + ScaleModel::noteListText (active)
             + " desired=" + ScaleModel::noteListText (desired) + " OFF=" + ScaleModel::noteListText (delta.offList)
             + " ON=" + ScaleModel::noteListText (delta.onList));

        const auto channel = wireChannel (output);

        for (const auto note : delta.offList)
        {
            sendToOpenPort (output.outputPortId, juce::MidiMessage (0x80 | channel, note & 0x7f, 0x00));
            log ("[SEND source=headless] OFF note=" + juce::String (note));
        }

        for (const auto note : delta.onList)
        {
            sendToOpenPort (output.outputPortId, juce::MidiMessage (0x90 | channel, note & 0x7f, 0x7f));
            log ("[SEND source=headless] ON note=" + juce::String (note));
        }

        active = std::set<int> (desired.begin(), desired.end());

        log ("[B2] FINAL activeNotes=" + ScaleModel::noteListText (active));
    }

    log ("[B] generateMidiForAllOutputs() EXIT");
}

MusicNow VeltraneProcessor::musicFor (int scaleRoot) const
{
    return { scaleRoot, scaleClassParam != nullptr ? scaleClassParam->getIndex() : 1, chordRoot, chordPitchClasses, voicing };
}

void VeltraneProcessor::silenceKey (const juce::String& key, std::set<int>& notes)
{
    const auto [portId, channel] = splitOutputKey (key);
    for (const auto note : notes)
    {
        sendToOpenPort (portId, juce::MidiMessage (0x80 | channel, note & 0x7f, 0x00));
        log ("[SEND source=headless] OFF note=" + juce::String (note));
    }
    notes.clear();
}

void VeltraneProcessor::allNotesOff()
{
    const juce::ScopedLock lock (engineLock);
    log ("[P] allNotesOff: silencing " + juce::String ((int) activeNotes.size()) + " output keys");

    std::set<std::pair<juce::String, int>> channelsInUse;
    for (auto& [key, notes] : activeNotes)
    {
        silenceKey (key, notes);
        const auto split = splitOutputKey (key);
        channelsInUse.insert ({ split.portId, split.wireChannel });
    }

    // Catches what the sets cannot know of.
    for (const auto& [portId, channel] : channelsInUse)
        sendToOpenPort (portId, juce::MidiMessage::allNotesOff (channel + 1));

    endPageNotes();
}
