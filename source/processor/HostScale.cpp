#include "processor/PluginProcessor.h"

#include "engine/ScaleModel.h"

// The processor's scale vocabulary is the engine's; these are the names the host and the
// page code call it by.

const juce::StringArray& VeltraneProcessor::getScaleRootOptions()
{
    return ScaleModel::getRootNames();
}

const juce::StringArray& VeltraneProcessor::getScaleClassOptions()
{
    return ScaleModel::getClassNames();
}

int VeltraneProcessor::parseRootFromScaleName (const juce::String& scaleId)
{
    return ScaleModel::parseRoot (scaleId);
}

juce::String VeltraneProcessor::parseScaleClassFromScaleName (const juce::String& scaleId)
{
    return ScaleModel::parseClassToken (scaleId);
}

int VeltraneProcessor::getAbletonScaleIndex (const juce::String& classToken)
{
    return ScaleModel::hostScaleIndexOfToken (classToken);
}

void VeltraneProcessor::handleScaleChange (const juce::String& scaleId, bool queueMarkers)
{
    const auto scaleRoot = parseRootFromScaleName (scaleId);
    const auto hostScaleIndex = getAbletonScaleIndex (parseScaleClassFromScaleName (scaleId));

    if (queueMarkers)
        engine.queueMarkers (scaleRoot, hostScaleIndex >= 0 ? (hostScaleIndex & 0x7f) : -1);

    // A pick in the page ends a scale a step of the timeline made current; when the pick is
    // the parameters' own scale they do not move, so the scale is written here.
    if (const auto classIndex = ScaleModel::classIndexOfToken (parseScaleClassFromScaleName (scaleId));
        classIndex >= 0 && engine.dropScaleOverlay())
        scale.write (getScaleClassOptions()[classIndex], scaleRoot);
}
