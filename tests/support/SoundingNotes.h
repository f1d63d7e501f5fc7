#pragma once

#include "processor/PluginProcessor.h"

#include <map>
#include <set>

/**
    What the outputs on the machine's ports left sounding, per output key of the current
    configuration ("<port>:<channel>"), read together under the engine lock: the
    processor's belief that NoteLedger compares with what the ports received. The outputs
    on the host's stream play in the block and are not among them.
*/
inline std::map<juce::String, std::set<int>> deviceNotesSounding (VeltraneProcessor& processor)
{
    return processor.withEngineParts ([] (VeltraneProcessor::EngineParts& parts)
                                      {
        std::map<juce::String, std::set<int>> sounding;
        for (const auto& output : parts.outputConfigs)
            if (output.outputPortId != HostMidiPort::identifier)
                sounding[output.key()] = parts.deviceOutputs.soundingOn (output.key());
        return sounding; });
}
