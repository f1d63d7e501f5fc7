/*
 * Feeds the processor truncated, random, partly overwritten, oversized and deeply nested state
 * blocks, and checks after each restore that the values the test reads come out either as stored
 * or as their defaults. A save, restore and second save must then give identical bytes. Blocks are
 * built with StateBytes and concat, restored through the fixture's restore, and read back through
 * the processor's getters, its parameter state and its engine parts. The last test restores and
 * saves on the test thread while a second thread keeps calling processBlock, then checks that the
 * last restored scale is the one left.
 */
#include "StateBytes.h"
#include "StateTestFixture.h"

#include "persistence/StateStream.h"
#include "processor/HostParameters.h"
#include "processor/PluginProcessor.h"
#include "support/FakeMidiDevices.h"

#include <gtest/gtest.h>

#include <thread>

// A project file is untrusted: whatever its bytes, a restore ends quickly, stays within
// memory proportional to the block, and leaves a state that saves and restores cleanly.
namespace
{
// Lets a case splice any count or size into a hand-built block, including negative ones.
Bytes huge (std::int64_t count) { return StateBytes::compressedIntBytes (count); }

// Joins the pieces in the order given; an empty list yields an empty block.
Bytes concat (std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& part : parts)
        out.insert (out.end(), part.begin(), part.end());
    return out;
}

// A complete block touching the scale, both scale parameters, one output port, the outputs JSON,
// the chord and one sketchpad node; the ten given to count matches the ten properties written.
Bytes validState()
{
    return StateBytes()
        .count (10)
        .textProperty ("scaleName", "Harmonic Minor")
        .intProperty ("root", 9)
        .intProperty ("paramScaleRoot", 9)
        .intProperty ("paramScaleClass", 3)
        .intProperty ("midiOutputCount", 1)
        .textProperty ("midiOutput0", "port-1")
        .textProperty ("midiOutputsSettings", R"([{"type":"scale","outputPortId":"port-1","channel":0,"octave":0}])")
        .textProperty ("chordName", "Am")
        .textProperty ("sketchpadNodes", R"([{"id":"n","scaleId":"s","scaleLabel":"l","chordName":"","chordLabel":"","root":1}])")
        .intProperty ("sketchpadNodeIndex", 1)
        .finish();
}

class StateHostileInput : public StateTestFixture
{
protected:
    /** Whatever was restored must survive its own round trip unchanged. */
    void expectStableRoundTrip (const std::string& what)
    {
        // If the restore dropped or changed anything the first save held, the second save differs,
        // and the message names the case.
        const auto first = save();
        restore (first);
        EXPECT_EQ (save(), first) << what;
    }

    // The lambda's return type is deduced as a value, so the node list is copied out inside
    // withEngineParts.
    VeltraneProcessor::SketchpadNodeList storedNodes()
    {
        return processor.withEngineParts ([] (VeltraneProcessor::EngineParts& parts)
                                          { return parts.sketchpadNodes; });
    }

    int choiceIndex (const char* id)
    {
        // The id must name an existing choice parameter, because the result of the cast is
        // dereferenced without a check.
        return dynamic_cast<juce::AudioParameterChoice*> (processor.getParameterState().getParameter (id))->getIndex();
    }
};
} // namespace

TEST_F (StateHostileInput, EveryTruncationOfAValidBlockReadsAsFarAsItGoes)
{
    const auto full = validState();

    // Every prefix from one byte up to one byte short of the whole block; length zero is not
    // tried, and the full block is restored after the loop.
    for (size_t length = 1; length < full.size(); ++length)
    {
        restore (Bytes (full.begin(), full.begin() + (std::ptrdiff_t) length));

        // Cut before the scale name: the default; inside its value: the part that is there.
        const auto scale = processor.getScale();
        // startsWith accepts any leading part of the text, including an empty one, so a cut
        // anywhere inside the value passes with whatever characters arrived.
        EXPECT_TRUE (scale.name == "major" || juce::String ("Harmonic Minor").startsWith (scale.name))
            << length << ": " << scale.name;
        // An integer must come through whole: either the default 0 or the stored 9.
        EXPECT_TRUE (scale.root == 0 || scale.root == 9) << length;
        // Even a cut node list may not hold more entries than there are sketchpad slots.
        EXPECT_LE (storedNodes().size(), HostParameters::numSketchpadSlots);
    }

    restore (full);
    EXPECT_EQ (processor.getScale().name, "Harmonic Minor");
    // Index 1 is the sketchpadNodeIndex that validState writes.
    EXPECT_EQ (choiceIndex (HostParameters::sketchpadNode), 1);
    expectStableRoundTrip ("full block");
}

TEST_F (StateHostileInput, RandomBytesNeverBreakTheProcessor)
{
    // A fixed seed makes all 3000 runs repeat exactly, so a failing run can be reproduced.
    juce::Random random (20240611);
    const auto valid = validState();

    for (int run = 0; run < 3000; ++run)
    {
        Bytes bytes;
        // Runs cycle through three kinds: noise after an empty header, a valid block with bytes
        // overwritten, and, when run % 3 is 2, noise alone in an empty vector.
        if (run % 3 == 0)
        {
            // Noise after a plausible header reaches the property reader.
            bytes = StateBytes().finish();
            // The finished empty block loses its final byte, so the random bytes appended below
            // follow the header directly.
            bytes.pop_back();
        }
        else if (run % 3 == 1)
        {
            // A valid block with a few bytes flipped.
            bytes = valid;
            // Between one and four overwrites at random positions; a position can repeat and a new
            // byte can equal the old one, so some runs restore the valid block unchanged.
            for (int flips = 1 + random.nextInt (4); --flips >= 0;)
                bytes[(size_t) random.nextInt ((int) bytes.size())] = (std::uint8_t) random.nextInt (256);
        }

        // nextInt (1) is always 0, so overwritten blocks get no trailing bytes, while the other
        // two kinds get up to 399.
        for (int n = random.nextInt (run % 3 == 1 ? 1 : 400); --n >= 0;)
            bytes.push_back ((std::uint8_t) random.nextInt (256));

        restore (bytes);
        // Whatever the input, the scale root choice must still hold a valid index.
        EXPECT_GE (choiceIndex (HostParameters::scaleRoot), 0);
    }

    // Only the state left by the last run is round-tripped.
    expectStableRoundTrip ("after random input");
}

TEST_F (StateHostileInput, HugeCountsAndSizesAreBoundedByTheBlock)
{
    struct Case
    {
        const char* what;
        Bytes block;
    };

    // A header declaring the given property count, with its final byte removed so the hand-written
    // bytes below follow it.
    const auto header = [] (std::int64_t properties)
    {
        auto bytes = StateBytes().count (properties).finish();
        bytes.pop_back();
        return bytes;
    };
    // The name as raw bytes, including its terminating zero.
    const auto name = [] (const char* text)
    { return Bytes (text, text + std::strlen (text) + 1); };
    // Placed before the hostile bytes in every case, so root 4 after the restore shows that what
    // came before the bad data is kept.
    const auto rootIs4 = concat ({ name ("root"), { 1, 5, 1, 4, 0, 0, 0 } });

    // Each case declares a count or size far beyond the bytes present, a negative one, or an
    // overlong or extreme compressed integer; the restore must return, keep root 4 and leave a
    // state that round-trips.
    const Case cases[] = {
        { "two billion properties", concat ({ header (0x7fffffff), rootIs4 }) },
        { "two billion children", concat ({ header (1), rootIs4, huge (2000000000) }) },
        { "string claiming two billion bytes", concat ({ header (2), rootIs4, name ("scaleName"), huge (2000000000), { 5, 'a', 'b' } }) },
        { "binary claiming two billion bytes", concat ({ header (2), rootIs4, name ("tablature"), huge (2000000000), { 8, 1, 2 } }) },
        { "array of two billion elements", concat ({ header (2), rootIs4, name ("tablature"), { 1, 3, 7 }, huge (2000000000), { 0, 0 } }) },
        { "negative size and count", concat ({ header (3), rootIs4, name ("tablature"), huge (-5), name ("scaleName"), { 1, 5, 7 }, huge (-9) }) },
        { "five-byte compressed int", concat ({ header (2), rootIs4, name ("chordRoot"), { 5, 1, 1, 1, 1, 1 } }) },
        { "minimum int as a compressed count", concat ({ header (2), rootIs4, name ("tablature"), { 0x84, 0, 0, 0, 0x80 } }) },
    };

    for (const auto& c : cases)
    {
        restore (c.block);
        EXPECT_EQ (processor.getScale().root, 4) << c.what;
        expectStableRoundTrip (c.what);
    }

    // Arrays nested far deeper than any stack could recurse.
    Bytes nested = concat ({ header (2), rootIs4, name ("tablature") });
    // The same five bytes are appended 200000 times after the tablature name, and the restore must
    // still return with root 4 intact.
    for (int depth = 0; depth < 200000; ++depth)
        nested.insert (nested.end(), { 1, 3, 7, 1, 1 });
    restore (nested);
    EXPECT_EQ (processor.getScale().root, 4);
}

TEST_F (StateHostileInput, HugeOutputCountOpensOnlyThePortsPresent)
{
    // The declared count of two billion is far above the entries present. Only keys in the block
    // can name ports, and the key one past the last index names no device. Three open ports in
    // total show that it was not opened.
    restore (StateBytes()
                 .count (4)
                 .intProperty ("midiOutputCount", 2000000000)
                 .textProperty ("midiOutput7", "port-2")
                 .textProperty ("midiOutput1999999999", "port-1")
                 .textProperty ("midiOutput2000000000", "not-read")
                 .finish());

    // Each port present must be opened exactly once.
    EXPECT_EQ (devices->openCount ("port-2"), 1);
    EXPECT_EQ (devices->openCount ("port-1"), 1);
    EXPECT_EQ (processor.getOpenPortIdentifiers().size(), 3); // and the host port

    // Keys with a leading zero or a sign are other properties, not port entries.
    VeltraneProcessor other (devices);
    const auto odd = StateBytes()
                         .count (3)
                         .intProperty ("midiOutputCount", 5)
                         .textProperty ("midiOutput01", "port-1")
                         .textProperty ("midiOutput-1", "port-1")
                         .finish();
    other.setStateInformation (odd.data(), (int) odd.size());
    EXPECT_EQ (other.getOpenPortIdentifiers().size(), 1); // the host port only
}

TEST_F (StateHostileInput, JsonTextsTheParserCannotTakeReadAsMissing)
{
    // Non-empty values are set first, so the checks below prove that a rejected text clears them
    // rather than leaving them as they were.
    processor.withEngineParts ([] (VeltraneProcessor::EngineParts& parts)
                               { parts.pageLists.outputsSettings = "kept"; });
    processor.setSketchpadNodes (R"([{"id":"kept"}])");

    const juce::String tooDeep = juce::String::repeatedString ("[", 100000);
    // A thirty-digit channel, more digits than a 64-bit integer can hold.
    const juce::String longNumber = R"([{"outputPortId":"a","channel":123456789012345678901234567890}])";

    // The third text nests 65 brackets inside a node object, so the depth check must also apply
    // below the top level.
    for (const auto& text : { tooDeep, longNumber, "[{\"id\":\"x\",\"root\":" + juce::String::repeatedString ("[", 65) + "]" })
    {
        // Both JSON properties get the same text, and each must come back as absent: an empty
        // outputs text and no nodes.
        restore (StateBytes().count (2).textProperty ("midiOutputsSettings", text.toStdString()).textProperty ("sketchpadNodes", text.toStdString()).finish());
        EXPECT_EQ (processor.getPageRestoreTexts().midiOutputsSettings, "");
        EXPECT_EQ (storedNodes().size(), 0);
    }

    // Texts within the limits still pass, brackets inside strings do not count.
    const auto quotedBrackets = R"([{"id":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[","root":1.12345678901234567890123}])";
    // Many brackets inside the id string and a long fraction as the root must still parse, so
    // depth is counted only outside strings and a long fraction is accepted.
    restore (StateBytes().count (1).textProperty ("sketchpadNodes", quotedBrackets).finish());
    const auto nodes = storedNodes();
    ASSERT_EQ (nodes.size(), 1);
    // The brackets survive as part of the id text.
    EXPECT_TRUE (nodes[0].id.startsWith ("[[["));
}

TEST_F (StateHostileInput, RestoreAndSaveWhileBlocksRun)
{
    std::atomic<bool> running { true };
    // Keeps calling processBlock on the same processor until running is cleared, so every restore
    // and save below overlaps block processing.
    std::thread audio ([&]
                       {
        juce::AudioBuffer<float> buffer (2, 64);
        while (running)
        {
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
        } });

    const auto a = validState();
    // A second block whose four properties differ from validState in scale name, root and both
    // scale parameters.
    const auto b = StateBytes().count (4).textProperty ("scaleName", "Diatonic").intProperty ("root", 2).intProperty ("paramScaleRoot", 2).intProperty ("paramScaleClass", 1).finish();

    // The two blocks alternate 300 times, and every save in between must yield a non-empty block.
    for (int i = 0; i < 300; ++i)
    {
        restore (i % 2 == 0 ? a : b);
        EXPECT_FALSE (save().empty());
    }

    // b is restored last, and the pause lets the audio thread run further blocks on it before it
    // stops; waitForPendingWork then lets their handed-off work end before the scale is read.
    restore (b);
    juce::Thread::sleep (20);
    running = false;
    audio.join();
    processor.waitForPendingWork();

    // With the parameters restored together with the scale, the blocks settle on it.
    EXPECT_EQ (processor.getScale().name, "Diatonic");
    EXPECT_EQ (processor.getScale().root, 2);
}
