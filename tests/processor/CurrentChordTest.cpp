/*
 * Tests of setCurrentChord on the EngineTest fixture, each tracing one call and checking its log
 * lines, the bytes recorded on a fake port and the chord the processor stores. The traced lines
 * show that a call runs a generateMidiForAllOutputs(false) pass only when the name differs from
 * the last one, compared exactly. When the name is the same, the call stores the new root, mask
 * and voicing and sends nothing. Those stored values sound at the next pass that some other call
 * starts.
 */
#include "OutputTestFixture.h"

using CurrentChordTest = EngineTest;

TEST_F (CurrentChordTest, FirstNamedChordStartsOneChordPass)
{
    configure (outputsJson ({ outputJson ("chord_pitch_classes", "port-a", 0, 48),
                              outputJson ("current_scale_root", "port-a", 1, 60) }));

    // traceOf returns the lines logged while the lambda runs: the argument line comes first and
    // the decision line second, which the later trace[0] and trace[1] checks rely on.
    const auto trace = traceOf ([&]
                                { processor->setCurrentChord ("Cmaj", 0, 0x91, {}); });

    // withPassNumber puts the pass number read from this trace in place of each {N}, because the
    // expected lines can't know the counter's value in advance. Mask 0x91 has bits 0, 4 and 7 set,
    // so the chord_pitch_classes output with base 48 wants 48, 52 and 55.
    expectLines (trace, withPassNumber ({
                                            "[A] setCurrentChord: name=Cmaj root=0 bitmask=0x91 voicing.size()=0",
                                            "[A] setCurrentChord: name changed, calling generateMidiForAllOutputs(false)",
                                            "[B] generateMidiForAllOutputs() ENTER call #{N} SCALE=major root=0 | CHORD=Cmaj chordRoot=0 voicing.size()=0 bitmask=0x91",
                                            "[B] config type=chord_pitch_classes desiredNotes=[48,52,55]",
                                            "[B2] DELTA ANALYSIS call#{N}: active=[] desired=[48,52,55] OFF=[] ON=[48,52,55]",
                                            "[SEND source=headless] ON note=48",
                                            "[SEND source=headless] ON note=52",
                                            "[SEND source=headless] ON note=55",
                                            "[B2] FINAL activeNotes=[48,52,55]",
                                            "[B] generateMidiForAllOutputs() EXIT",
                                        },
                                        passNumberIn (trace)));

    // The pass runs with false, so the current_scale_root output on channel 1 gets nothing; only
    // the three chord notes on channel 0 reach the port.
    EXPECT_EQ (wire ("port-a"), concat ({ noteOn (0, 48), noteOn (0, 52), noteOn (0, 55) })) << "scale output skipped";

    // It is now the last chord played: the same name again plays nothing.
    devices->clearRecordings();
    EXPECT_EQ (traceOf ([&]
                        { processor->setCurrentChord ("Cmaj", 0, 0x91, {}); })[1],
               "[A] setCurrentChord: name unchanged, SKIPPING generateMidiForAllOutputs()");
    EXPECT_TRUE (wire ("port-a").empty());
}

TEST_F (CurrentChordTest, SameNameStoresTheNewValuesAndSendsNothing)
{
    // This output plays the stored voicing itself, so the voicing given at the second call is what
    // a later pass must sound.
    configure (outputsJson ({ outputJson ("current_chord_original_voicing", "port-a", 0, 0) }));
    processor->setCurrentChord ("C", 0, 0x91, { 48, 52, 55 });
    devices->clearRecordings();

    const auto trace = traceOf ([&]
                                { processor->setCurrentChord ("C", 2, 0x94, { 60, 64, 67, 72 }); });

    expectLines (trace, {
                            "[A] setCurrentChord: name=C root=2 bitmask=0x94 voicing.size()=4 voicing=[60,64,67,72]",
                            "[A] setCurrentChord: name unchanged, SKIPPING generateMidiForAllOutputs()",
                        });
    EXPECT_TRUE (wire ("port-a").empty());
    const auto stored = processor->getCurrentChord();
    EXPECT_EQ (stored.root, 2);
    EXPECT_EQ (stored.pitchClasses, 0x94);
    EXPECT_EQ (stored.voicing, (std::vector<int> { 60, 64, 67, 72 }));
    // No pass ran, so the notes from the first call still sound while the stored chord already
    // holds the new values.
    EXPECT_EQ (sounding ("port-a:0"), (std::set<int> { 48, 52, 55 }));

    // The stored voicing sounds at the next pass that something else starts.
    processor->generateMidiForAllOutputs (true);
    // The pass compares the sounding notes with the new voicing: it releases all three old notes
    // before it sends the four new ones.
    EXPECT_EQ (wire ("port-a"), concat ({ noteOff (0, 48), noteOff (0, 52), noteOff (0, 55), noteOn (0, 60),
                                          noteOn (0, 64), noteOn (0, 67), noteOn (0, 72) }));
}

// The trace reports an empty name as unchanged, so before any chord it matches the stored name and
// no pass starts.
TEST_F (CurrentChordTest, EmptyNameBeforeAnyChordStartsNoPass)
{
    configure (outputsJson ({ outputJson ("chord_pitch_classes", "port-a", 0, 60) }));

    const auto trace = traceOf ([&]
                                { processor->setCurrentChord ({}, 0, 0, {}); });

    expectLines (trace, {
                            "[A] setCurrentChord: name= root=0 bitmask=0x0 voicing.size()=0",
                            "[A] setCurrentChord: name unchanged, SKIPPING generateMidiForAllOutputs()",
                        });
    EXPECT_TRUE (wire ("port-a").empty());
    EXPECT_TRUE (sounding ("port-a:0").empty());
}

// The last name, the empty one, follows "C" and so counts as a change; a pass number above zero
// shows that a pass really ran.
TEST_F (CurrentChordTest, EveryNameChangeStartsAPassEvenBackToAnEarlierName)
{
    for (const auto* name : { "C", "G", "C", "" })
    {
        SCOPED_TRACE (name);
        const auto trace = traceOf ([&]
                                    { processor->setCurrentChord (name, 0, 0x91, {}); });
        EXPECT_EQ (trace[1], "[A] setCurrentChord: name changed, calling generateMidiForAllOutputs(false)");
        EXPECT_GT (passNumberIn (trace), 0);
    }
}

// Only the case of the first letter differs, and that alone is a change.
TEST_F (CurrentChordTest, NameComparisonIsExact)
{
    processor->setCurrentChord ("Cmaj", 0, 0x91, {});

    const auto trace = traceOf ([&]
                                { processor->setCurrentChord ("cmaj", 0, 0x91, {}); });

    EXPECT_EQ (trace[1], "[A] setCurrentChord: name changed, calling generateMidiForAllOutputs(false)");
}

// A negative root, a mask wider than twelve pitch classes and notes outside 0 to 127 are all
// logged and stored as given.
TEST_F (CurrentChordTest, ValuesAreStoredWithoutRangeChecks)
{
    const auto trace = traceOf ([&]
                                { processor->setCurrentChord ("odd", -5, 0xffff, { -3, 200, 60 }); });

    EXPECT_EQ (trace[0], "[A] setCurrentChord: name=odd root=-5 bitmask=0xffff voicing.size()=3 voicing=[-3,200,60]");
    const auto stored = processor->getCurrentChord();
    EXPECT_EQ (stored.name, "odd");
    EXPECT_EQ (stored.root, -5);
    EXPECT_EQ (stored.pitchClasses, 0xffff);
    EXPECT_EQ (stored.voicing, (std::vector<int> { -3, 200, 60 }));
}

// The mask is logged in lowercase hex without padding, and the voicing list appears only when the
// voicing has notes.
TEST_F (CurrentChordTest, MaskAndVoicingFormatting)
{
    EXPECT_EQ (traceOf ([&]
                        { processor->setCurrentChord ("a", 0, 0x91, { 48, 52, 55 }); })[0],
               "[A] setCurrentChord: name=a root=0 bitmask=0x91 voicing.size()=3 voicing=[48,52,55]");
    EXPECT_EQ (traceOf ([&]
                        { processor->setCurrentChord ("b", 11, 0, {}); })[0],
               "[A] setCurrentChord: name=b root=11 bitmask=0x0 voicing.size()=0");
    EXPECT_EQ (traceOf ([&]
                        { processor->setCurrentChord ("c", 0, 0xabc, { 7 }); })[0],
               "[A] setCurrentChord: name=c root=0 bitmask=0xabc voicing.size()=1 voicing=[7]");
}

// The call is made from inside withEngineParts, with the engine lock already held, and still
// completes its pass: root 2 at base 60 sends note 62.
TEST_F (CurrentChordTest, CallerMayAlreadyHoldTheEngineLock)
{
    configure (outputsJson ({ outputJson ("current_chord_root", "port-a", 0, 60) }));

    processor->withEngineParts ([&] (VeltraneProcessor::EngineParts&)
                                { processor->setCurrentChord ("D", 2, 0x244, {}); });

    EXPECT_EQ (wire ("port-a"), noteOn (0, 62));
}
