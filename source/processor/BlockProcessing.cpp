#include "PluginProcessor.h"

void VeltraneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;
    juce::ignoreUnused (buffer);

    const juce::ScopedLock lock (pendingHostMidiLock);
    const auto numSamples = buffer.getNumSamples();
    for (const auto metadata : pendingHostMidi)
    {
        if (metadata.samplePosition < 0)
            continue;
        if (numSamples >= 0 && metadata.samplePosition >= numSamples)
            break;
        midiMessages.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);
    }
    pendingHostMidi.clear();
}

void VeltraneProcessor::runWorkerCommand (const ProcessorWorker::Command&) {}
