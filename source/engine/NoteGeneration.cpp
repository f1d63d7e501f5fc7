#include "../processor/PluginProcessor.h"

void VeltraneProcessor::generateMidiForAllOutputs (bool) {}
void VeltraneProcessor::parseMidiOutputsSettings() {}
void VeltraneProcessor::setCurrentChord (const juce::String&, int, unsigned short, const std::vector<int>&) {}
