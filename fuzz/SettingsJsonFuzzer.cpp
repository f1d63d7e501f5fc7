#include "FuzzHost.h"

#include "common/Utf8Text.h"
#include "processor/HostParameters.h"

#include "editor/PageScripts.h"
#include "processor/SketchpadJson.h"

#include <cstring>

// The two JSON texts the processor reads itself, from the page or a saved project: the
// output settings (first byte even) and the sketchpad nodes (first byte odd).
//
// Output settings: a pass over the parsed outputs must leave the ports sounding exactly what
// the processor believes. Sketchpad nodes: what is stored is bounded, and writing it out
// and reading that back gives the same nodes.
namespace
{
FuzzHost& host()
{
    static FuzzHost fuzzHost;
    return fuzzHost;
}

bool sameNodes (const VeltraneProcessor::SketchpadNodeList& a, const VeltraneProcessor::SketchpadNodeList& b)
{
    if (a.size() != b.size())
        return false;

    for (int i = 0; i < a.size(); ++i)
    {
        const auto& x = a.getReference (i);
        const auto& y = b.getReference (i);
        if (x.id != y.id || x.scaleId != y.scaleId || x.scaleLabel != y.scaleLabel || x.chordName != y.chordName
            || x.chordLabel != y.chordLabel || x.root != y.root)
            return false;
    }
    return true;
}

void fuzzOutputSettings (FuzzHost& h, const juce::String& text)
{
    h.processor->replaceOutputSettings (text);
    for (const auto& output : h.processor->getOutputConfigs())
        if (output.type.isEmpty() || output.outputPortId.isEmpty())
            FuzzHost::fail ("an output without a type or port was kept");

    h.processor->generateMidiForAllOutputs (true);
    h.collectPortMessages (true);
    h.checkNotesBalance();
}

void fuzzSketchpadNodes (FuzzHost& h, const juce::String& text)
{
    h.processor->withEngineParts ([&] (VeltraneProcessor::EngineParts& parts)
                                  {
        h.processor->setSketchpadNodes (text);

        const auto stored = parts.sketchpadNodes;
        if (stored.size() > HostParameters::numSketchpadSlots)
            FuzzHost::fail ("more nodes than sketchpad slots");

        if (! sameNodes (*h.processor->getSketchpadNodesSnapshot(), stored))
            FuzzHost::fail ("the snapshot differs from the stored nodes");

        // The saved project's text and the page's text both read back as the same nodes.
        for (const auto& written : { sketchpadNodesToJson (stored), PageScripts::sketchpadNodesJson (stored) })
        {
            h.processor->setSketchpadNodes (written);
            if (! sameNodes (parts.sketchpadNodes, stored))
                FuzzHost::fail ("the written nodes read back differently");
        } });
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& h = host();
    FuzzInput input (data, size);
    const auto selector = input.byte();
    auto rest = input.rest();
    rest.resize (std::strlen (rest.c_str())); // texts from outside end at their first NUL

    // Both texts reach the processor as well-formed UTF-8: the bridges refuse anything else
    // and the state reader replaces malformed bytes.
    if (! Utf8Text::isWellFormed (rest.data(), rest.size()))
        return 0;
    const auto text = juce::String::fromUTF8 (rest.data(), (int) rest.size());

    if (selector % 2 == 0)
        fuzzOutputSettings (h, text);
    else
        fuzzSketchpadNodes (h, text);

    return 0;
}
