#include "processor/PluginProcessor.h"

void VeltraneProcessor::openMidiOutput (const juce::String& identifier)
{
    deviceOutputs.open (identifier);
}

void VeltraneProcessor::sendToOpenPort (const juce::String& identifier, const juce::MidiMessage& message)
{
    deviceOutputs.send (identifier, message);
}

void VeltraneProcessor::retryHostOutput()
{
    auto& queue = engine.sendQueue();
    if (! queue.hasBacklog())
        return;

    // The queue takes one sender at a time; the other is the host port's send step.
    deviceOutputs.whileNoPortSends ([&queue]
                                    { queue.retryBacklog(); });
}
