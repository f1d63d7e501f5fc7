/*
 * Checks the six parameters the processor offers a host: their order, IDs, names, types and
 * defaults, and the text the sketchpad slot parameter shows for each slot. nodesJson builds the
 * node lists passed to setSketchpadNodes, and slotValue turns a slot into its normalised value.
 * The last test reads slot texts on one thread while the main thread keeps replacing the nodes.
 */
#include "processor/HostParameters.h"
#include "processor/PluginProcessor.h"
#include "support/FakeMidiDevices.h"

#include <gtest/gtest.h>

namespace
{
// Builds a JSON array of count nodes with ids n1 to nN and the labels "Scale i" and "Chord i";
// when withChordLabels is false, each chord label is an empty string.
juce::String nodesJson (int count, bool withChordLabels = true)
{
    juce::Array<juce::var> nodes;
    for (int i = 1; i <= count; ++i)
    {
        auto* node = new juce::DynamicObject();
        node->setProperty ("id", "n" + juce::String (i));
        node->setProperty ("scaleLabel", "Scale " + juce::String (i));
        node->setProperty ("chordLabel", withChordLabels ? "Chord " + juce::String (i) : juce::String());
        nodes.add (juce::var (node));
    }
    return juce::JSON::toString (juce::var (nodes));
}

// The slot parameter has eleven choices, None plus Node 1 to 10, so slot k sits at k/10 of the
// range: slot 3 is 0.3.
float slotValue (int slot) { return (float) slot / 10.0f; }
} // namespace

TEST (HostParameters, SixParametersInHostOrderWithTheirDefaults)
{
    VeltraneProcessor p (makeFakeDevices());
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 6);

    struct Expected
    {
        const char* id;
        const char* name;
        juce::StringArray choices; // empty for on/off parameters
        int defaultIndex;
    };
    juce::StringArray nodeChoices { "None" };
    for (int i = 1; i <= 10; ++i)
        nodeChoices.add ("Node " + juce::String (i));

    const Expected expected[] = {
        { "scaleRoot", "Scale Root", VeltraneProcessor::getScaleRootOptions(), 0 },
        { "scaleClass", "Scale Class", VeltraneProcessor::getScaleClassOptions(), 1 },
        { "nextChord", "Next Chord", {}, 0 },
        { "rndAdjacent", "Rnd Adjacent", {}, 0 },
        { "rndPivot", "Rnd Pivot", {}, 0 },
        { "sketchpadNode", "Sketchpad Node", nodeChoices, 0 },
    };

    for (int i = 0; i < 6; ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE (e.id);
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->paramID, e.id);
        EXPECT_EQ (withId->getName (100), e.name);
        EXPECT_EQ (withId->getVersionHint(), 1);
        EXPECT_TRUE (withId->isAutomatable());
        EXPECT_FALSE (withId->isMetaParameter());
        EXPECT_EQ (withId->getLabel(), "");

        if (e.choices.isEmpty())
        {
            auto* toggle = dynamic_cast<juce::AudioParameterBool*> (params[i]);
            ASSERT_NE (toggle, nullptr);
            EXPECT_FALSE (toggle->get());
        }
        else
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (params[i]);
            ASSERT_NE (choice, nullptr);
            EXPECT_EQ (choice->choices, e.choices);
            EXPECT_EQ (choice->getIndex(), e.defaultIndex);
        }
    }
    // The slot parameter is the processor's own subclass, so its texts can follow the nodes that
    // are stored.
    EXPECT_NE (dynamic_cast<SketchpadNodeParameter*> (params[5]), nullptr);
}

TEST (HostParameters, SketchpadSlotTextsFollowTheStoredNodes)
{
    VeltraneProcessor p (makeFakeDevices());
    auto* param = dynamic_cast<SketchpadNodeParameter*> (p.getParameterState().getParameter ("sketchpadNode"));
    ASSERT_NE (param, nullptr);
    EXPECT_EQ (param->processor.load(), &p);

    // Before any nodes are stored, a slot shows its plain choice name.
    EXPECT_EQ (param->getText (slotValue (0), 0), "None");
    EXPECT_EQ (param->getText (slotValue (3), 0), "Node 3");

    p.setSketchpadNodes (nodesJson (4));

    struct Case
    {
        int slot, maximumLength;
        const char* text;
    };
    // A stored node's text is "k: " followed by its labels, cut to maximumLength characters ("2:
    // S" is four), with 0 meaning no limit. A slot past the stored nodes falls back to "Node k"
    // and is not cut.
    const Case cases[] = {
        { 0, 0, "None" },
        { 2, 0, "2: Scale 2 Chord 2" },
        { 4, 0, "4: Scale 4 Chord 4" },
        { 2, 4, "2: S" },
        { 5, 0, "Node 5" },
        { 5, 4, "Node 5" },
        { 10, 0, "Node 10" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (param->getText (slotValue (c.slot), c.maximumLength), c.text) << "slot " << c.slot;

    // Slightly off-grid values round to the nearest slot; values below 0 keep their sign.
    EXPECT_EQ (param->getText (0.26f, 0), "3: Scale 3 Chord 3");
    EXPECT_EQ (param->getText (-1.0f, 0), "Node -9");
}

TEST (HostParameters, NodeWithoutLabelsShowsItsNumberOnly)
{
    VeltraneProcessor p (makeFakeDevices());
    p.setSketchpadNodes (R"([{"id":"a"},{"id":"b","scaleLabel":"D Dorian"}])");
    auto* param = p.getParameterState().getParameter ("sketchpadNode");
    // With no labels, only the number and ": " remain; with only a scale label, nothing follows
    // that label.
    EXPECT_EQ (param->getText (slotValue (1), 0), "1: ");
    EXPECT_EQ (param->getText (slotValue (2), 0), "2: D Dorian");
}

TEST (HostParameters, SlotTextsStayWholeWhileTheNodesAreReplaced)
{
    VeltraneProcessor p (makeFakeDevices());
    auto* param = p.getParameterState().getParameter ("sketchpadNode");
    std::atomic<bool> done { false };

    std::thread reader ([&]
                        {
        while (! done.load())
        {
            const auto text = param->getText (slotValue (2), 0);
            // Only whole texts pass: slot 2 missing from the one-node list gives "Node 2", and the
            // four-node lists give the other two forms. A text mixing two lists fails the check.
            ASSERT_TRUE (text == "Node 2" || text == "2: Scale 2 Chord 2" || text == "2: Scale 2") << text;
        } });

    // Every third round stores a single node; the other rounds store four nodes, with chord labels
    // only on even rounds.
    for (int i = 0; i < 2000; ++i)
        p.setSketchpadNodes (i % 3 == 0 ? nodesJson (1) : nodesJson (4, i % 2 == 0));
    done = true;
    reader.join();
}
