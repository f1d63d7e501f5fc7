/*
 * Tests how the processor turns the output-settings JSON into its list of output configs, and what
 * it sends and remembers when that list is replaced. Each test sets the list through the fixture's
 * configure. It then reads back getOutputConfigs, the bytes the fake devices recorded, or the
 * notes the processor remembers per "port:channel" key. The replacement tests work in a fixed
 * order: configure, then seed notes with assumeSounding or run a pass, then replace, then inspect.
 * The later tests compare applying settings from the page with restoring a saved project, and use
 * a NoteLedger to check that the remembered notes match what the wire left sounding.
 */
#include "OutputTestFixture.h"
#include "support/NoteLedger.h"

using OutputConfigsTest = EngineTest;

namespace
{
// One expected config row, in the order the JSON listed it; plain C strings let rows be written as
// brace lists.
struct Expected
{
    const char* type;
    const char* port;
    int channel;
    int octave;
};

// The size check is an ASSERT, so a wrong count stops the test before the loop can index past the
// end of expected. The fields are compared position by position, so the processor must keep the
// JSON element order.
void expectConfigs (const juce::Array<VeltraneProcessor::MidiOutputConfig>& actual, std::vector<Expected> expected)
{
    ASSERT_EQ (actual.size(), (int) expected.size());
    for (int i = 0; i < actual.size(); ++i)
    {
        SCOPED_TRACE ("record " + juce::String (i));
        EXPECT_EQ (actual[i].type, juce::String (expected[(size_t) i].type));
        EXPECT_EQ (actual[i].outputPortId, juce::String (expected[(size_t) i].port));
        EXPECT_EQ (actual[i].channel, expected[(size_t) i].channel);
        EXPECT_EQ (actual[i].octave, expected[(size_t) i].octave);
    }
}
} // namespace

// Covers the empty string, an empty array, an object, non-JSON, a bare number and an unterminated
// array. Each of these leaves no outputs at all rather than keeping the previous list.
TEST_F (OutputConfigsTest, TextThatIsNoArrayGivesNoOutputs)
{
    for (const auto* text : { "", "[]", "{}", "not json", "{\"type\":\"current_chord_root\",\"outputPortId\":\"a\"}",
                              "42", "[{\"type\":\"current_chord_root\",\"outputPortId\":\"a\"}" })
    {
        SCOPED_TRACE (text);
        // Each text starts from a one-output list, so the ASSERT proves that the empty result at
        // the end comes from the text itself.
        configure (outputsJson ({ outputJson ("current_chord_root", "port-a", 0, 0) }));
        ASSERT_EQ (processor->getOutputConfigs().size(), 1);

        configure (text);

        EXPECT_TRUE (processor->getOutputConfigs().isEmpty());
        EXPECT_EQ (processor->getPageRestoreTexts().midiOutputsSettings, juce::String (text)) << "the text is kept as it came";
    }
}

// Codes 0 to 5 map to names by position. 6, -1 and 9 all become "unknown". Element 4 carries
// channel 1 to show that the other fields still parse when a code is used.
TEST_F (OutputConfigsTest, IntegerTypeCodesBecomeTypeNames)
{
    configure (R"([{"type":0,"outputPortId":"p"},{"type":1,"outputPortId":"p"},{"type":2,"outputPortId":"p"},
                  {"type":3,"outputPortId":"p"},{"type":4,"outputPortId":"p","channel":1,"octave":0},
                  {"type":5,"outputPortId":"p"},{"type":6,"outputPortId":"p"},{"type":-1,"outputPortId":"p"},
                  {"type":9,"outputPortId":"p"}])");

    expectConfigs (processor->getOutputConfigs(), {
                                                      { "current_scale_pitch_classes", "p", 0, 0 },
                                                      { "current_scale_root", "p", 0, 0 },
                                                      { "current_scale_class", "p", 0, 0 },
                                                      { "current_chord_root", "p", 0, 0 },
                                                      { "current_chord_original_voicing", "p", 1, 0 },
                                                      { "ableton_scale_awareness", "p", 0, 0 },
                                                      { "unknown", "p", 0, 0 },
                                                      { "unknown", "p", 0, 0 },
                                                      { "unknown", "p", 0, 0 },
                                                  });
}

// Only an in-range JSON integer counts as a code. The string "4" stays text, 12345678901 overflows
// a code and keeps its digits, and 2.5 is kept in the text form juce::var gives it.
TEST_F (OutputConfigsTest, OtherTypeValuesAreKeptAsText)
{
    configure (R"([{"type":"chord_pitch_classes","outputPortId":"p"},
                  {"type":"anything else","outputPortId":"p"},
                  {"type":"4","outputPortId":"p"},
                  {"type":12345678901,"outputPortId":"p"},
                  {"type":2.5,"outputPortId":"p"}])");

    const auto configs = processor->getOutputConfigs();
    ASSERT_EQ (configs.size(), 5);
    EXPECT_EQ (configs[0].type, "chord_pitch_classes");
    EXPECT_EQ (configs[1].type, "anything else");
    EXPECT_EQ (configs[2].type, "4") << "a numeric string is no code";
    EXPECT_EQ (configs[3].type, "12345678901") << "too large for a code: its digits";
    // Compared against juce::var's own conversion, so the test does not depend on how a double is
    // formatted.
    EXPECT_EQ (configs[4].type, juce::var (2.5).toString());
}

// The list keeps only objects with a non-empty type and a non-empty port. Numbers, strings, null
// and arrays are dropped, as are elements missing either key or with an empty or null type.
// Unknown keys such as "extra" are ignored, and a missing channel or octave reads as 0.
TEST_F (OutputConfigsTest, ElementsWithoutTypeOrPortOrNotObjectsAreDropped)
{
    configure (R"([1, "text", {"type":"current_chord_root","outputPortId":"keep-1","channel":3,"octave":-12},
                  {"type":"current_chord_root","outputPortId":""},
                  {"type":"current_chord_root"},
                  {"outputPortId":"p"},
                  {"type":"","outputPortId":"p"},
                  {"type":null,"outputPortId":"p"},
                  null, [1, 2],
                  {"type":"chord_pitch_classes","outputPortId":"keep-2","extra":true}])");

    expectConfigs (processor->getOutputConfigs(), {
                                                      { "current_chord_root", "keep-1", 3, -12 },
                                                      { "chord_pitch_classes", "keep-2", 0, 0 },
                                                  });
}

// Fractions truncate toward zero, so 2.9 becomes 2 and -7.9 becomes -7. Numeric strings are
// parsed, so "48" becomes 48. Out-of-range values such as -1 and 500 are kept as they are. "x"
// reads as 0, true as 1, and a numeric port 7 becomes the text "7".
TEST_F (OutputConfigsTest, ChannelAndOctaveAreReadLenientlyAndStoredUnchecked)
{
    configure (R"([{"type":"a","outputPortId":"p","channel":2.9,"octave":-7.9},
                  {"type":"a","outputPortId":"p","channel":"5","octave":"48"},
                  {"type":"a","outputPortId":"p","channel":-1,"octave":500},
                  {"type":"a","outputPortId":"p","channel":99,"octave":"x"},
                  {"type":"a","outputPortId":7,"channel":true}])");

    expectConfigs (processor->getOutputConfigs(), {
                                                      { "a", "p", 2, -7 },
                                                      { "a", "p", 5, 48 },
                                                      { "a", "p", -1, 500 },
                                                      { "a", "p", 99, 0 },
                                                      { "a", "7", 1, 0 },
                                                  });
}

// Configs are not merged or deduplicated by port and channel; both stay in their order.
TEST_F (OutputConfigsTest, TwoOutputsOnOnePortAndChannelAreBothKept)
{
    configure (outputsJson ({ outputJson ("current_chord_root", "port-a", 0, 48),
                              outputJson ("chord_pitch_classes", "port-a", 0, 60) }));

    expectConfigs (processor->getOutputConfigs(), {
                                                      { "current_chord_root", "port-a", 0, 48 },
                                                      { "chord_pitch_classes", "port-a", 0, 60 },
                                                  });
}

// The first list uses port-a:0 and port-b:0, and the second uses only port-c:4. Replacing the list
// therefore ends port-a's seeded notes, adds an empty port-c:4 key, and leaves port-b unopened.
TEST_F (OutputConfigsTest, ParsingReplacesTheListAndTouchesNothingElse)
{
    configure (outputsJson ({ outputJson ("current_chord_root", "port-a", 0, 0),
                              outputJson ("current_chord_root", "port-b", 0, 0) }));
    // Seeds the notes as if an earlier pass had played them on port-a, which is open.
    assumeSounding ("port-a:0", { 60, 64 });
    configure (outputsJson ({ outputJson ("chord_pitch_classes", "port-c", 4, 12) }));

    expectConfigs (processor->getOutputConfigs(), { { "chord_pitch_classes", "port-c", 4, 12 } });
    // The key no output uses any more is silenced and forgotten; nothing else is sent.
    EXPECT_EQ (deviceNotesSounding (*processor), (std::map<juce::String, std::set<int>> { { "port-c:4", {} } }));
    // The note-offs go out in ascending note order on channel 0, and nothing else is sent.
    EXPECT_EQ (wire ("port-a"), concat ({ noteOff (0, 60), noteOff (0, 64) }));
    EXPECT_FALSE (processor->getOpenPortIdentifiers().contains ("port-b")) << "parsing opens no port";
    EXPECT_EQ (devices->openCount ("port-b"), 0);
}

// Each seeded key shows one way a key can be dropped: the open port with notes, the open port
// without notes, the port that was never opened, and the missing device. port-b:3 stays configured
// as a contrast.
TEST_F (OutputConfigsTest, ReplacedOutputsSilenceAndForgetEveryKeyNoOutputUses)
{
    configure (outputsJson ({ outputJson ("current_chord_root", "port-a", 0, 0), outputJson ("current_chord_root", "port-a", 5, 0),
                              outputJson ("current_chord_root", "port-b", 1, 0), outputJson ("current_chord_root", "nowhere", 2, 0),
                              outputJson ("current_chord_root", "port-b", 3, 0) }));
    assumeSounding ("port-a:0", { 64, 60 }); // open port: note-offs sent, then dropped
    assumeSounding ("port-a:5", {}); // open port, nothing sounding: dropped
    assumeSounding ("port-b:1", { 62 }); // port never opened: traced only, dropped
    assumeSounding ("nowhere:2", { 64 }); // no such device: traced only, dropped
    assumeSounding ("port-b:3", { 0, 65 }); // still configured: keeps 0, which its output plays now

    configure (outputsJson ({ outputJson ("current_chord_root", "port-b", 3, 0) }));

    // port-b:3 keeps only note 0. Its 65 is forgotten because the remaining output would not play
    // it now.
    EXPECT_EQ (deviceNotesSounding (*processor), (std::map<juce::String, std::set<int>> { { "port-b:3", { 0 } } }));
    for (const auto* forgotten : { "port-a:0", "port-a:5", "port-b:1", "nowhere:2" })
        EXPECT_TRUE (sounding (forgotten).empty()) << forgotten;
    // The notes were seeded as {64, 60}, but a std::set orders them, so 60 is switched off before
    // 64. The status byte 0x80 is note-off on channel 0, sent with velocity 0.
    EXPECT_EQ (wire ("port-a"), (Bytes { 0x80, 60, 0, 0x80, 64, 0 }));
}

//==============================================================================
namespace
{
// Builds a run of note-offs on one channel in the order given; an empty list gives no bytes.
Bytes noteOffs (int channel, std::initializer_list<int> notes)
{
    Bytes all;
    for (const auto note : notes)
        all = concat ({ all, noteOff (channel, note) });
    return all;
}

// Same as noteOffs, for note-ons.
Bytes noteOns (int channel, std::initializer_list<int> notes)
{
    Bytes all;
    for (const auto note : notes)
        all = concat ({ all, noteOn (channel, note) });
    return all;
}

/** A saved project holding these output settings, the chord C and the scale C Diatonic. */
juce::MemoryBlock projectWith (const juce::String& settings, const juce::String& chordName = "C", int chordRoot = 0,
                               unsigned short chordPitchClasses = 0x091)
{
    // The saving processor runs on its own fake devices, so nothing it does lands in the fixture's
    // recordings.
    VeltraneProcessor author (makeFakeDevices());
    author.replaceOutputSettings (settings);
    // The chord is stored after the settings and no pass runs, so the saved state holds settings
    // and chord only.
    author.withEngineParts ([&] (VeltraneProcessor::EngineParts& parts)
                            { parts.chord.restore ({ chordName, chordRoot, chordPitchClasses, {} }); });

    juce::MemoryBlock saved;
    author.getStateInformation (saved);
    return saved;
}
} // namespace

// Each case runs twice. From the page, the processor ends the notes the new outputs would not play
// and starts the new ones: an octave up gives seven note-offs followed by seven note-ons. A
// restored project only ends notes and leaves starting new ones to a later pass. Notes shared by
// both sides, such as 60 64 67 when a scale output becomes a chord output, get no messages at all.
TEST_F (OutputConfigsTest, ReplacedOutputsLeaveNothingSoundingThatTheyWouldNotPlayNow)
{
    struct Case
    {
        const char* what;
        juce::String before, after;
        Bytes fromThePage; // what applying the page's settings sends
        Bytes restored; // what restoring a project with them sends
    };

    const auto scaleAt = [] (int octave)
    { return outputJson ("current_scale_pitch_classes", "port-a", 0, octave); };
    // Uses two keys, channels 0 and 1, so the "nothing changed" case checks that replacing with
    // identical settings is silent on both.
    const auto twoKeys = outputsJson ({ scaleAt (60), outputJson ("chord_pitch_classes", "port-a", 1, 60) });

    // C Diatonic from 60 is 60 62 64 65 67 69 71; the chord C from 60 is 60 64 67.
    const std::vector<Case> cases {
        { "octave up", outputsJson ({ scaleAt (60) }), outputsJson ({ scaleAt (72) }),
          concat ({ noteOffs (0, { 60, 62, 64, 65, 67, 69, 71 }), noteOns (0, { 72, 74, 76, 77, 79, 81, 83 }) }),
          noteOffs (0, { 60, 62, 64, 65, 67, 69, 71 }) },
        { "scale output becomes a chord output", outputsJson ({ scaleAt (60) }),
          outputsJson ({ outputJson ("chord_pitch_classes", "port-a", 0, 60) }), noteOffs (0, { 62, 65, 69, 71 }),
          noteOffs (0, { 62, 65, 69, 71 }) },
        { "one of two outputs on a key removed",
          outputsJson ({ outputJson ("current_chord_root", "port-a", 0, 48), outputJson ("chord_pitch_classes", "port-a", 0, 60) }),
          outputsJson ({ outputJson ("current_chord_root", "port-a", 0, 48) }),
          concat ({ noteOffs (0, { 60, 64, 67 }), noteOn (0, 48) }), noteOffs (0, { 60, 64, 67 }) },
        { "nothing changed", twoKeys, twoKeys, {}, {} },
    };

    for (const auto& c : cases)
    {
        for (const bool fromProject : { false, true })
        {
            SCOPED_TRACE (juce::String (c.what) + (fromProject ? ", restored from a project" : ", from the page"));
            // A fresh processor per run keeps remembered notes from leaking between cases. The
            // devices are shared, so their recordings are cleared just after.
            processor = std::make_unique<VeltraneProcessor> (devices);
            processor->openMidiOutput ("port-a");
            devices->clearRecordings();
            setScale (0, 1);
            setChordFields ("C", 0, 0x091, {});
            configure (c.before);
            // Plays the "before" outputs so there are real notes sounding to replace.
            processor->generateMidiForAllOutputs (true);
            // Marks how many messages were already sent, so only those after the replacement are
            // compared.
            const auto soundingBefore = devices->messagesSentTo ("port-a").size();

            if (fromProject)
            {
                const auto project = projectWith (c.after);
                processor->setStateInformation (project.getData(), (int) project.getSize());
            }
            else
            {
                processor->applyOutputSettings (c.after);
            }

            const auto all = devices->messagesSentTo ("port-a");
            Bytes sent;
            for (auto i = soundingBefore; i < all.size(); ++i)
                sent = concat ({ sent, all[i] });
            EXPECT_EQ (sent, fromProject ? c.restored : c.fromThePage);

            // What the processor remembers is what sounds, so later passes start from the truth.
            NoteLedger ledger;
            // The ledger replays every message, including the first pass, so it knows what
            // actually sounds on port-a.
            ledger.addFrom ("port-a", all, 0);
            // An empty mismatch list means the processor remembers exactly the notes left sounding
            // on the wire.
            EXPECT_EQ (ledger.findMismatches (deviceNotesSounding (*processor), { "port-a" }), juce::StringArray());
        }
    }
}

// The same settings are restored with chord F instead of C. The restore ends only 64 and 67, keeps
// 60, and leaves starting 65 and 69 to the next pass.
TEST_F (OutputConfigsTest, RestoredProjectEndsWhatItsOutputsWouldNotPlayForItsChord)
{
    const auto settings = outputsJson ({ outputJson ("chord_pitch_classes", "port-a", 0, 60) });
    setChordFields ("C", 0, 0x091, {});
    configure (settings);
    processor->generateMidiForAllOutputs (true);
    // Clears the recordings after the C pass, so the wire shows only what the restore and the next
    // pass send.
    devices->clearRecordings();

    const auto project = projectWith (settings, "F", 5, 0x221); // F A C
    processor->setStateInformation (project.getData(), (int) project.getSize());

    EXPECT_EQ (wire ("port-a"), noteOffs (0, { 64, 67 })) << "60 is in both chords and stays";
    EXPECT_EQ (sounding ("port-a:0"), (std::set<int> { 60 }));

    // The next pass starts from what sounds.
    processor->generateMidiForAllOutputs (false);
    // The recordings accumulate, so the expected bytes are the restore's note-offs followed by the
    // pass's note-ons. 60 is not sent again.
    EXPECT_EQ (wire ("port-a"), concat ({ noteOffs (0, { 64, 67 }), noteOns (0, { 65, 69 }) }));
}
