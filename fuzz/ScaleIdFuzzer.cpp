#include "FuzzHost.h"

#include "common/Utf8Text.h"
#include "engine/ScaleModel.h"

// A scale id as the page or a sketchpad node may name it. The scale an id names, once
// rebuilt into an id, must name itself again, and the markers it queues must be well formed.
namespace
{
FuzzHost& host()
{
    static FuzzHost fuzzHost;
    return fuzzHost;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& h = host();

    // Scale ids reach the processor as well-formed UTF-8 (the bridges refuse anything else).
    const auto* text = reinterpret_cast<const char*> (data);
    size = std::min (size, (std::size_t) 1 << 20);
    size = (std::size_t) (std::find (text, text + size, '\0') - text); // a text ends at its first NUL
    if (! Utf8Text::isWellFormed (text, size))
        return 0;
    const auto scaleId = juce::String::fromUTF8 (text, (int) size);

    const auto root = VeltraneProcessor::parseRootFromScaleName (scaleId);
    const auto classToken = VeltraneProcessor::parseScaleClassFromScaleName (scaleId);
    const auto classIndex = ScaleModel::classIndexOfToken (classToken);

    (void) VeltraneProcessor::getAbletonScaleIndex (classToken);

    const auto rebuilt = ScaleModel::makeScaleId (root, classIndex);
    if (rebuilt.isNotEmpty()
        && (ScaleModel::classIndexOfToken (VeltraneProcessor::parseScaleClassFromScaleName (rebuilt)) != classIndex
            || ScaleModel::makeScaleId (VeltraneProcessor::parseRootFromScaleName (rebuilt), classIndex) != rebuilt))
        FuzzHost::fail ("a rebuilt scale id names another scale");

    h.processor->handleScaleChange (scaleId);
    h.runBlock();
    return 0;
}
