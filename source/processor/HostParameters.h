#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class VeltraneProcessor;

namespace HostParameters
{
// Parameter IDs, in the host's order.
inline constexpr const char* scaleRoot = "scaleRoot";
inline constexpr const char* scaleClass = "scaleClass";
inline constexpr const char* nextChord = "nextChord";
inline constexpr const char* rndAdjacent = "rndAdjacent";
inline constexpr const char* rndPivot = "rndPivot";
inline constexpr const char* sketchpadNode = "sketchpadNode";

constexpr int numSketchpadSlots = 10;

juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
} // namespace HostParameters

/**
    The "sketchpadNode" choice: slot 0 is "None", slots 1..10 the stored sketchpad nodes.
    Its texts show the stored node's labels; hosts may ask for them on any thread.
*/
class SketchpadNodeParameter final : public juce::AudioParameterChoice
{
public:
    SketchpadNodeParameter();
    ~SketchpadNodeParameter() override;

    juce::String getText (float normalisedValue, int maximumLength) const override;

    /** Set once by the owning processor after construction; never owned. */
    std::atomic<VeltraneProcessor*> processor { nullptr };
};
