/*
 * Tests single output passes. For each configured output, the processor derives the desired notes
 * from its type, its octave and the current scale or chord. It compares them with the note memory
 * kept for each port and channel key, then sends note-offs before note-ons for the difference.
 * Traces are matched line by line after withPassNumber puts the pass number read from the trace
 * into each {N}. The tests cover pass numbering, the rule of each output type including range
 * limits, outputs that share a key, channel clamping, closed ports, and the silencing that follows
 * a replaced output list.
 */
#include "OutputTestFixture.h"
#include "support/NoteLedger.h"

#include <climits>

using NoteGenerationTest = EngineTest;

TEST_F (NoteGenerationTest, VoicingChangeSendsOnlyTheDifferenceOffsFirst)
{
    // A voicing output on port-p channel 2 sounds the voicing exactly, so going from Cm to C
    // changes only 63 to 64.
    configure (outputsJson ({ outputJson ("current_chord_original_voicing", "port-p", 2, 0) }));
    processor->setCurrentChord ("Cm", 0, 0x89, { 60, 63, 67 });
    ASSERT_EQ (sounding ("port-p:2"), (std::set<int> { 60, 63, 67 }));
    devices->clearRecordings();

    const auto trace = traceOf ([&]
                                { processor->setCurrentChord ("C", 0, 0x91, { 60, 64, 67 }); });

    // 0x82 is a note-off on the third channel for 63 (0x3f) at velocity 0. 0x92 then turns 64
    // (0x40) on at 127, and 60 and 67 are not resent.
    EXPECT_EQ (wire ("port-p"), (Bytes { 0x82, 0x3f, 0x00, 0x92, 0x40, 0x7f }));
    EXPECT_EQ (sounding ("port-p:2"), (std::set<int> { 60, 64, 67 }));

    expectLines (trace, withPassNumber ({
                                            "[A] setCurrentChord: name=C root=0 bitmask=0x91 voicing.size()=3 voicing=[60,64,67]",
                                            "[A] setCurrentChord: name changed, calling generateMidiForAllOutputs(false)",
                                            "[B] generateMidiForAllOutputs() ENTER call #{N} SCALE=major root=0 | CHORD=C chordRoot=0 voicing.size()=3 bitmask=0x91",
                                            "[B] config type=current_chord_original_voicing desiredNotes=[60,64,67] (from VOICING)",
                                            "[B2] DELTA ANALYSIS call#{N}: active=[60,63,67] desired=[60,64,67] OFF=[63] ON=[64]",
                                            "[SEND source=headless] OFF note=63",
                                            "[SEND source=headless] ON note=64",
                                            "[B2] FINAL activeNotes=[60,64,67]",
                                            "[B] generateMidiForAllOutputs() EXIT",
                                        },
                                        passNumberIn (trace)));
}

TEST_F (NoteGenerationTest, PassNumbersCountUpByOnePerPass)
{
    // Passes with the scale flag set and with it cleared both take their numbers from the same
    // counter.
    const auto first = passNumberIn (traceOf ([&]
                                              { processor->generateMidiForAllOutputs (true); }));
    const auto second = passNumberIn (traceOf ([&]
                                               { processor->generateMidiForAllOutputs (false); }));

    EXPECT_GT (first, 0);
    EXPECT_EQ (second, first + 1);
}

TEST_F (NoteGenerationTest, PassNumbersAreSharedByAllProcessors)
{
    // A second processor on the same devices. Its pass takes the next number, so one counter
    // serves all instances.
    VeltraneProcessor other (devices);

    const auto first = passNumberIn (traceOf ([&]
                                              { processor->generateMidiForAllOutputs (true); }));
    const auto second = passNumberIn (traceOf ([&]
                                               { other.generateMidiForAllOutputs (true); }));

    EXPECT_EQ (second, first + 1);
}

TEST_F (NoteGenerationTest, NoOutputsWritesTwoLinesAndSendsNothing)
{
    // setChordFields sets the chord fields without a name, so the ENTER line shows CHORD= with
    // nothing after it.
    setChordFields (4, 0x91, { 64 });
    processor->setScale ("d_diatonic", 2);

    const auto trace = traceOf ([&]
                                { processor->generateMidiForAllOutputs (true); });

    expectLines (trace, withPassNumber ({
                                            "[B] generateMidiForAllOutputs() ENTER call #{N} SCALE=d_diatonic root=2 | CHORD= chordRoot=4 voicing.size()=1 bitmask=0x91",
                                            "[B] generateMidiForAllOutputs: NO CONFIGS - returning",
                                        },
                                        passNumberIn (trace)));
    EXPECT_TRUE (wire ("port-a").empty());
    EXPECT_TRUE (wire ("port-p").empty());
    // The early return leaves the note memory with no keys at all.
    EXPECT_TRUE (deviceNotesSounding (*processor).empty());
}

TEST_F (NoteGenerationTest, FullPassTraceOverTwoOutputs)
{
    // The scale-root output plays 48 + 9 = 57. The chord output turns mask 0x221 into pitch
    // classes 0, 5 and 9, which gives 60, 65 and 69 from octave 60.
    configure (outputsJson ({ outputJson ("current_scale_root", "port-a", 0, 48),
                              outputJson ("chord_pitch_classes", "port-b", 3, 60) }));
    processor->setScale ("a_diatonic", 9);
    *scaleClassParameter() = 1;
    setChordFields ("F", 5, 0x221, {});
    // Seeding the memory with 60 and 64 makes the delta keep 60, turn 64 off, and turn 65 and 69
    // on.
    assumeSounding ("port-b:3", { 60, 64 });

    const auto trace = traceOf ([&]
                                { processor->generateMidiForAllOutputs (true); });

    expectLines (trace, withPassNumber ({
                                            "[B] generateMidiForAllOutputs() ENTER call #{N} SCALE=a_diatonic root=9 | CHORD=F chordRoot=5 voicing.size()=0 bitmask=0x221",
                                            "[B] config type=current_scale_root desiredNotes=[57]",
                                            "[B2] DELTA ANALYSIS call#{N}: active=[] desired=[57] OFF=[] ON=[57]",
                                            "[SEND source=headless] ON note=57",
                                            "[B2] FINAL activeNotes=[57]",
                                            "[B] config type=chord_pitch_classes desiredNotes=[60,65,69]",
                                            "[B2] DELTA ANALYSIS call#{N}: active=[60,64] desired=[60,65,69] OFF=[64] ON=[65,69]",
                                            "[SEND source=headless] OFF note=64",
                                            "[SEND source=headless] ON note=65",
                                            "[SEND source=headless] ON note=69",
                                            "[B2] FINAL activeNotes=[60,65,69]",
                                            "[B] generateMidiForAllOutputs() EXIT",
                                        },
                                        passNumberIn (trace)));

    EXPECT_EQ (wire ("port-a"), noteOn (0, 57));
    EXPECT_TRUE (wire ("port-b").empty()) << "port-b is present but was never opened";
}

//==============================================================================
struct DesiredNotesCase
{
    // Output type string, matched case-sensitively, as the mixed-case row shows.
    const char* type;
    // The base that every derived note is added to. Results outside 0 to 127 are dropped.
    int octave;
    int scaleRoot;
    int scaleClass;
    int chordRoot;
    // Chord pitch classes, with bit n standing for pitch class n. Bits above 11 are ignored, as
    // the 0xf091 row shows.
    unsigned short mask;
    std::vector<int> voicing;
    // Expected notes in trace order, which is also the send order for a pass that starts from
    // empty memory.
    std::vector<int> desired;
    // Text the trace appends to the config line. Only voicing outputs have one, and it says
    // whether the voicing or the mask was used.
    const char* configSuffix;
};

TEST_F (NoteGenerationTest, DesiredNotesPerOutputType)
{
    // Worked rows. Scale classes from octave 60 with root 9 start at 69, and notes from 72 up fold
    // back by 12, so 73 becomes 61. Root -3 is not folded to 9, so those notes start at 57. At
    // octave 120, notes above 127 are dropped. A voicing is shifted by the octave, so at -60 the
    // notes 50, 64 and 200 leave only 4; an empty voicing falls back to the mask. Chord pitch
    // classes are not shifted by the root: 0x884 at 60 gives 62, 67, 71.
    const std::vector<DesiredNotesCase> cases {
        // type, octave, scale root, class, chord root, mask, voicing, desired (in order), suffix
        { "current_scale_pitch_classes", 60, 9, 1, 0, 0, {}, { 69, 71, 61, 62, 64, 66, 68 }, "" },
        { "current_scale_pitch_classes", 0, 0, 4, 0, 0, {}, { 0, 1, 3, 4, 6, 7, 9, 10 }, "" },
        { "current_scale_pitch_classes", 120, 0, 1, 0, 0, {}, { 120, 122, 124, 125, 127 }, "" },
        { "current_scale_pitch_classes", 60, -3, 1, 0, 0, {}, { 57, 59, 61, 62, 64, 66, 68 }, "" },
        { "current_scale_root", 48, 9, 1, 0, 0, {}, { 57 }, "" },
        { "current_scale_root", 120, 9, 1, 0, 0, {}, {}, "" },
        { "current_scale_class", 60, 0, 3, 0, 0, {}, { 63 }, "" },
        { "current_scale_class", -1, 0, 0, 0, 0, {}, {}, "" },
        { "current_chord_root", 36, 0, 1, 7, 0, {}, { 43 }, "" },
        { "current_chord_original_voicing", 0, 0, 1, 0, 0x91, { 60, 64, 67 }, { 60, 64, 67 }, " (from VOICING)" },
        { "current_chord_original_voicing", 0, 0, 1, 0, 0, { 67, 60, 64 }, { 67, 60, 64 }, " (from VOICING)" },
        { "current_chord_original_voicing", -60, 0, 1, 0, 0, { 50, 64, 200 }, { 4 }, " (from VOICING)" },
        { "current_chord_original_voicing", 48, 0, 1, 0, 0x091, {}, { 48, 52, 55 }, " (FALLBACK from pitch classes)" },
        { "current_chord_original_voicing", 48, 0, 1, 0, 0xf091, {}, { 48, 52, 55 }, " (FALLBACK from pitch classes)" },
        { "current_chord_original_voicing", 48, 0, 1, 0, 0, {}, {}, " (FALLBACK from pitch classes)" },
        { "chord_pitch_classes", 60, 0, 1, 7, 0x884, { 55, 59, 62 }, { 62, 67, 71 }, "" },
        { "chord_pitch_classes", 60, 0, 1, 0, 0, {}, {}, "" },
        { "chord_pitch_classes", 120, 0, 1, 0, 0x091, {}, { 120, 124, 127 }, "" },
        { "ableton_scale_awareness", 36, 2, 3, 0, 0, {}, { 38, 61 }, "" },
        { "ableton_scale_awareness", 0, 0, 0, 0, 0, {}, { 0, 31 }, "" },
        { "ableton_scale_awareness", 0, 0, 1, 0, 0, {}, { 0, 12 }, "" },
        { "ableton_scale_awareness", 0, 0, 2, 0, 0, {}, { 0, 26 }, "" },
        { "ableton_scale_awareness", 0, 0, 4, 0, 0, {}, { 0, 21 }, "" },
        { "ableton_scale_awareness", 0, 5, 5, 0, 0, {}, {}, "" },
        { "ableton_scale_awareness", 0, 0, 6, 0, 0, {}, { 0, 19 }, "" },
        { "ableton_scale_awareness", 100, 0, 0, 0, 0, {}, { 100 }, "" },
        { "unknown", 60, 0, 1, 0, 0x91, { 60 }, {}, "" },
        { "Current_Chord_Root", 60, 0, 1, 0, 0x91, { 60 }, {}, "" },
        { "current_chord_root", INT_MAX, 0, 1, 7, 0, {}, {}, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.type) + " octave " + juce::String (c.octave) + " class "
                      + juce::String (c.scaleClass));

        // A fresh processor for each row starts with empty memory, so the wire holds one note-on
        // per desired note. port-a is reopened because the new instance has no ports open.
        processor = std::make_unique<VeltraneProcessor> (devices);
        processor->openMidiOutput ("port-a");
        devices->clearRecordings();

        configure (outputsJson ({ outputJson (c.type, "port-a", 0, c.octave) }));
        setScale (c.scaleRoot, c.scaleClass);
        setChordFields (c.chordRoot, c.mask, c.voicing);

        const auto trace = traceOf ([&]
                                    { processor->generateMidiForAllOutputs (true); });

        juce::StringArray desiredText;
        for (const auto note : c.desired)
            desiredText.add (juce::String (note));
        const auto expectedConfigLine = "[B] config type=" + juce::String (c.type) + " desiredNotes=["
                                        + desiredText.joinIntoString (",") + "]" + c.configSuffix;
        // trace[0] is the ENTER line, so the config line comes second.
        EXPECT_EQ (trace[1].toStdString(), expectedConfigLine.toStdString());

        Bytes expectedWire;
        for (const auto note : c.desired)
            for (const auto byte : noteOn (0, note))
                expectedWire.push_back (byte);
        EXPECT_EQ (wire ("port-a"), expectedWire);

        // Comparing as a set lets the memory check ignore the order the row lists.
        EXPECT_EQ (sounding ("port-a:0"), std::set<int> (c.desired.begin(), c.desired.end()));
    }
}

TEST_F (NoteGenerationTest, RepeatedVoicingNoteIsSwitchedOnOnceSoOneNoteOffEndsIt)
{
    configure (outputsJson ({ outputJson ("current_chord_original_voicing", "port-a", 0, 0) }));
    // With a non-empty voicing the mask is not used; 60 appears twice in this voicing.
    setChordFields (0, 0x01, { 60, 64, 60 });

    const auto trace = traceOf ([&]
                                { processor->generateMidiForAllOutputs (false); });

    EXPECT_EQ (wire ("port-a"), concat ({ noteOn (0, 60), noteOn (0, 64) }));
    EXPECT_EQ (sounding ("port-a:0"), (std::set<int> { 60, 64 }));
    // The trace keeps the repeat in the desired list, but the ON list holds each note once.
    EXPECT_EQ (trace[2].toStdString(),
               withPassNumber ({ "[B2] DELTA ANALYSIS call#{N}: active=[] desired=[60,64,60] OFF=[] ON=[60,64]" },
                               passNumberIn (trace))[0]
                   .toStdString());

    // The next chord releases the note with a single note-off and nothing stays on.
    devices->clearRecordings();
    setChordFields (0, 0x01, { 62 });
    processor->generateMidiForAllOutputs (false);
    // 60 gets a single note-off although the voicing named it twice, and the offs come before the
    // new on.
    EXPECT_EQ (wire ("port-a"), concat ({ noteOff (0, 60), noteOff (0, 64), noteOn (0, 62) }));
}

TEST_F (NoteGenerationTest, ChordPassLeavesScaleOutputsAloneAndScalePassUpdatesThem)
{
    configure (outputsJson ({ outputJson ("current_scale_root", "port-a", 0, 60),
                              outputJson ("current_chord_root", "port-a", 1, 60) }));
    setScale (2, 1);
    setChordFields (0, 0x91, {});
    // A scale pass (flag true) computes every output: 60 + 2 = 62 for the scale root, and 60 for
    // chord root 0.
    processor->generateMidiForAllOutputs (true);
    EXPECT_EQ (wire ("port-a"), concat ({ noteOn (0, 62), noteOn (1, 60) }));
    devices->clearRecordings();

    setScale (4, 1);
    setChordFields (7, 0x884, {});
    // A chord pass (flag false) skips the scale-type output, so the new scale root 4 is not played
    // yet, while the chord root moves to 67.
    const auto chordTrace = traceOf ([&]
                                     { processor->generateMidiForAllOutputs (false); });

    EXPECT_EQ (wire ("port-a"), concat ({ noteOff (1, 60), noteOn (1, 67) })) << "scale output stays on 62";
    EXPECT_EQ (sounding ("port-a:0"), (std::set<int> { 62 }));
    EXPECT_FALSE (chordTrace.joinIntoString ("\n").contains ("type=current_scale_root"));
    devices->clearRecordings();

    // The next scale pass catches up and moves the scale root from 62 to 64.
    processor->generateMidiForAllOutputs (true);

    EXPECT_EQ (wire ("port-a"), concat ({ noteOff (0, 62), noteOn (0, 64) }));
    EXPECT_EQ (sounding ("port-a:0"), (std::set<int> { 64 }));
}

TEST_F (NoteGenerationTest, HexatonicTurnsOffWhatTheHostScaleOutputPlayed)
{
    configure (outputsJson ({ outputJson ("ableton_scale_awareness", "port-a", 0, 36) }));
    // Class 3 at octave 36 with root 2 desires 38 and 61. Class 5 desires nothing, so the next
    // pass turns both off.
    setScale (2, 3);
    processor->generateMidiForAllOutputs (true);
    EXPECT_EQ (wire ("port-a"), concat ({ noteOn (0, 38), noteOn (0, 61) }));
    devices->clearRecordings();

    setScale (2, 5);
    processor->generateMidiForAllOutputs (true);

    EXPECT_EQ (wire ("port-a"), concat ({ noteOff (0, 38), noteOff (0, 61) }));
    EXPECT_TRUE (sounding ("port-a:0").empty());
}

TEST_F (NoteGenerationTest, OutputOfUnknownTypeSilencesItsKey)
{
    configure (outputsJson ({ outputJson ("chord_pitch_classes", "port-a", 0, 60) }));
    setChordFields (0, 0x91, {});
    processor->generateMidiForAllOutputs (false);
    devices->clearRecordings();

    // A numeric type matches no output type. Its desired set is empty, so all the notes on its key
    // are released.
    configure (outputsJson ({ "{\"type\":9,\"outputPortId\":\"port-a\",\"channel\":0}" }));
    processor->generateMidiForAllOutputs (false);

    EXPECT_EQ (wire ("port-a"), concat ({ noteOff (0, 60), noteOff (0, 64), noteOff (0, 67) }));
    EXPECT_TRUE (sounding ("port-a:0").empty());
}

//==============================================================================
TEST_F (NoteGenerationTest, SameKeyOutputsShareOneMemoryAndTheLastOneWins)
{
    // A plays the chord root an octave below B's chord tones, on the same port and channel.
    configure (outputsJson ({ outputJson ("current_chord_root", "port-a", 0, 48),
                              outputJson ("chord_pitch_classes", "port-a", 0, 60) }));

    // Mask 0x091 gives 60, 64 and 67 for the chord output, and the root output at octave 48 gives
    // 48.
    setChordFields (0, 0x091, {});
    processor->generateMidiForAllOutputs (false);

    // A turns 48 on from an empty memory; B then turns it off and plays its own notes.
    EXPECT_EQ (wire ("port-a"),
               concat ({ noteOn (0, 48), noteOff (0, 48), noteOn (0, 60), noteOn (0, 64), noteOn (0, 67) }));
    EXPECT_EQ (sounding ("port-a:0"), (std::set<int> { 60, 64, 67 }));
    // Replaying the wire gives the same three notes on channel 0 that the memory holds.
    EXPECT_EQ (soundingAfter (devices->messagesSentTo ("port-a"))[0], (std::set<int> { 60, 64, 67 }));
    EXPECT_EQ (deviceNotesSounding (*processor).size(), 1u) << "one key, one memory";

    setChordFields (9, 0x211, {}); // A minor: 0, 4, 9
    processor->generateMidiForAllOutputs (false);

    // A is compared with what B left; B with what A just left. 60 and 64 were B's before and
    // still are: A turns them off and B turns them on again.
    const auto allMessages = devices->messagesSentTo ("port-a");
    // The first five messages belong to the first pass.
    const auto secondPass = std::vector<Bytes> (allMessages.begin() + 5, allMessages.end());
    EXPECT_EQ (secondPass, (std::vector<Bytes> { noteOff (0, 60), noteOff (0, 64), noteOff (0, 67), noteOn (0, 57),
                                                 noteOff (0, 57), noteOn (0, 60), noteOn (0, 64), noteOn (0, 69) }));
    EXPECT_EQ (sounding ("port-a:0"), (std::set<int> { 60, 64, 69 }));
    EXPECT_EQ (soundingAfter (devices->messagesSentTo ("port-a"))[0], (std::set<int> { 60, 64, 69 }));
}

TEST_F (NoteGenerationTest, SameKeyNoteThatBothOutputsWantStaysOn)
{
    // Both outputs want 60. The root output turns it on; the chord output finds it in the shared
    // memory, leaves it alone and adds 64 and 67, with no off in between.
    configure (outputsJson ({ outputJson ("current_chord_root", "port-a", 0, 60),
                              outputJson ("chord_pitch_classes", "port-a", 0, 60) }));

    setChordFields (0, 0x091, {});
    processor->generateMidiForAllOutputs (false);

    EXPECT_EQ (wire ("port-a"), concat ({ noteOn (0, 60), noteOn (0, 64), noteOn (0, 67) }));
    EXPECT_EQ (sounding ("port-a:0"), (std::set<int> { 60, 64, 67 }));
}

//==============================================================================
TEST_F (NoteGenerationTest, NegativeChannelIsSentOnTheFirstChannelButKeyedAsConfigured)
{
    // Root 0 and then root 2 on channel -1. The bytes use status 0x90 and 0x80, the first MIDI
    // channel, while the memory lives under port-a:-1 and port-a:0 stays empty.
    configure (outputsJson ({ outputJson ("current_chord_root", "port-a", -1, 60) }));
    setChordFields (0, 0, {});
    processor->generateMidiForAllOutputs (false);
    setChordFields (2, 0, {});
    processor->generateMidiForAllOutputs (false);

    EXPECT_EQ (wire ("port-a"), (Bytes { 0x90, 60, 0x7f, 0x80, 60, 0x00, 0x90, 62, 0x7f }));
    EXPECT_TRUE (sounding ("port-a:0").empty());
    EXPECT_EQ (sounding ("port-a:-1"), (std::set<int> { 62 }));
}

TEST_F (NoteGenerationTest, TooLargeChannelsAreSentOnTheLastChannelButKeyedApart)
{
    configure (outputsJson ({ outputJson ("current_chord_root", "port-a", 16, 60),
                              outputJson ("current_chord_root", "port-a", 99, 72) }));
    // Root 0 gives 60 and 72 from the two octaves.
    setChordFields (0, 0, {});
    processor->generateMidiForAllOutputs (false);

    // Separate keys, so neither output sees the other's note, though both share channel 16 on the wire.
    EXPECT_EQ (wire ("port-a"), (Bytes { 0x9f, 60, 0x7f, 0x9f, 72, 0x7f }));
    EXPECT_EQ (sounding ("port-a:16"), (std::set<int> { 60 }));
    EXPECT_EQ (sounding ("port-a:99"), (std::set<int> { 72 }));
}

//==============================================================================
TEST_F (NoteGenerationTest, ClosedPortSendsNothingButItsNotesAreRecordedAndTraced)
{
    configure (outputsJson ({ outputJson ("current_chord_root", "port-b", 0, 60) }));
    setChordFields (0, 0, {});

    // port-b is configured but not open. The pass still computes and traces its notes, but nothing
    // reaches the device.
    const auto trace = traceOf ([&]
                                { processor->generateMidiForAllOutputs (false); });

    EXPECT_TRUE (wire ("port-b").empty());
    EXPECT_TRUE (trace.contains ("[SEND source=headless] ON note=60"));
    EXPECT_EQ (sounding ("port-b:0"), (std::set<int> { 60 }));

    // Opened later, the port receives only later differences.
    processor->openMidiOutput ("port-b");
    // Same chord after opening: the memory already holds 60, so there is no difference and nothing
    // is sent.
    setChordFields (0, 0, {});
    processor->generateMidiForAllOutputs (false);
    EXPECT_TRUE (wire ("port-b").empty());

    setChordFields (5, 0, {});
    processor->generateMidiForAllOutputs (false);
    // The off for 60 goes to the device even though its on never did.
    EXPECT_EQ (wire ("port-b"), concat ({ noteOff (0, 60), noteOn (0, 65) }));
}

TEST_F (NoteGenerationTest, ReplacedOutputsSilenceTheKeysNoOutputUsesAtOnce)
{
    configure (outputsJson ({ outputJson ("chord_pitch_classes", "port-a", 0, 60) }));
    // setCurrentChord with a new name runs a pass, which sounds C on port-a.
    processor->setCurrentChord ("C", 0, 0x091, {});
    EXPECT_EQ (wire ("port-a"), concat ({ noteOn (0, 60), noteOn (0, 64), noteOn (0, 67) }));

    // Replacing the list moves the only output to port-p, so no output uses port-a:0 any more.
    const auto trace = traceOf ([&]
                                { configure (outputsJson ({ outputJson ("chord_pitch_classes", "port-p", 0, 60) })); });

    // The old port's notes end when the configuration is replaced, ascending, traced like a pass.
    EXPECT_EQ (wire ("port-a"), concat ({ noteOn (0, 60), noteOn (0, 64), noteOn (0, 67),
                                          noteOff (0, 60), noteOff (0, 64), noteOff (0, 67) }));
    expectLines (trace, { "[SEND source=headless] OFF note=60", "[SEND source=headless] OFF note=64",
                          "[SEND source=headless] OFF note=67" });
    // The memory keeps only the key the new output uses, and that key starts empty.
    EXPECT_EQ (deviceNotesSounding (*processor), (std::map<juce::String, std::set<int>> { { "port-p:0", {} } }));

    processor->setCurrentChord ("F", 5, 0x221, {});
    EXPECT_EQ (wire ("port-p"), concat ({ noteOn (0, 60), noteOn (0, 65), noteOn (0, 69) }));
    // Replaying port-a shows that nothing is left on after the replacement.
    EXPECT_TRUE (soundingAfter (devices->messagesSentTo ("port-a"))[0].empty());
}

TEST_F (NoteGenerationTest, ChangingOrRemovingAnOutputLeavesNothingStuck)
{
    struct Change
    {
        const char* what;
        juce::String settings;
    };

    // Both outputs are on port-a: chord classes on channel 0 and chord root on channel 1. Each
    // change alters or removes the channel 0 output.
    const auto before = outputsJson ({ outputJson ("chord_pitch_classes", "port-a", 0, 60),
                                       outputJson ("current_chord_root", "port-a", 1, 36) });
    const std::vector<Change> changes {
        { "removed", outputsJson ({ outputJson ("current_chord_root", "port-a", 1, 36) }) },
        { "all removed", "[]" },
        { "port changed", outputsJson ({ outputJson ("chord_pitch_classes", "port-p", 0, 60),
                                         outputJson ("current_chord_root", "port-a", 1, 36) }) },
        { "channel changed", outputsJson ({ outputJson ("chord_pitch_classes", "port-a", 2, 60),
                                            outputJson ("current_chord_root", "port-a", 1, 36) }) },
        { "type changed", outputsJson ({ outputJson ("current_chord_root", "port-a", 0, 60),
                                         outputJson ("current_chord_root", "port-a", 1, 36) }) },
        { "moved onto a shared key", outputsJson ({ outputJson ("chord_pitch_classes", "port-a", 1, 60),
                                                    outputJson ("current_chord_root", "port-a", 1, 36) }) },
    };

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.what);
        // A fresh processor with both ports open gives each change clean memory and clean
        // recordings.
        processor = std::make_unique<VeltraneProcessor> (devices);
        processor->openMidiOutput ("port-a");
        processor->openMidiOutput ("port-p");
        devices->clearRecordings();

        configure (before);
        // C is played under the old list, then the list is replaced, then F is played under the
        // new one.
        processor->setCurrentChord ("C", 0, 0x091, {});
        configure (change.settings);
        processor->setCurrentChord ("F", 5, 0x221, {});

        NoteLedger ledger;
        // NoteLedger replays what each port received. An empty mismatch list means the wire and
        // the processor's memory agree for both ports.
        for (const auto* port : { "port-a", "port-p" })
            ledger.addFrom (port, devices->messagesSentTo (port), 0);
        EXPECT_EQ (ledger.findMismatches (deviceNotesSounding (*processor), { "port-a", "port-p" }), juce::StringArray());

        // Whatever the new outputs want, the old C chord on channel 0 is gone.
        const auto sounding = soundingAfter (devices->messagesSentTo ("port-a"));
        // F also contains 60, which a new output may sound again, so only 64 and 67, the notes of
        // C alone, are checked.
        for (const auto note : { 64, 67 })
            EXPECT_EQ (sounding.count (0) != 0 ? sounding.at (0).count (note) : 0u, 0u) << note;
    }
}
