/*
 * Tests setSketchpadNodes, which parses a JSON array of node objects into the processor's stored
 * list. storedNodes reads the stored list through withEngineParts, while getSketchpadNodesSnapshot
 * is checked only for a matching size. The cases cover how many nodes are kept and in what order,
 * which fields are read and how leniently root is converted, and that text which is not an array
 * leaves the previous list in place.
 */
#include "processor/PluginProcessor.h"
#include "support/FakeMidiDevices.h"

#include <gtest/gtest.h>

namespace
{
/** The nodes as stored (not the snapshot). */
VeltraneProcessor::SketchpadNodeList storedNodes (VeltraneProcessor& p)
{
    // The lambda returns the list by value, so a copy is made inside the callback and the caller
    // never holds a reference into the parts.
    return p.withEngineParts ([] (VeltraneProcessor::EngineParts& parts)
                              { return parts.sketchpadNodes; });
}

juce::StringArray storedIds (VeltraneProcessor& p)
{
    juce::StringArray ids;
    for (const auto& n : storedNodes (p))
        ids.add (n.id);
    return ids;
}

// Builds a JSON array of count objects with ids n0, n1 and so on; the object at emptyIdAt gets an
// empty id. objects (3, 1) gives [{"id":"n0"},{"id":""},{"id":"n2"}].
juce::String objects (int count, int emptyIdAt = -1)
{
    juce::StringArray parts;
    for (int i = 0; i < count; ++i)
        parts.add ("{\"id\":\"" + (i == emptyIdAt ? juce::String() : "n" + juce::String (i)) + "\"}");
    return "[" + parts.joinIntoString (",") + "]";
}

} // namespace

TEST (SketchpadNodes, KeepsAtMostTenUsableNodesInOrder)
{
    struct Case
    {
        const char* label;
        juce::String json;
        juce::StringArray ids;
    };
    // Only usable nodes count toward the ten. An empty id, a non-object, or an object without an
    // id is skipped and the next node fills its place, so eleven with one empty id still yields
    // ten ending at n10. Duplicate ids are not merged.
    const Case cases[] = {
        { "twelve nodes", objects (12), { "n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9" } },
        { "eleven with an empty id", objects (11, 1), { "n0", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9", "n10" } },
        { "non-objects skipped", R"([1, "x", null, [], {"id":"a"}, {"scaleId":"c_diatonic"}, {"id":"b"}])", { "a", "b" } },
        { "numeric id becomes text", R"([{"id":7}])", { "7" } },
        { "duplicate ids both stored", R"([{"id":"a"},{"id":"a"}])", { "a", "a" } },
        { "empty array", "[]", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        VeltraneProcessor p (makeFakeDevices());
        // Three nodes are stored first, so the empty-array case shows that a new list replaces the
        // old rather than merging with it.
        p.setSketchpadNodes (objects (3));
        p.setSketchpadNodes (c.json);
        EXPECT_EQ (storedIds (p), c.ids);
        EXPECT_EQ (p.getSketchpadNodesSnapshot()->size(), c.ids.size());
    }
}

TEST (SketchpadNodes, ReadsEveryFieldAndLenientRoots)
{
    VeltraneProcessor p (makeFakeDevices());
    // root may be a number, a numeric string, or a fraction that is truncated (4.9 gives 4).
    // Missing fields give 0 or empty text, and unknown keys such as "extra" are ignored.
    p.setSketchpadNodes (R"([
        {"id":"a","scaleId":"d_diatonic","scaleLabel":"D Diatonic","chordName":"Dm7","chordLabel":"ii7","root":2,"extra":true},
        {"id":"b","root":"7"},
        {"id":"c"},
        {"id":"d","root":4.9}
    ])");

    const auto nodes = storedNodes (p);
    ASSERT_EQ (nodes.size(), 4);
    const auto& a = nodes.getReference (0);
    EXPECT_EQ (a.scaleId, "d_diatonic");
    EXPECT_EQ (a.scaleLabel, "D Diatonic");
    EXPECT_EQ (a.chordName, "Dm7");
    EXPECT_EQ (a.chordLabel, "ii7");
    EXPECT_EQ (a.root, 2);
    EXPECT_EQ (nodes[1].root, 7);
    EXPECT_EQ (nodes[2].root, 0);
    EXPECT_EQ (nodes[2].scaleLabel, "");
    EXPECT_EQ (nodes[3].root, 4);
}

TEST (SketchpadNodes, TextThatIsNotAnArrayKeepsThePreviousNodes)
{
    // A non-JSON string, an object, an empty string, a number and truncated JSON must each leave
    // the single earlier node in place.
    for (const char* rejected : { "not json", "{\"id\":\"x\"}", "", "42", "[{\"id\":\"unterminated\"" })
    {
        SCOPED_TRACE (rejected);
        VeltraneProcessor p (makeFakeDevices());
        p.setSketchpadNodes (R"([{"id":"kept"}])");
        p.setSketchpadNodes (rejected);
        EXPECT_EQ (storedIds (p), juce::StringArray { "kept" });
    }
}
