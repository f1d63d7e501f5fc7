#pragma once

#include "PluginProcessor.h"

/** The stored nodes as a JSON array of {"id","scaleId","scaleLabel","chordName","chordLabel","root"},
    in list order: the shape the nodes are read from. */
juce::String sketchpadNodesToJson (const VeltraneProcessor::SketchpadNodeList& nodes);
