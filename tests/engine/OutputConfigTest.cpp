/*
 * Checks readOutputConfigs, which turns a parsed JSON value into output configurations, and
 * OutputTypes::followsScale, which sorts output types into those that follow the scale and the
 * rest. Only a top-level array is read, and from it only objects that carry both a type and a
 * port.
 */
#include "engine/OutputConfig.h"

#include <gtest/gtest.h>

namespace
{
juce::Array<MidiOutputConfig> read (const char* json)
{
    return readOutputConfigs (juce::JSON::parse (json));
}
} // namespace

TEST (EngineOutputConfig, OnlyArraysOfObjectsWithTypeAndPortGiveOutputs)
{
    // A single object is not treated as a list of one.
    EXPECT_TRUE (read ("{\"type\":\"current_scale_root\",\"outputPortId\":\"a\"}").isEmpty());
    EXPECT_TRUE (read ("\"text\"").isEmpty());

    const auto outputs = read (R"([1, "x", [], {"type":"current_scale_root"}, {"outputPortId":"a"},
                                  {"type":"chord_pitch_classes","outputPortId":"b","channel":3,"octave":48}])");
    ASSERT_EQ (outputs.size(), 1);
    EXPECT_EQ (outputs[0].type, "chord_pitch_classes");
    EXPECT_EQ (outputs[0].outputPortId, "b");
    EXPECT_EQ (outputs[0].channel, 3);
    EXPECT_EQ (outputs[0].octave, 48);
}

TEST (EngineOutputConfig, TypeCodesAndOutOfRangeNumbers)
{
    // Numeric types are codes: 0 and 5 map to named types, while 6 and -1 become "unknown" and the
    // entry is still kept. Channel and octave values beyond int range saturate to its limits.
    const auto outputs = read (R"([{"type":0,"outputPortId":"a"}, {"type":5,"outputPortId":"a"},
                                  {"type":6,"outputPortId":"a"}, {"type":-1,"outputPortId":"a"},
                                  {"type":"current_chord_root","outputPortId":"a","channel":1e30,"octave":-1e30}])");
    ASSERT_EQ (outputs.size(), 5);
    EXPECT_EQ (outputs[0].type, "current_scale_pitch_classes");
    EXPECT_EQ (outputs[1].type, "ableton_scale_awareness");
    EXPECT_EQ (outputs[2].type, "unknown");
    EXPECT_EQ (outputs[3].type, "unknown");
    EXPECT_EQ (outputs[4].channel, std::numeric_limits<int>::max());
    EXPECT_EQ (outputs[4].octave, std::numeric_limits<int>::min());
}

TEST (EngineOutputConfig, ScaleTypesAreTheOnesAChordPassSkips)
{
    for (const auto* type : { OutputTypes::scalePitchClasses, OutputTypes::scaleRoot, OutputTypes::scaleClass,
                              OutputTypes::hostScale })
        EXPECT_TRUE (OutputTypes::followsScale (type)) << type;

    // Chord types and anything unrecognised do not follow the scale.
    for (const auto* type : { OutputTypes::chordRoot, OutputTypes::chordVoicing, OutputTypes::chordPitchClasses, "unknown" })
        EXPECT_FALSE (OutputTypes::followsScale (type)) << type;
}
