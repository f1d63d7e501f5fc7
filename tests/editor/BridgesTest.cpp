/*
 * Drives the editor's bridge callbacks with the texts a page would post, then checks what reaches
 * the processor, its parameters, the diagnostic log and the fake MIDI ports. Each test sends text
 * through send() or calls a bridge directly, then reads back processor getters or the bytes a fake
 * device received. Deferred processor work is awaited with waitForPendingWork() before any check.
 * Audio blocks are run by hand to see what the audio thread does with a waiting selection or
 * queued markers. Many cases pin down how malformed, duplicated, out-of-range or null input is
 * refused, dropped or clamped.
 */
#include "EditorFixture.h"
#include "support/DiagLogReader.h"
#include "support/NoteLedger.h"
#include "support/SoundingNotes.h"

using Bytes = std::vector<juce::uint8>;

class Bridges : public EditorFixture
{
protected:
    // Runs one audio block of two channels and 64 samples with empty MIDI, then waits for the work
    // that block deferred, so whatever it changes is settled before the caller reads it.
    void runBlock()
    {
        juce::AudioBuffer<float> audio (2, 64);
        juce::MidiBuffer midi;
        processor->processBlock (audio, midi);
        processor->waitForPendingWork();
    }

    /** Whether a selection from the page waits for the next block: that block leaves the
        slot where the page put it although the host's parameter moved. The block takes the
        selection; the parameter goes back to where it was. */
    bool nextBlockSkipsTheSlotParameter()
    {
        // The parameter is moved away from its current value (0 becomes 1, anything else becomes
        // 0), so a block that followed the parameter would visibly change the slot.
        auto& slot = choice ("sketchpadNode");
        const auto before = slot.getIndex();
        slot = before == 0 ? 1 : 0;
        runBlock();
        // True when the processor's slot stayed at the old index, meaning the block kept the
        // page's selection instead of the moved parameter.
        const auto skipped = processor->getSketchpadSlot() == before;
        // Putting the parameter back and running a second block leaves the slot and parameter as
        // the caller had them.
        slot = before;
        runBlock();
        return skipped;
    }
};

TEST_F (Bridges, ChordFromThePageIsParsedLoggedAndPlayed)
{
    // Opening port-a and routing the current chord's original voicing to it on channel 0 with no
    // octave shift lets the voicing be read back as raw note-ons.
    processor->openMidiOutput ("port-a");
    send (midiOutputsChangedCallbackBridge,
          R"([{"type":"current_chord_original_voicing","outputPortId":"port-a","channel":0,"octave":0}])");

    const auto mark = DiagLogReader::lineCount();
    // Out-of-range entries are dropped rather than refusing the chord. Pitch classes 12 and -1 are
    // skipped, and 0, 4 and 7 give the mask 1 + 16 + 128 = 0x91. Voicing notes 200 and -3 fall
    // outside 0..127, leaving [60, 64].
    send (chordChangedCallbackBridge,
          R"({"root":0,"pitchClasses":[0,4,7,12,-1],"name":"C","original_voicing":[60,64,200,-3]})");

    const auto lines = DiagLogReader::messagesSince (mark);
    ASSERT_GE (lines.size(), 3);
    EXPECT_EQ (lines[0], "[D] handleChordChanged() called from WebView");
    EXPECT_EQ (lines[1], "[D] handleChordChanged: name=C root=0 bitmask=0x91 voicing=[60,64]");
    EXPECT_EQ (lines[2], "[D] handleChordChanged -> calling setCurrentChord with voicing");

    const auto chord = processor->getCurrentChord();
    EXPECT_EQ (chord.name, "C");
    EXPECT_EQ (chord.pitchClasses, 0x91);
    EXPECT_EQ (chord.voicing, (std::vector<int> { 60, 64 }));
    // Each kept voicing note goes out, in voicing order, as a note-on on channel 0 at velocity
    // 127.
    EXPECT_EQ (devices->bytesSentTo ("port-a"), (Bytes { 0x90, 60, 0x7f, 0x90, 64, 0x7f }));
}

TEST_F (Bridges, RejectedChordsChangeNothing)
{
    // Each malformed text is paired with the number of diagnostic lines it produces. Texts that
    // are not a JSON object log a second INVALID JSON line. Objects with a bad or missing field
    // are refused after the first line.
    struct Case
    {
        const char* text;
        int loggedLines;
    };
    // "[1,2]" parses but is not an object, so it is logged like text that does not parse. Root 12
    // is out of range. A missing root, a missing pitchClasses, or pitchClasses given as a string
    // each refuse the whole message.
    const Case cases[] = {
        { "not json", 2 },
        { "[1,2]", 2 },
        { R"({"root":12,"pitchClasses":[0]})", 1 },
        { R"({"pitchClasses":[0]})", 1 },
        { R"({"root":3})", 1 },
        { R"({"root":3,"pitchClasses":"0,4,7"})", 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto mark = DiagLogReader::lineCount();
        send (chordChangedCallbackBridge, c.text);
        const auto lines = DiagLogReader::messagesSince (mark);
        EXPECT_EQ (lines.size(), c.loggedLines);
        if (c.loggedLines == 2)
        {
            EXPECT_EQ (lines[1], "[D] handleChordChanged: INVALID JSON");
        }
        // An empty name shows that every refused text left the current chord untouched.
        EXPECT_EQ (processor->getCurrentChord().name, "");
    }

    // A root sent as a numeric string is accepted and converted. A chord without a name keeps an
    // empty name, so the mask (1 << 4) | (1 << 8) | (1 << 11) is what proves this message was
    // taken.
    send (chordChangedCallbackBridge, R"({"root":"4","pitchClasses":[4,8,11]})");
    const auto chord = processor->getCurrentChord();
    EXPECT_EQ (chord.root, 4);
    EXPECT_EQ (chord.name, "");
    EXPECT_EQ (chord.pitchClasses, (1 << 4) | (1 << 8) | (1 << 11));
}

TEST_F (Bridges, ThePagesAnswerToTheChordPushedToItChangesNothing)
{
    // The block played G and pushed it; an older chord's answer arriving late must not
    // move the current chord back.
    send (chordChangedCallbackBridge, R"({"root":7,"pitchClasses":[7,11,2],"name":"G"})");
    // A message carrying echoOf is an answer to a chord the processor pushed, so it is ignored
    // even though it names another chord. The voicing staying empty shows none of it was applied.
    send (chordChangedCallbackBridge, R"({"root":0,"pitchClasses":[0,4,7],"name":"C","original_voicing":[60,64,67],"echoOf":3})");
    EXPECT_EQ (processor->getCurrentChord().name, "G");
    EXPECT_TRUE (processor->getCurrentChord().voicing.empty());

    // The same chord without echoOf counts as the user's own pick and replaces G.
    send (chordChangedCallbackBridge, R"({"root":0,"pitchClasses":[0,4,7],"name":"C"})");
    EXPECT_EQ (processor->getCurrentChord().name, "C") << "a pick of the user's own still changes the chord";
}

TEST_F (Bridges, AScalePickedInThePageReachesTheHostAsOneMarkerPair)
{
    // Once the parameters follow the page, the block that sees them move sends the markers;
    // a pick the parameters already hold is queued by the page's message alone.
    editor->initialScaleSynced = true;
    // Two blocks let the processor take in the synced state before any scale arrives, so the
    // blocks below see only the markers caused by the page's message.
    runBlock();
    runBlock();

    struct Case
    {
        const char* scaleId;
        Bytes markers;
    };
    // The same scale is sent twice. The first pick moves the parameters; the second finds them
    // already there. Both times the four blocks must hand the host the marker pair exactly once,
    // never once from the message and again from the parameters.
    for (const auto& c : { Case { "d_harmonic_minor", { 0x90, 2, 127, 0x91, 13, 127 } },
                           Case { "d_harmonic_minor", { 0x90, 2, 127, 0x91, 13, 127 } } })
    {
        SCOPED_TRACE (c.scaleId);
        send (scaleChangedCallbackBridge, c.scaleId);
        Bytes handed;
        // Collecting four blocks means a duplicate marker sent a block later would still show up
        // in the comparison.
        for (int block = 0; block < 4; ++block)
        {
            juce::AudioBuffer<float> audio (2, 64);
            juce::MidiBuffer midi;
            processor->processBlock (audio, midi);
            processor->waitForPendingWork();
            for (const auto m : midi)
                handed.insert (handed.end(), m.data, m.data + m.numBytes);
        }
        EXPECT_EQ (handed, c.markers);
    }
}

TEST_F (Bridges, ScaleFromThePageMovesParametersOnlyAfterTheFirstSync)
{
    // Before initialScaleSynced is set, the parameters keep their defaults 0 and 1. lastScaleRoot
    // and lastScaleClass still record the pick: root 2 and class 3 for d_harmonic_minor.
    send (scaleChangedCallbackBridge, "d_harmonic_minor");
    EXPECT_EQ (choice ("scaleRoot").getIndex(), 0);
    EXPECT_EQ (choice ("scaleClass").getIndex(), 1);
    EXPECT_EQ (editor->lastScaleRoot, 2);
    EXPECT_EQ (editor->lastScaleClass, 3);

    editor->initialScaleSynced = true;
    // After the first sync, a message moves both parameters and the last-seen values together,
    // here to root 6 and class 0.
    send (scaleChangedCallbackBridge, "fs_acoustic");
    EXPECT_EQ (choice ("scaleRoot").getIndex(), 6);
    EXPECT_EQ (choice ("scaleClass").getIndex(), 0);
    EXPECT_EQ (editor->lastScaleRoot, 6);
    EXPECT_EQ (editor->lastScaleClass, 0);

    // A class the plug-in does not know still queues the marker note but moves nothing.
    send (scaleChangedCallbackBridge, "e_major");
    // The root moves to 4, while the class parameter and lastScaleClass keep the 0 left by the
    // previous pick.
    EXPECT_EQ (choice ("scaleRoot").getIndex(), 4);
    EXPECT_EQ (choice ("scaleClass").getIndex(), 0);
    EXPECT_EQ (editor->lastScaleClass, 0);

    // While the timer pushes a scale, the page's echo moves nothing.
    editor->pushingScaleToPage = true;
    // With pushingScaleToPage set, lastScaleRoot still follows the page to 7 while the root
    // parameter stays at 4. The echo of a pushed scale therefore cannot move the host's
    // parameters.
    send (scaleChangedCallbackBridge, "g_diatonic");
    EXPECT_EQ (choice ("scaleRoot").getIndex(), 4);
    EXPECT_EQ (editor->lastScaleRoot, 7);
}

TEST_F (Bridges, ScaleFromThePageQueuesItsMarkerNotes)
{
    send (scaleChangedCallbackBridge, "whole_tone_2");
    Bytes queued;
    // The markers waiting for the next block are flattened into one byte list so they can be
    // compared with the expected pair of note-ons.
    for (const auto m : processor->getWaitingMarkers())
        queued.insert (queued.end(), m.data, m.data + m.numBytes);
    EXPECT_EQ (queued, (Bytes { 0x90, 1, 127, 0x91, 7, 127 }));
}

TEST_F (Bridges, OfferedListsAreReplacedOnlyByArrays)
{
    // Non-object entries such as 7 and ["x"] are skipped. An object with a string root keeps that
    // root. A field of the wrong type falls back to empty instead of refusing its entry, which
    // leaves three chords.
    send (availableChordsChangedCallbackBridge,
          R"([{"name":"Dm","root":2,"pitchClasses":[2,5,9,14]},7,["x"],{"root":"5"},{"name":"G7","root":7,"pitchClasses":"x"}])");
    {
        const auto chords = processor->getAvailableChords();
        ASSERT_EQ (chords.size(), 3);
        EXPECT_EQ (chords[0].name, "Dm");
        // 14 lies outside 0..11 and adds no bit, so the mask holds only 2, 5 and 9.
        EXPECT_EQ (chords[0].pitchClasses, (1 << 2) | (1 << 5) | (1 << 9));
        EXPECT_EQ (chords[1].root, 5);
        EXPECT_EQ (chords[2].pitchClasses, 0);
    }

    // An object instead of an array here, and "oops" for the pivot list below, are refused and
    // leave the earlier lists as they were.
    send (availableChordsChangedCallbackBridge, R"({"name":"x"})");
    // Inside an array the empty string is dropped and the number 5 is kept as the text "5".
    send (availableScalesChangedCallbackBridge, R"(["d_diatonic","",5])");
    send (availablePivotModulationsChangedCallbackBridge, R"(["octatonic_2"])");
    send (availablePivotModulationsChangedCallbackBridge, "oops");
    EXPECT_EQ (processor->getAvailableChords().size(), 3);
    EXPECT_EQ (processor->getAvailableScales(), juce::StringArray ({ "d_diatonic", "5" }));
    EXPECT_EQ (processor->getAvailablePivotModulations(), juce::StringArray ({ "octatonic_2" }));

    // An empty array is still an array, so it replaces the list and clears it.
    send (availableChordsChangedCallbackBridge, "[]");
    EXPECT_TRUE (processor->getAvailableChords().isEmpty());
}

TEST_F (Bridges, StoredTextsAreKeptVerbatim)
{
    // These two texts are stored without being parsed, so even text that is not JSON comes back
    // exactly as sent.
    send (nextChordSettingsChangedCallbackBridge, R"({"order":"random"})");
    send (tablatureChangedCallbackBridge, "not even json");
    const auto texts = processor->getPageRestoreTexts();
    EXPECT_EQ (texts.nextChordSettings, R"({"order":"random"})");
    EXPECT_EQ (texts.tablature, "not even json");
}

TEST_F (Bridges, SketchpadSelectionMovesTheSlotParameter)
{
    // Ids are matched in list order, so the duplicate b resolves to its first position.
    send (sketchpadNodesChangedCallbackBridge, R"([{"id":"a"},{"id":"b"},{"id":"c"},{"id":"b"}])");

    // The parameter index is the node's position plus one, so c at position 2 gives 3. The
    // processor's slot moves at once, and the next block keeps it even against a moved parameter.
    send (sketchpadNodeSelectedCallbackBridge, "c");
    EXPECT_EQ (choice ("sketchpadNode").getIndex(), 3);
    EXPECT_EQ (processor->getSketchpadSlot(), 3);
    EXPECT_TRUE (nextBlockSkipsTheSlotParameter());

    // An unknown id moves nothing and leaves no selection waiting, so the next block follows the
    // parameter again.
    send (sketchpadNodeSelectedCallbackBridge, "zzz");
    EXPECT_EQ (choice ("sketchpadNode").getIndex(), 3);
    EXPECT_FALSE (nextBlockSkipsTheSlotParameter());

    // b sits at positions 1 and 3; the first match wins, giving index 2.
    send (sketchpadNodeSelectedCallbackBridge, "b");
    EXPECT_EQ (choice ("sketchpadNode").getIndex(), 2);

    // An empty id selects index 0 and, like any real pick, is held against the next block's
    // parameter.
    send (sketchpadNodeSelectedCallbackBridge, "");
    EXPECT_EQ (choice ("sketchpadNode").getIndex(), 0);
    EXPECT_EQ (processor->getSketchpadSlot(), 0);
    EXPECT_TRUE (nextBlockSkipsTheSlotParameter());
}

TEST_F (Bridges, RawMidiFromThePageReachesPortsOnlyWhileNoOutputIsConfigured)
{
    processor->openMidiOutput ("port-a");
    const unsigned char noteOn[] = { 0x90, 0x3c, 0x2c };

    // Of these five calls only the first reaches a device. The second names an unopened port, the
    // third has no bytes, the fourth no data and the fifth no editor.
    midiOutputCallbackBridge ("port-a", noteOn, 3, editor.get());
    midiOutputCallbackBridge ("port-b", noteOn, 3, editor.get()); // not open
    midiOutputCallbackBridge ("port-a", noteOn, 0, editor.get());
    midiOutputCallbackBridge ("port-a", nullptr, 3, editor.get());
    midiOutputCallbackBridge ("port-a", noteOn, 3, nullptr);
    EXPECT_EQ (devices->bytesSentTo ("port-a"), (Bytes { 0x90, 0x3c, 0x2c }));
    EXPECT_TRUE (devices->bytesSentTo ("port-b").empty());

    // Once any output is configured, even one on port-b, raw MIDI from the page is no longer
    // passed through, so port-a keeps only its three earlier bytes.
    send (midiOutputsChangedCallbackBridge, R"([{"type":"current_scale_root","outputPortId":"port-b"}])");
    midiOutputCallbackBridge ("port-a", noteOn, 3, editor.get());
    EXPECT_EQ (devices->bytesSentTo ("port-a").size(), 3u);
}

TEST_F (Bridges, AllNotesOffLeavesNothingSoundingOnAnyPort)
{
    // Port-a holds a voicing on channel 1 and a chord root on channel 10; port-b the
    // chord's pitch classes on channel 4; "port-c" is configured but never opened.
    processor->openMidiOutput ("port-a");
    processor->openMidiOutput ("port-b");
    // port-c is routed but never opened, so its pitch classes reach no device and are never
    // counted.
    send (midiOutputsChangedCallbackBridge,
          R"([{"type":"current_chord_original_voicing","outputPortId":"port-a","channel":0,"octave":0},
              {"type":"current_chord_root","outputPortId":"port-a","channel":9,"octave":36},
              {"type":"chord_pitch_classes","outputPortId":"port-b","channel":3,"octave":48},
              {"type":"chord_pitch_classes","outputPortId":"port-c","channel":0,"octave":48}])");
    send (chordChangedCallbackBridge, R"({"root":7,"pitchClasses":[7,11,2,5],"name":"G7","original_voicing":[55,59,62,65]})");

    const juce::StringArray ports { "port-a", "port-b" };
    NoteLedger ledger;
    size_t seenA = 0, seenB = 0;
    // Waits for deferred work, then adds only the messages each port received since the last call.
    // seenA and seenB keep each port's position, so nothing is counted twice.
    const auto collect = [&]
    {
        processor->waitForPendingWork();
        seenA = ledger.addFrom ("port-a", devices->messagesSentTo ("port-a"), seenA);
        seenB = ledger.addFrom ("port-b", devices->messagesSentTo ("port-b"), seenB);
    };
    // Collects the latest messages and returns the notes the ledger finds still sounding when
    // compared against an expectation of silence on both ports.
    const auto soundingAfterwards = [&]
    {
        collect();
        return ledger.findMismatches ({}, ports);
    };

    collect();
    // The chord root sounds as soon as the outputs arrive (36, for the chord before any is
    // picked) and moves to G7's; then G7's voicing and pitch classes.
    ASSERT_EQ (ledger.totalNoteOns(), 1 + 4 + 1 + 4);
    ASSERT_EQ (ledger.totalNoteOffs(), 1);

    // With null user data the bridge has no editor to reach, so all nine notes keep sounding.
    allNotesOffCallbackBridge ("", nullptr);
    EXPECT_EQ (soundingAfterwards().size(), 9) << "null user data silences nothing";

    const auto firstAfterPanicA = devices->messagesSentTo ("port-a").size();
    const auto firstAfterPanicB = devices->messagesSentTo ("port-b").size();
    // Nine note-offs follow: port-a's four voicing notes and its root, plus port-b's four pitch
    // classes. That brings the total to 1 + 9.
    allNotesOffCallbackBridge ("", editor.get()); // the page posts no body
    EXPECT_EQ (soundingAfterwards(), juce::StringArray());
    EXPECT_EQ (ledger.totalNoteOffs(), 1 + 9);
    // The processor's own record of sounding device notes must also be empty on every port, not
    // only the ledger built from the wire.
    for (const auto& [key, notes] : deviceNotesSounding (*processor))
        EXPECT_TRUE (notes.empty()) << key;

    // Note-offs first, then "all notes off" (controller 123) once per channel in use.
    const auto expectPanicOn = [&] (const juce::String& port, size_t from, size_t noteOffs, const std::vector<Bytes>& controllers)
    {
        SCOPED_TRACE (port);
        const auto sent = devices->messagesSentTo (port);
        ASSERT_EQ (sent.size(), from + noteOffs + controllers.size());
        for (auto i = from; i < from + noteOffs; ++i)
            EXPECT_EQ (sent[i][0] & 0xf0, 0x80);
        EXPECT_EQ (std::vector<Bytes> (sent.begin() + (long) (from + noteOffs), sent.end()), controllers);
    };
    // port-a used channels 0 and 9, so controller 123 arrives with status bytes 0xb0 and 0xb9.
    // port-b used only channel 3, giving 0xb3.
    expectPanicOn ("port-a", firstAfterPanicA, 5, { { 0xb0, 123, 0 }, { 0xb9, 123, 0 } });
    expectPanicOn ("port-b", firstAfterPanicB, 4, { { 0xb3, 123, 0 } });

    // A second panic has nothing left to switch off, and the next chord starts from silence.
    allNotesOffCallbackBridge ("anything", editor.get());
    collect();
    EXPECT_EQ (ledger.totalNoteOffs(), 1 + 9);
    // C brings three voicing notes, one root and three pitch classes, so seven more note-ons make
    // 17. The ledger must then match the processor's record with nothing left over.
    send (chordChangedCallbackBridge, R"({"root":0,"pitchClasses":[0,4,7],"name":"C","original_voicing":[60,64,67]})");
    collect();
    EXPECT_EQ (ledger.totalNoteOns(), 10 + 3 + 1 + 3);
    EXPECT_EQ (ledger.findMismatches (deviceNotesSounding (*processor), ports), juce::StringArray());
}

TEST_F (Bridges, NullTextOrEditorIsIgnored)
{
    // Each bridge gets one call with a null text and one with a null editor. Neither call may
    // store anything, so the MIDI outputs and tablature texts stay empty even after "[]" was
    // offered.
    for (auto* bridge : { scaleChangedCallbackBridge, chordChangedCallbackBridge, midiOutputsChangedCallbackBridge,
                          availableChordsChangedCallbackBridge, availableScalesChangedCallbackBridge,
                          availablePivotModulationsChangedCallbackBridge, nextChordSettingsChangedCallbackBridge,
                          tablatureChangedCallbackBridge, sketchpadNodesChangedCallbackBridge,
                          sketchpadNodeSelectedCallbackBridge })
    {
        bridge (nullptr, editor.get());
        bridge ("[]", nullptr);
    }
    const auto texts = processor->getPageRestoreTexts();
    EXPECT_EQ (texts.midiOutputsSettings, "");
    EXPECT_EQ (texts.tablature, "");
}

TEST_F (Bridges, HostileTextsAreRefusedWholeAndChangeNothing)
{
    // A known state first, so that a refused message visibly leaves it alone.
    processor->openMidiOutput ("port-a");
    // Root D is pitch class 2 and the output's octave is 60, so this leaves note 62 sounding on
    // port-a channel 0.
    send (midiOutputsChangedCallbackBridge, R"([{"type":"current_chord_root","outputPortId":"port-a","channel":0,"octave":60}])");
    send (chordChangedCallbackBridge, R"({"root":2,"pitchClasses":[2,6,9],"name":"D"})");
    send (sketchpadNodesChangedCallbackBridge, R"([{"id":"n1","root":2}])");
    send (availableScalesChangedCallbackBridge, R"(["c_diatonic"])");
    const auto wireBefore = devices->bytesSentTo ("port-a");

    // The 100000 opening brackets nest far deeper than a parser should follow. Both this text and
    // the object built on it must be refused rather than parsed.
    const std::string deep (100000, '[');
    const std::string hostile[] = {
        deep, // deeper than any parser's stack should go
        "{\"root\":" + deep,
        "{\"root\":\"\xf0\x9f\",\"pitchClasses\":[1]}", // cut-short UTF-8
        "[{\"id\":\"\xb8\xb8\"}]", // stray continuation bytes
        "c_\xed\xa0\x80", // an encoded surrogate
        "[{\"outputPortId\":\"port-a\",\"type\":1,\"octave\":123456789012345678901234}]", // digits JUCE would overflow on
    };

    using TextBridge = void (*) (const char*, void*);
    // Every hostile text goes to every text bridge except the two that store their text verbatim,
    // and each bridge must refuse it as a whole.
    for (const auto& text : hostile)
        for (TextBridge bridge : { scaleChangedCallbackBridge, chordChangedCallbackBridge, midiOutputsChangedCallbackBridge,
                                   availableChordsChangedCallbackBridge, availableScalesChangedCallbackBridge,
                                   availablePivotModulationsChangedCallbackBridge, sketchpadNodesChangedCallbackBridge,
                                   sketchpadNodeSelectedCallbackBridge })
            bridge (text.c_str(), editor.get());

    // The chord, scale list and sketchpad nodes all still hold the known state set up above.
    EXPECT_EQ (processor->getCurrentChord().name, "D");
    EXPECT_EQ (processor->getAvailableScales(), juce::StringArray ("c_diatonic"));
    const auto nodes = processor->getSketchpadNodesSnapshot();
    ASSERT_EQ (nodes->size(), 1);
    EXPECT_EQ (nodes->getReference (0).id, "n1");
    // Settings are stored as sent (the page reads them back), but a refused text configures
    // nothing: the output it replaced is gone, and the note that output held is switched off.
    EXPECT_TRUE (processor->getOutputConfigs().isEmpty());
    auto wireAfter = wireBefore;
    // The refused outputs text removed port-a's only output. Its root 62 therefore gets a note-off
    // on channel 0, and nothing else follows on the wire.
    wireAfter.insert (wireAfter.end(), { 0x80, 62, 0x00 });
    EXPECT_EQ (devices->bytesSentTo ("port-a"), wireAfter);
}

TEST_F (Bridges, NumbersOutOfRangeSaturateInsteadOfWrapping)
{
    // Channel 1e300 saturates to the largest int and octave -4294967296.5 to the smallest, instead
    // of wrapping through an integer conversion.
    send (midiOutputsChangedCallbackBridge,
          R"([{"type":"current_chord_root","outputPortId":"port-a","channel":1e300,"octave":-4294967296.5}])");
    // 4294967298 is 2^32 + 2, so a wrapping conversion would give root 2. The saturated value is
    // above 11, so the whole chord is refused.
    send (chordChangedCallbackBridge, R"({"root":4294967298,"pitchClasses":[1e30,4],"original_voicing":[4294967356,60]})");

    const auto configs = processor->getOutputConfigs();
    ASSERT_EQ (configs.size(), 1);
    EXPECT_EQ (configs[0].channel, std::numeric_limits<int>::max());
    EXPECT_EQ (configs[0].octave, std::numeric_limits<int>::min());
    EXPECT_EQ (processor->getCurrentChord().name, "") << "a root beyond 11 is refused, not wrapped to 2";
}
