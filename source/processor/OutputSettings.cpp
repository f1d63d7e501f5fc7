#include "processor/PluginProcessor.h"

#include "common/UntrustedText.h"
#include "engine/NoteGeneration.h"

#include <map>

void VeltraneProcessor::parseMidiOutputsSettings()
{
    const juce::ScopedLock lock (engineLock);

    // Built aside and swapped in whole, so that the old storage is released here too.
    auto parsed = midiOutputsSettings.isNotEmpty() ? readOutputConfigs (UntrustedText::parseJson (midiOutputsSettings))
                                                   : juce::Array<MidiOutputConfig>();

    midiOutputConfigs.swapWith (parsed);

    int scaleRootNow = 0;
    {
        const juce::SpinLock::ScopedLockType scale (scaleLock);
        scaleRootNow = root;
    }

    const auto music = musicFor (scaleRootNow);

    // What a full pass would leave sounding on each key: outputs sharing a key take turns
    // and the last one has the last word.
    std::map<juce::String, std::vector<int>> wanted;
    for (const auto& output : midiOutputConfigs)
        wanted[output.key()] = desiredNotesFor (output, music);

    // Notes the new outputs would not play now would otherwise sound until some later pass
    // happens to touch their key, which may be never. A key that no output uses is
    // forgotten too, which keeps activeNotes as small as the configuration however many
    // outputs a page or project invents.
    for (auto entry = activeNotes.begin(); entry != activeNotes.end();)
    {
        const auto found = wanted.find (entry->first);
        if (found == wanted.end())
        {
            silenceKey (entry->first, entry->second);
            entry = activeNotes.erase (entry);
            continue;
        }

        std::set<int> unwanted;
        for (const auto note : entry->second)
            if (std::find (found->second.begin(), found->second.end(), note) == found->second.end())
                unwanted.insert (note);

        for (const auto note : unwanted)
            entry->second.erase (note);

        silenceKey (entry->first, unwanted);
        ++entry;
    }
}

void VeltraneProcessor::applyOutputSettings (const juce::String& settingsJson)
{
    const juce::ScopedLock lock (engineLock);
    midiOutputsSettings = settingsJson;
    parseMidiOutputsSettings();
    generateMidiForAllOutputs (true);
}
