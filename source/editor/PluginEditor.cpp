#include "PluginEditor.h"

VeltraneEditor::VeltraneEditor (VeltraneProcessor& p) : juce::AudioProcessorEditor (p), audioProcessor (p)
{
    setSize (1440, 900);
    setResizable (false, false);
    setOpaque (true);
}

VeltraneEditor::~VeltraneEditor() = default;

void VeltraneEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}
