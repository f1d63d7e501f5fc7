#pragma once

#include "processor/PluginProcessor.h"

/** The stored nodes as an array of {"id","scaleId","scaleLabel","chordName","chordLabel","root"},
    in list order: the shape the nodes are read from. */
juce::var sketchpadNodesToVar (const VeltraneProcessor::SketchpadNodeList& nodes);

/** The nodes as JUCE writes JSON: the text a saved project holds. */
juce::String sketchpadNodesToJson (const VeltraneProcessor::SketchpadNodeList& nodes);
