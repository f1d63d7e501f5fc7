#include "processor/PluginProcessor.h"

#include "engine/WellFormedMidi.h"
#include "persistence/DiagLog.h"

void VeltraneProcessor::openMidiOutput (const juce::String& identifier)
{
    const juce::ScopedLock lock (midiOutputLock);

    if (openMidiOutputs.find (identifier) != openMidiOutputs.end())
        return;

    bool present = false;
    for (const auto& device : midiDevices->getAvailableDevices())
        present = present || device.identifier == identifier;

    if (! present)
        return;

    if (auto port = midiDevices->openDevice (identifier))
        openMidiOutputs.emplace (identifier, std::move (port));
}

void VeltraneProcessor::sendToOpenPort (const juce::String& identifier, const juce::MidiMessage& message)
{
    if (! WellFormedMidi::isWellFormed (message))
    {
        DiagLog::log (("[P] " + identifier + ": a malformed MIDI message was not sent ("
                       + WellFormedMidi::describe (message) + ")")
                          .toStdString());
        return;
    }

    const juce::ScopedLock lock (midiOutputLock);

    const auto found = openMidiOutputs.find (identifier);
    if (found != openMidiOutputs.end() && found->second != nullptr)
        found->second->sendMessageNow (message);
}

void VeltraneProcessor::retryHostOutput()
{
    if (! hostOutput.hasBacklog())
        return;

    const juce::ScopedLock lock (midiOutputLock);
    hostOutput.retryBacklog();
}
