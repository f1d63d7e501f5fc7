#include "processor/PluginProcessor.h"

#include "common/UntrustedText.h"
#include "persistence/DiagLog.h"

void VeltraneProcessor::parseMidiOutputsSettings()
{
    takeOutputSettings (false);
}

void VeltraneProcessor::takeOutputSettings (bool restoring)
{
    const juce::ScopedLock lock (engineLock);

    const auto& settings = pageLists.outputsSettings;
    auto parsed = settings.isNotEmpty() ? readOutputConfigs (UntrustedText::parseJson (settings)) : juce::Array<MidiOutputConfig>();

    juce::Array<MidiOutputConfig> onDevices, onHost;
    for (const auto& output : parsed)
        (output.outputPortId == HostMidiPort::identifier ? onHost : onDevices).add (output);

    juce::String refusal;
    NoteEngineConfig hostConfig;
    const auto music = musicFor (scale.readRoot());

    // Both players take their outputs, or neither does: a configuration is never cut.
    if (! NoteEngineConfig::build (
            onHost, [] (const juce::String&)
            { return 0; },
            hostConfig, refusal)
        || ! deviceOutputs.configure (onDevices, music, refusal))
    {
        DiagLog::log (("[P] parseMidiOutputsSettings: the outputs were not taken, " + refusal
                       + "; the previous outputs stay")
                          .toStdString());
        return;
    }

    midiOutputConfigs.swapWith (parsed);

    // The host's outputs keep the chord the blocks gave them, whatever the worker has
    // taken to the current chord by now; a restored project brings its own.
    if (restoring)
        handChordToHost (false);
    engine.outputs().requestOutputs (hostConfig, restoring);
}

void VeltraneProcessor::replaceOutputSettings (const juce::String& settingsJson)
{
    const juce::ScopedLock lock (engineLock);
    pageLists.outputsSettings = settingsJson;
    parseMidiOutputsSettings();
}

void VeltraneProcessor::applyOutputSettings (const juce::String& settingsJson)
{
    const juce::ScopedLock lock (engineLock);
    replaceOutputSettings (settingsJson);
    generateMidiForAllOutputs (true);
}
