/*
 * Holds the sketchpad's nodes. setSketchpadNodes parses a JSON list from the page or a restore,
 * keeps at most numSketchpadSlots nodes, and replaces the list under engineLock. It then publishes
 * an immutable copy that getSketchpadNodesSnapshot hands out without the lock.
 * selectSketchpadNodeFromPage maps a node id to a slot of the sketchpad parameter: 0 for an empty
 * id, otherwise the node's position plus one. sketchpadNodesToVar writes the same fields back in
 * list order.
 */
#include "processor/HostParameters.h"
#include "processor/PluginProcessor.h"
#include "processor/SketchpadJson.h"

#include "common/UntrustedText.h"

void VeltraneProcessor::setSketchpadNodes (const juce::String& nodesJson)
{
    const auto parsed = UntrustedText::parseJson (nodesJson);
    const auto* elements = parsed.getArray();
    if (elements == nullptr)
        return; // not a JSON array: keep the previous nodes

    SketchpadNodeList nodes;
    for (const auto& element : *elements)
    {
        // Only kept nodes count toward the cap: skipped elements and nodes without an id do not
        // use up a slot.
        if (nodes.size() >= HostParameters::numSketchpadSlots)
            break;

        if (! UntrustedText::isJsonObject (element))
            continue;

        SketchpadNode node;
        node.id = element.getProperty ("id", {}).toString();
        node.scaleId = element.getProperty ("scaleId", {}).toString();
        node.scaleLabel = element.getProperty ("scaleLabel", {}).toString();
        node.chordName = element.getProperty ("chordName", {}).toString();
        node.chordLabel = element.getProperty ("chordLabel", {}).toString();
        // A missing or non-numeric root is converted through toInt from the default 0.
        node.root = UntrustedText::toInt (element.getProperty ("root", 0));

        if (node.id.isNotEmpty())
            nodes.add (node);
    }

    // Parsing runs before the lock, so a long list does not hold engineLock.
    const juce::ScopedLock lock (engineLock);
    sketchpadNodes.swapWith (nodes);
    // Called under engineLock because it copies sketchpadNodes.
    publishSketchpadSnapshot();
}

void VeltraneProcessor::selectSketchpadNodeFromPage (const juce::String& nodeId)
{
    int position = -1;
    {
        const juce::ScopedLock lock (engineLock);
        for (int i = 0; i < sketchpadNodes.size() && position < 0; ++i)
            if (sketchpadNodes.getReference (i).id == nodeId)
                position = i;
    }

    // An unknown non-empty id changes nothing; only an empty id selects slot 0.
    if (position < 0 && nodeId.isNotEmpty())
        return; // no stored node has this id

    const auto slot = position < 0 ? 0 : position + 1;
    if (hostParams.sketchpadNode == nullptr || slot > HostParameters::numSketchpadSlots)
        return;

    // Flagged before the parameter moves, so that no block announces the move back.
    engine.selectSlotFromPage (slot);
    // The host is told only when the slot actually changes.
    if (slot != hostParams.sketchpadNode->getIndex())
        hostParams.sketchpadNode->setValueNotifyingHost (hostParams.sketchpadNode->convertTo0to1 ((float) slot));
}

void VeltraneProcessor::publishSketchpadSnapshot()
{
    // Publishes a copy of the list, so later edits under engineLock never touch a list that a
    // snapshot holder is reading.
    std::atomic_store (&sketchpadNodesSnapshot, std::shared_ptr<const SketchpadNodeList> (
                                                    std::make_shared<SketchpadNodeList> (sketchpadNodes)));
}

std::shared_ptr<const VeltraneProcessor::SketchpadNodeList> VeltraneProcessor::getSketchpadNodesSnapshot() const
{
    return std::atomic_load (&sketchpadNodesSnapshot);
}

juce::var sketchpadNodesToVar (const VeltraneProcessor::SketchpadNodeList& nodes)
{
    juce::Array<juce::var> elements;
    for (const auto& node : nodes)
    {
        // The var takes ownership of the object through its reference count.
        auto* object = new juce::DynamicObject();
        object->setProperty ("id", node.id);
        object->setProperty ("scaleId", node.scaleId);
        object->setProperty ("scaleLabel", node.scaleLabel);
        object->setProperty ("chordName", node.chordName);
        object->setProperty ("chordLabel", node.chordLabel);
        object->setProperty ("root", node.root);
        elements.add (juce::var (object));
    }
    return juce::var (elements);
}

juce::String sketchpadNodesToJson (const VeltraneProcessor::SketchpadNodeList& nodes)
{
    return juce::JSON::toString (sketchpadNodesToVar (nodes));
}
