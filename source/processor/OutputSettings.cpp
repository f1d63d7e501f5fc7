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
    // ever; keys still in use are left to the next pass's delta.
    std::set<juce::String> configuredKeys;
    for (const auto& output : midiOutputConfigs)
        configuredKeys.insert (output.key());

    for (auto& [key, notes] : activeNotes)
        if (configuredKeys.count (key) == 0 && ! notes.empty())
            silenceKey (key, notes);

    forgetUnsentActiveNotes();
}

void VeltraneProcessor::forgetUnsentActiveNotes()
{
    // Entries of outputs that are no longer configured are dropped when nothing they hold
    // can be sounding: the set is empty, or its port was never opened, so none of its notes
    // went out. What may still sound on an open port is kept. This keeps activeNotes as
    // small as the configuration, however many outputs a page or project invents.
    std::set<juce::String> configuredKeys;
    for (const auto& output : midiOutputConfigs)
        configuredKeys.insert (output.key());

    const juce::ScopedLock ports (midiOutputLock);

    for (auto entry = activeNotes.begin(); entry != activeNotes.end();)
    {
        const auto& key = entry->first;
        const auto portId = key.substring (0, key.lastIndexOfChar (':'));
        const auto mayBeSounding = ! entry->second.empty() && openMidiOutputs.count (portId) != 0;

        if (configuredKeys.count (key) == 0 && ! mayBeSounding)
            entry = activeNotes.erase (entry);
        else
            ++entry;
    }
}

void VeltraneProcessor::applyOutputSettings (const juce::String& settingsJson)
{
    const juce::ScopedLock lock (engineLock);
    midiOutputsSettings = settingsJson;
    parseMidiOutputsSettings();
}
