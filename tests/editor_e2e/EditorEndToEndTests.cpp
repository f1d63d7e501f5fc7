#include "EditorSession.h"
#include "engine/ScaleModel.h"
#include "support/NoteLedger.h"

using webviewtest::Log;

namespace
{
using Bytes = std::vector<juce::uint8>;

juce::String clickButtonWithText (const juce::String& containerSelector, const juce::String& text)
{
    return "Array.from(document.querySelectorAll('" + containerSelector + " button')).find(b => b.textContent.trim() === '"
           + text + "').click()";
}

juce::String clickChord (const juce::String& name)
{
    return "document.querySelector('button[data-chord=\"" + name + "\"]').click()";
}

template <typename Condition>
bool waitFor (Condition condition, int timeoutMs = 15000)
{
    return webviewtest::runUntil ([&]
                                  { return condition(); },
                                  timeoutMs);
}

juce::String chordName (const VeltraneProcessor& p) { return p.getCurrentChord().name; }
} // namespace

TEST (EditorEndToEnd, ReopenedProjectReachesThePageInOrderOnTheFirstLoadedTick)
{
    // A project saved with everything the page had set up...
    const auto saved = EditorSession::savedProjectWithEverything();

    // ...reopened in a new instance, whose editor then opens.
    EditorSession session;
    session.processor.setStateInformation (saved.getData(), (int) saved.getSize());
    const auto mark = Log::mark();
    session.open();
    webviewtest::runFor (300);

    EditorSession::expectEachOnceInOrder (EditorSession::firstLoadSequence(), mark);

    // The page shows what was restored; the device name with a quote arrives intact.
    EXPECT_EQ (session.page ("Array.from(window.__midiOutputs.values()).map(o => o.name)"), R"js(["Host MIDI out (this track)","Loopback A","Synth \"Blue\""])js");
    EXPECT_TRUE (session.waitForPage ("document.querySelectorAll('#outputs-body tr').length", "1"));
    EXPECT_TRUE (session.waitForPage ("document.getElementById('next-order').value", "\"descending\""));
    EXPECT_TRUE (session.waitForPage ("window.__pendingTablature.map(s => s.chordName)", R"(["E7"])"));
    EXPECT_TRUE (session.waitForPage ("JSON.parse(localStorage.getItem('sketchpadData')).nodes.map(n => n.id)", R"(["n1","n2"])"));
    EXPECT_TRUE (session.waitForPage ("document.getElementById('current-chord').textContent.includes('E7')", "true"));
    EXPECT_TRUE (session.waitForPage ("window.__pendingScale", "\"a_harmonic_minor\""));

    // Every device present at the first loaded tick is open, and the host port always is.
    EXPECT_EQ (session.processor.getOpenPortIdentifiers().size(), 3);
}

TEST (EditorEndToEnd, PageChoicesDriveTheProcessor)
{
    EditorSession session;
    session.open();
    auto& p = session.processor;
    const auto& devices = session.devices;

    // Raw MIDI from the page's Web MIDI reaches an open port while no output is configured.
    const juce::String sendRaw = "navigator.requestMIDIAccess().then(a => a.outputs.get('port-a').send([0x90, 60, 100]))";
    session.act (sendRaw);
    ASSERT_TRUE (waitFor ([&]
                          { return devices->bytesSentTo ("port-a") == Bytes { 0x90, 60, 100 }; }));

    // An output added in the page becomes the processor's configuration: it starts on the
    // host's stream, on channel 3, clear of the scale markers...
    session.runBlock();
    session.runBlock(); // the default scale's markers
    session.act ("document.getElementById('add-output').click()");
    ASSERT_TRUE (waitFor ([&]
                          { return p.getOutputConfigs().size() == 1; }));
    {
        const auto configs = p.getOutputConfigs();
        EXPECT_EQ (configs[0].outputPortId, "overdeck-host");
        EXPECT_EQ (configs[0].channel, 2);
        EXPECT_EQ (configs[0].type, "current_chord_original_voicing");
    }

    // ...after which the page's raw MIDI no longer reaches any port.
    session.act (sendRaw);
    webviewtest::runFor (500);
    EXPECT_EQ (devices->bytesSentTo ("port-a").size(), 3u);

    // A chord picked in the page plays its voicing into the host's stream with the next
    // block; the next chord first releases the notes it does not keep.
    const auto voicingNow = [&]
    { return p.getCurrentChord().voicing; };
    const auto hostEvents = [&]
    {
        std::vector<Bytes> events;
        for (const auto metadata : session.runBlock())
            events.push_back (Bytes (metadata.data, metadata.data + metadata.numBytes));
        return events;
    };

    session.act (clickChord ("Am"));
    ASSERT_TRUE (waitFor ([&]
                          { return chordName (p) == "Am"; }));
    const auto am = voicingNow();
    ASSERT_FALSE (am.empty());
    EXPECT_EQ (p.getCurrentChord().root, 9);
    std::vector<Bytes> expected;
    for (auto note : am)
        expected.push_back ({ 0x92, (juce::uint8) note, 0x7f });
    EXPECT_EQ (hostEvents(), expected);

    session.act (clickChord ("F"));
    ASSERT_TRUE (waitFor ([&]
                          { return chordName (p) == "F"; }));
    const auto f = voicingNow();
    expected.clear();
    for (auto note : am)
        if (std::find (f.begin(), f.end(), note) == f.end())
            expected.push_back ({ 0x82, (juce::uint8) note, 0x00 });
    for (auto note : f)
        if (std::find (am.begin(), am.end(), note) == am.end())
            expected.push_back ({ 0x92, (juce::uint8) note, 0x7f });
    ASSERT_FALSE (expected.empty());
    EXPECT_EQ (hostEvents(), expected);
    EXPECT_EQ (devices->bytesSentTo ("port-a").size(), 3u);

    // A scale picked in the page moves the host's parameters (the first sync has happened)
    // and is not pushed back.
    const auto mark = Log::mark();
    session.act (clickButtonWithText ("#class-buttons", "Harmonic Minor"));
    ASSERT_TRUE (waitFor ([&]
                          { return session.choiceIndex ("scaleClass") == 3; }));
    EXPECT_EQ (session.choiceIndex ("scaleRoot"), 0);
    webviewtest::runFor (300);
    EXPECT_EQ (Log::count ("window.__pendingScale", mark), 0);

    // The page's offered lists follow the scale.
    ASSERT_TRUE (waitFor ([&]
                          {
        const auto chords = p.getAvailableChords();
        return ! chords.isEmpty() && chords[0].name == "Cm"; }));
    EXPECT_FALSE (p.getAvailableScales().isEmpty());
    EXPECT_FALSE (p.getAvailableScales().contains ("c_harmonic_minor"));

    // Settings, tablature and the sketchpad are stored as the page sends them.
    session.act ("(() => { const s = document.getElementById('next-order'); s.value = 'descending'; s.dispatchEvent(new Event('change', { bubbles: true })); })()");
    ASSERT_TRUE (waitFor ([&]
                          { return p.getPageRestoreTexts().nextChordSettings.contains ("descending"); }));

    session.act (clickChord ("Cm"));
    session.act ("document.getElementById('add-to-tablature').click()");
    ASSERT_TRUE (waitFor ([&]
                          { return p.getPageRestoreTexts().tablature.contains ("Cm"); }));

    session.act ("document.getElementById('save-node').click()");
    ASSERT_TRUE (waitFor ([&]
                          { return p.getSketchpadNodesSnapshot()->size() == 1; }));

    // Recalling the node in the page selects its slot in the host.
    session.act ("document.querySelector('[data-focus=\"node-0-recall\"]').click()");
    ASSERT_TRUE (waitFor ([&]
                          { return session.choiceIndex ("sketchpadNode") == 1; }));
    EXPECT_EQ (p.getSketchpadSlot(), 1);
}

TEST (EditorEndToEnd, AllNotesOffInThePageSilencesThePorts)
{
    EditorSession session;
    session.open();
    auto& p = session.processor;
    const auto& devices = session.devices;

    // A new output starts on the host's stream, channel 3; this one moves to a machine port.
    session.act ("document.getElementById('add-output').click()");
    // On a busy machine the port list may reach the page after the new row: pick the port
    // once the row offers it.
    ASSERT_TRUE (waitFor ([&]
                          { return session.page ("!!document.querySelector('[data-focus=\"out-0-port\"] option[value=\"port-a\"]')") == "true"; }));
    session.act ("(() => { const s = document.querySelector('[data-focus=\"out-0-port\"]'); s.value = 'port-a'; s.dispatchEvent(new Event('change', { bubbles: true })); })()");
    ASSERT_TRUE (waitFor ([&]
                          { const auto configs = p.getOutputConfigs(); return configs.size() == 1 && configs[0].outputPortId == "port-a"; }));
    session.act (clickChord ("Am"));
    ASSERT_TRUE (waitFor ([&]
                          { return devices->messagesSentTo ("port-a").size() == 3; }));

    NoteLedger ledger;
    const auto seen = ledger.addFrom ("port-a", devices->messagesSentTo ("port-a"), 0);
    ASSERT_EQ (ledger.findMismatches ({}, { "port-a" }).size(), 3) << "the voicing sounds";

    // Inside the plug-in the button is shown, and a click reaches the processor.
    EXPECT_EQ (session.page ("document.getElementById('all-notes-off').hidden"), "false");
    session.act ("document.getElementById('all-notes-off').click()");
    // On the output's channel: 3 when the port list reached the page before the new row,
    // 1 when a busy machine let the row come first.
    const auto channel = (juce::uint8) juce::jlimit (0, 15, p.getOutputConfigs()[0].channel);
    ASSERT_TRUE (waitFor ([&]
                          { return devices->messagesSentTo ("port-a").back() == Bytes { (juce::uint8) (0xb0 | channel), 123, 0 }; }))
        << ::testing::PrintToString (devices->messagesSentTo ("port-a"));

    ledger.addFrom ("port-a", devices->messagesSentTo ("port-a"), seen);
    EXPECT_EQ (ledger.findMismatches ({}, { "port-a" }), juce::StringArray());
    EXPECT_EQ (ledger.totalNoteOffs(), 3);
    EXPECT_TRUE (devices->messagesSentTo ("port-q").empty());
}

TEST (EditorEndToEnd, HostScaleChangesPushEachScaleIdOnceWithoutEchoes)
{
    EditorSession session;
    session.open();
    const auto mark = Log::mark();

    const int transpositions[] = { 12, 12, 12, 12, 3, 4, 2 };
    juce::StringArray pushed;
    for (int c = 0; c < 7; ++c)
    {
        for (int r = 0; r < transpositions[c]; ++r)
        {
            const auto id = ScaleModel::makeScaleId (r, c);
            if (id == "c_diatonic")
                continue; // the scale the page already shows
            session.setParameter ("scaleRoot", (float) r / 11.0f);
            session.setParameter ("scaleClass", (float) c / 6.0f);
            ASSERT_TRUE (session.waitForPage ("window.__pendingScale", "\"" + id + "\"")) << id;
            pushed.add (id);
        }
    }

    // Back to where the page started, then give any echo time to show.
    session.setParameter ("scaleRoot", 0.0f);
    session.setParameter ("scaleClass", 1.0f / 6.0f);
    ASSERT_TRUE (session.waitForPage ("window.__pendingScale", "\"c_diatonic\""));
    pushed.add ("c_diatonic");
    webviewtest::runFor (500);

    ASSERT_EQ (pushed.size(), 57);
    for (const auto& id : pushed)
        EXPECT_EQ (Log::count ("window.__pendingScale = \"" + id + "\";", mark), 1) << id;
    EXPECT_EQ (Log::count ("window.__pendingScale = ", mark), 57);
    EXPECT_EQ (session.choiceIndex ("scaleRoot"), 0);
    EXPECT_EQ (session.choiceIndex ("scaleClass"), 1);
}

TEST (EditorEndToEnd, HostTriggersAndSketchpadSelectionReachThePage)
{
    EditorSession session;
    session.open();
    auto& p = session.processor;
    session.runBlock(); // the first block applies the default scale

    // The page offers its chords once the plug-in has pushed the host's scale.
    ASSERT_TRUE (waitFor ([&]
                          { return ! p.getAvailableChords().isEmpty(); }));
    const auto firstChord = p.getAvailableChords()[0].name;

    session.setParameter ("nextChord", 1.0f);
    session.runBlock();
    session.setParameter ("nextChord", 0.0f);
    session.runBlock();
    EXPECT_TRUE (session.waitForPage ("document.getElementById('current-chord').textContent.includes('" + firstChord + "')", "true"));

    // A node stored in the page at C Diatonic, then the page moves to another scale.
    session.act ("document.getElementById('save-node').click()");
    ASSERT_TRUE (waitFor ([&]
                          { return p.getSketchpadNodesSnapshot()->size() == 1; }));

    // A random adjacent scale: the page takes it and answers, and the parameters follow.
    const auto adjacent = p.getAvailableScales();
    ASSERT_FALSE (adjacent.isEmpty());
    session.setParameter ("rndAdjacent", 1.0f);
    session.runBlock();
    ASSERT_TRUE (waitFor ([&]
                          { return ScaleModel::makeScaleId (session.choiceIndex ("scaleRoot"), session.choiceIndex ("scaleClass")) != "c_diatonic"; }));
    EXPECT_TRUE (adjacent.contains (ScaleModel::makeScaleId (session.choiceIndex ("scaleRoot"), session.choiceIndex ("scaleClass"))));

    // The host selects the stored node: the page recalls it and sends its scale back.
    session.setParameter ("sketchpadNode", 0.1f);
    session.runBlock();
    ASSERT_TRUE (waitFor ([&]
                          { return session.choiceIndex ("scaleRoot") == 0 && session.choiceIndex ("scaleClass") == 1; }));
}

TEST (EditorEndToEnd, ClosingWhileLoadingAndTwoEditorsAtOnceStayApart)
{
    {
        EditorSession early;
        early.editor = std::make_unique<VeltraneEditor> (early.processor);
        early.editor->addToDesktop (0);
        early.editor->setVisible (true);
        webviewtest::runFor (30);
        early.close();

        // Notifications after the editor is gone reach nobody.
        early.processor.replaceAvailableChords ({ { "F", 5, (unsigned short) ((1 << 5) | (1 << 9)) } });
        early.setParameter ("nextChord", 1.0f);
        early.runBlock();
        webviewtest::runFor (200);
        EXPECT_EQ (chordName (early.processor), "F");
    }

    // Editors opened long after others still wait for their own page to load.
    VeltraneEditor::tickCount = 400;

    EditorSession first, second;
    first.open();
    second.open();

    first.act (clickChord ("Dm"));
    second.act (clickChord ("G7"));
    ASSERT_TRUE (waitFor ([&]
                          { return chordName (first.processor) == "Dm"; }));
    ASSERT_TRUE (waitFor ([&]
                          { return chordName (second.processor) == "G7"; }))
        << "second: " << chordName (second.processor)
        << " first: " << chordName (first.processor)
        << " page: " << second.page ("document.getElementById('current-chord').textContent");
    webviewtest::runFor (300);
    EXPECT_EQ (chordName (first.processor), "Dm");
    EXPECT_EQ (chordName (second.processor), "G7");

    first.close();
    second.act (clickChord ("Em"));
    ASSERT_TRUE (waitFor ([&]
                          { return chordName (second.processor) == "Em"; }));
}

TEST (EditorEndToEnd, TheTablatureIsExportedFromThePageWhichShowsWhereItWent)
{
    // The default folder follows XDG_MUSIC_DIR: one of this test's own.
    juce::TemporaryFile dir;
    const auto music = dir.getFile();
    ASSERT_TRUE (music.createDirectory());
    ::setenv ("XDG_MUSIC_DIR", music.getFullPathName().toRawUTF8(), 1);
    const auto defaultFolder = music.getFullPathName() + "/Overdeck";
    const auto asJson = [] (const juce::String& text)
    { return juce::JSON::toString (text); };

    EditorSession session;
    session.open();
    EXPECT_TRUE (session.waitForPage ("document.getElementById('export-folder').value", asJson (defaultFolder)));

    session.act (clickChord ("Am"));
    session.act ("document.getElementById('add-to-tablature').click()");
    ASSERT_TRUE (waitFor ([&]
                          { return session.processor.getPageRestoreTexts().tablature.contains ("Am"); }));

    session.act ("document.getElementById('open-export').click()");
    session.act ("document.getElementById('export-name').value = 'from the page'");
    session.act ("document.getElementById('export-midi').click()");
    const auto written = defaultFolder + "/from the page.mid";
    EXPECT_TRUE (session.waitForPage ("document.getElementById('export-path').textContent", asJson (written)));
    EXPECT_TRUE (juce::File (written).existsAsFile());

    // What failed reaches the page as well.
    session.act ("document.getElementById('export-folder').value = " + asJson (music.getFullPathName() + "/missing"));
    session.act ("document.getElementById('export-midi').click()");
    EXPECT_TRUE (session.waitForPage ("document.getElementById('export-message').textContent.includes('does not exist. Create it')", "true"));
    EXPECT_EQ (session.page ("document.getElementById('export-saved').hidden"), "true");
    ::unsetenv ("XDG_MUSIC_DIR");
}

TEST (EditorEndToEnd, AProjectRestoredUnderAnOpenPageStartsThePageAgainFromIt)
{
    EditorSession session;
    session.open();
    auto& p = session.processor;

    session.act (clickChord ("Am"));
    session.act ("document.getElementById('add-to-tablature').click()");
    ASSERT_TRUE (waitFor ([&]
                          { return p.getPageRestoreTexts().tablature.contains ("Am"); }));
    ASSERT_TRUE (session.waitForPage ("document.querySelectorAll('#tablature-list .step').length", "1"));

    // A project saved without a tablature, restored while the page shows the one before.
    juce::MemoryBlock withoutTablature;
    VeltraneProcessor (EditorSession::defaultDevices()).getStateInformation (withoutTablature);
    const auto mark = Log::mark();
    p.setStateInformation (withoutTablature.getData(), (int) withoutTablature.getSize());

    EXPECT_TRUE (Log::waitFor ("[Editor] A project was restored: its page starts again", mark));
    EXPECT_TRUE (session.waitForPage ("document.querySelectorAll('#tablature-list .step').length", "0"));
    webviewtest::runFor (500);
    EXPECT_FALSE (p.getPageRestoreTexts().tablature.contains ("Am")) << "the page sent the earlier tablature back";
}
