#pragma once

#include "processor/PluginProcessor.h"

#include <juce_core/juce_core.h>

// Scripts the editor pushes into the page. Every inserted text goes through one safe
// string-literal encoder, so names with quotes or backslashes arrive intact.
namespace PageScripts
{
juce::String setChord (const juce::String& chordName);
juce::String setScale (const juce::String& scaleId);
juce::String setScaleWithPending (const juce::String& scaleId);
juce::String setBpm (double bpm);
juce::String selectSketchpadNode (const juce::String& nodeId, int slot);

/** Hands the stored nodes (a JSON array text) back to the page without an answer. */
juce::String setSketchpadNodes (const juce::String& nodesJson);

/** The nodes as strict, compact JSON that the page's JSON.parse reads whatever the names hold. */
juce::String sketchpadNodesJson (const VeltraneProcessor::SketchpadNodeList& nodes);
} // namespace PageScripts
