#include "../processor/PluginProcessor.h"
#include "common/UntrustedText.h"

#include <iterator>

namespace
{
// The page may send a type as its integer code instead of its name.
juce::String typeFromCode (int code)
{
    static const char* const namesByCode[] = {
        "current_scale_pitch_classes", "current_scale_root",             "current_scale_class",
        "current_chord_root",          "current_chord_original_voicing", "ableton_scale_awareness",
    };

    if (code >= 0 && code < (int) std::size (namesByCode))
        return namesByCode[code];

    return "unknown";
}

juce::String readType (const juce::var& value)
{
    // Only a value that fits 32 bits counts as a code; a larger integer keeps its digits.
    if (value.isInt())
        return typeFromCode ((int) value);

    return value.toString();
}
} // namespace

void VeltraneProcessor::parseMidiOutputsSettings()
{
    const juce::ScopedLock lock (engineLock);

    // Built aside and swapped in whole, so that the old storage is released here too.
    juce::Array<MidiOutputConfig> parsed;

    if (midiOutputsSettings.isNotEmpty())
    {
        const auto json = UntrustedText::parseJson (midiOutputsSettings);

        if (const auto* elements = json.getArray())
        {
            for (const auto& element : *elements)
            {
                if (! UntrustedText::isJsonObject (element))
                    continue;

                MidiOutputConfig output;
                output.type = readType (element.getProperty ("type", {}));
                output.outputPortId = element.getProperty ("outputPortId", {}).toString();
                output.channel = UntrustedText::toInt (element.getProperty ("channel", 0));
                output.octave = UntrustedText::toInt (element.getProperty ("octave", 0));

                if (output.type.isNotEmpty() && output.outputPortId.isNotEmpty())
                    parsed.add (output);
            }
        }
    }

    midiOutputConfigs.swapWith (parsed);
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
