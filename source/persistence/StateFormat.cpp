#include "../processor/PluginProcessor.h"

void VeltraneProcessor::getStateInformation (juce::MemoryBlock&) {}
void VeltraneProcessor::setStateInformation (const void*, int) {}
