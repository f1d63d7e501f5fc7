#pragma once

#include "../processor/PluginProcessor.h"

#include <juce_gui_extra/juce_gui_extra.h>

class VeltraneEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit VeltraneEditor (VeltraneProcessor&);
    ~VeltraneEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override {}

private:
    void timerCallback() override {}

    VeltraneProcessor& audioProcessor;
};
