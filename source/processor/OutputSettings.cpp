#include "processor/PluginProcessor.h"

#include "common/UntrustedText.h"

void VeltraneProcessor::parseMidiOutputsSettings()
{
    const juce::ScopedLock lock (engineLock);

    // Built aside and swapped in whole, so that the old storage is released here too.
    auto parsed = midiOutputsSettings.isNotEmpty() ? readOutputConfigs (UntrustedText::parseJson (midiOutputsSettings))
                                                   : juce::Array<MidiOutputConfig>();

    midiOutputConfigs.swapWith (parsed);

    // A key that no output uses any more would otherwise keep its notes sounding for
    // ever: its notes are switched off and the key is forgotten, which also keeps
    // activeNotes as small as the configuration however many outputs a page or project
    // invents. Keys still in use are left to the next pass's delta.
    std::set<juce::String> configuredKeys;
    for (const auto& output : midiOutputConfigs)
        configuredKeys.insert (output.key());

    for (auto entry = activeNotes.begin(); entry != activeNotes.end();)
    {
        if (configuredKeys.count (entry->first) != 0)
        {
            ++entry;
            continue;
        }

        silenceKey (entry->first, entry->second);
        entry = activeNotes.erase (entry);
    }
}

void VeltraneProcessor::applyOutputSettings (const juce::String& settingsJson)
{
    const juce::ScopedLock lock (engineLock);
    midiOutputsSettings = settingsJson;
    parseMidiOutputsSettings();
}
