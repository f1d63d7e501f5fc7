/*
 * Builds the plugin's parameter layout: scale root and class choices, three bools, and the
 * sketchpad node choice. It also gives that choice texts drawn from the owning processor's
 * sketchpad nodes. When no processor or node is available, the texts fall back to the plain choice
 * names.
 */
#include "processor/HostParameters.h"

#include "processor/PluginProcessor.h"

namespace
{
// Index 0 is "None" and index n is "Node n", so a choice index equals its slot number.
juce::StringArray sketchpadChoices()
{
    juce::StringArray choices { "None" };
    for (int i = 1; i <= HostParameters::numSketchpadSlots; ++i)
        choices.add ("Node " + juce::String (i));
    return choices;
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout HostParameters::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { scaleRoot, 1 }, "Scale Root",
                                                              VeltraneProcessor::getScaleRootOptions(), 0));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { scaleClass, 1 }, "Scale Class",
                                                              VeltraneProcessor::getScaleClassOptions(), 1));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { nextChord, 1 }, "Next Chord", false));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { rndAdjacent, 1 }, "Rnd Adjacent", false));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { rndPivot, 1 }, "Rnd Pivot", false));
    layout.add (std::make_unique<SketchpadNodeParameter>());
    return layout;
}

SketchpadNodeParameter::SketchpadNodeParameter() :
    juce::AudioParameterChoice (juce::ParameterID { HostParameters::sketchpadNode, 1 }, "Sketchpad Node",
                                sketchpadChoices(), 0)
{
}

SketchpadNodeParameter::~SketchpadNodeParameter() = default;

juce::String SketchpadNodeParameter::getText (float normalisedValue, int maximumLength) const
{
    // Rounds to the nearest choice; with 11 choices, 0.5 gives 10 × 0.5 + 0.5 = 5.5, so slot 5.
    const auto slot = (int) ((float) (choices.size() - 1) * normalisedValue + 0.5f);

    if (slot == 0)
        return "None";

    // The pointer stays null until the owner sets it; the text then falls back to "Node n".
    if (auto* owner = processor.load())
    {
        const auto nodes = owner->getSketchpadNodesSnapshot();
        // A slot past the stored nodes also falls back; with 3 nodes, slot 5 reads "Node 5".
        if (nodes != nullptr && slot >= 1 && slot <= nodes->size())
        {
            const auto& node = nodes->getReference (slot - 1);
            auto text = juce::String (slot) + ": " + node.scaleLabel;
            if (node.chordLabel.isNotEmpty())
                text << " " << node.chordLabel;
            // A non-positive `maximumLength` leaves the text uncut.
            return maximumLength > 0 ? text.substring (0, maximumLength) : text;
        }
    }

    return "Node " + juce::String (slot);
}
