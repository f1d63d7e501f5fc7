// The injected scripts in the real engine, against a fixture page that dispatches the
// web app's events.

#include "WebViewTestSupport.h"

#include <gtest/gtest.h>

using namespace webviewtest;

namespace
{
// Fixture that gives each test a fresh view loaded with the fixture page and recorders registered
// on it, so what the injected scripts post can be read back through deliveries().
class InjectedScriptTest : public ::testing::Test
{
protected:
    // deliveries() is not owned by the fixture, so it is cleared before each test; otherwise posts
    // left over from an earlier test would count in this one.
    void SetUp() override
    {
        deliveries().clear();
        view = createLoaded (fixtureFileUrl ("page.html"));
        // A failed ASSERT here ends the test before the body runs and leaves view null, which
        // TearDown allows for.
        ASSERT_NE (view, nullptr);
        // The address of owner passed here is the same one later passed to flush.
        registerRecorders (view, &owner);
    }

    void TearDown() override
    {
        if (view != nullptr)
            destroyWebView (view);
    }

    // The length is used as a mark: consoleSince(mark) then returns only the lines the page logged
    // after it was taken.
    int consoleLength() { return query (view, "window.__console.length").getIntValue(); }

    /** The page's console lines from the given index on. */
    juce::StringArray consoleSince (int index)
    {
        juce::StringArray lines;
        // The page slices its own console array, and the result comes back as JSON text; if it
        // does not parse to an array, the returned list stays empty.
        const auto json = juce::JSON::parse (query (view, "window.__console.slice(" + juce::String (index) + ")"));
        if (auto* array = json.getArray())
            for (const auto& line : *array)
                lines.add (line.toString());
        return lines;
    }

    // Matches by prefix because many expected lines end in variable text, such as an error message
    // or a serialised payload.
    static bool hasLineStartingWith (const juce::StringArray& lines, const juce::String& prefix)
    {
        for (const auto& line : lines)
            if (line.startsWith (prefix))
                return true;
        return false;
    }

    // The detail is spliced in as JavaScript source, not as a string, so callers pass expressions
    // such as "{ scale: 'x' }", or "undefined" to fire with no detail.
    void fire (const juce::String& event, const juce::String& detail)
    {
        evaluateJavaScript (view, ("fire('" + event + "', " + detail + ")").toRawUTF8());
    }

    // Keeps the posts in the order they were delivered and skips any made under other message
    // names.
    std::vector<juce::String> textsFor (const juce::String& messageName)
    {
        std::vector<juce::String> texts;
        for (const auto& delivery : deliveries())
            if (delivery.messageName == messageName)
                texts.push_back (delivery.text);
        return texts;
    }

    // Only the address of this field is used, as the context handed to registerRecorders and
    // flush.
    int owner = 0;
    WebViewHandle view = nullptr;
};

// One row per inject function: the function itself, the operation name the wrapper logs with
// "success", and the wrapper's log line announcing the injection.
struct Watcher
{
    void (*inject) (WebViewHandle);
    const char* operation;
    const char* injectingLine;
    const char* installedLines; // console lines, "|"-separated
};

// The two sketchpad rows expect two console lines each, because those watchers log an
// "Installing..." line before the "installed" one.
const Watcher watchers[] = {
    { injectScaleWatcher, "injectScaleWatcher", "Injecting scale watcher", "[Plugin] Scale watcher installed (event-based)" },
    { injectChordWatcher, "injectChordWatcher", "Injecting chord watcher", "[Plugin] Chord watcher installed (event-based)" },
    { injectMidiOutputsWatcher, "injectMidiOutputsWatcher", "Injecting MIDI outputs watcher", "[Plugin] MIDI outputs watcher installed" },
    { injectAvailableChordsWatcher, "injectAvailableChordsWatcher", "Injecting available chords watcher", "[Plugin] Available chords watcher installed" },
    { injectAvailableScalesWatcher, "injectAvailableScalesWatcher", "Injecting available scales watcher", "[Plugin] Available scales watcher installed" },
    { injectAvailablePivotModulationsWatcher, "injectAvailablePivotModulationsWatcher", "Injecting available pivot modulations watcher",
      "[Plugin] Available pivot modulations watcher installed" },
    { injectNextChordSettingsWatcher, "injectNextChordSettingsWatcher", "Injecting next chord settings watcher", "[Plugin] Next chord settings watcher installed" },
    { injectTablatureWatcher, "injectTablatureWatcher", "Injecting tablature watcher", "[Plugin] Tablature watcher installed" },
    { injectSketchpadNodesWatcher, "injectSketchpadNodesWatcher", "Injecting sketchpad nodes watcher",
      "[Plugin] Installing sketchpad nodes watcher...|[Plugin] Sketchpad nodes watcher installed" },
    { injectSketchpadSelectionWatcher, "injectSketchpadSelectionWatcher", "Injecting sketchpad selection watcher",
      "[Plugin] Installing sketchpad selection watcher...|[Plugin] Sketchpad selection watcher installed" },
    { injectAllNotesOffWatcher, "injectAllNotesOffWatcher", "Injecting all notes off watcher", "[Plugin] All notes off watcher installed" },
    { injectPlaySettingsWatcher, "injectPlaySettingsWatcher", "Injecting play settings watcher", "[Plugin] Play settings watcher installed" },
    { injectExportMidiWatcher, "injectExportMidiWatcher", "Injecting export MIDI watcher", "[Plugin] Export MIDI watcher installed" },
    { injectOpenExportFolderWatcher, "injectOpenExportFolderWatcher", "Injecting open export folder watcher", "[Plugin] Open export folder watcher installed" },
};

// Injects in table order, so the page ends up with every watcher from the table installed once per
// call.
void injectAllWatchers (WebViewHandle view)
{
    for (const auto& watcher : watchers)
        watcher.inject (view);
}
} // namespace

// Checks, for each watcher, the wrapper's two log lines and that installing it logs exactly its
// expected console lines and nothing else.
TEST_F (InjectedScriptTest, WatchersLogTheirInstallationAndReportSuccess)
{
    for (const auto& watcher : watchers)
    {
        SCOPED_TRACE (watcher.operation);
        // Both marks are taken for each watcher, so lines from watchers injected earlier in the
        // loop are not seen.
        const auto mark = Log::mark();
        const int consoleMark = consoleLength();

        watcher.inject (view);
        // The test stops here if the success line never shows up, since the console check after it
        // would be meaningless.
        ASSERT_TRUE (Log::waitFor ("[WebViewWrapper] " + juce::String (watcher.operation) + " success\n", mark));
        EXPECT_TRUE (Log::since (mark).contains ("[WebViewWrapper] " + juce::String (watcher.injectingLine) + "\n"));

        const auto lines = consoleSince (consoleMark);
        // fromTokens splits on "|" with no quote characters, so the sketchpad rows become two
        // lines that must appear in that order.
        EXPECT_EQ (lines, juce::StringArray::fromTokens (watcher.installedLines, "|", ""));
    }
}

// Installs every watcher once, then fires each case's event and checks the exact text posted,
// which handler it went to, and an optional console line.
TEST_F (InjectedScriptTest, WatchersPostWhatThePageDispatches)
{
    // The handler can differ from the event: chordProgressionChanged and adjacentScalesChanged
    // post under availableChordsChanged and availableScalesChanged, and sketchpadNodeClicked posts
    // under sketchpadNodeSelected.
    struct Case
    {
        const char* event;
        const char* detail; // JavaScript expression, "undefined" for none
        const char* handler;
        // Compared as exact text, so key order and dropped fields matter: node n1 loses its extra
        // field, and an exportMidi replace of 'yes' is dropped while true is kept.
        const char* posted; // nullptr: nothing is posted
        const char* consolePrefix; // a console line that must appear, or nullptr
    };

    // Worked example from the chord rows: prime_form_kinda [7, 0, 4, 4] posts pitchClasses
    // [0,4,7], sorted and with the repeat removed, and chord_type becomes name. With root 2 and
    // [5, 9], the root joins to give [2,5,9], name is "" and the non-array voicing becomes []. A
    // root given as the string '4' is rejected as missing data.
    const Case cases[] = {
        { "scaleChanged", "{ scale: 'c_diatonic' }", "scaleChanged", "c_diatonic", "[Plugin] Scale changed event: c_diatonic" },
        { "scaleChanged", "{ scale: '' }", "scaleChanged", nullptr, nullptr },
        { "scaleChanged", "{}", "scaleChanged", nullptr, nullptr },
        { "scaleChanged", "undefined", "scaleChanged", nullptr, "[Plugin] Scale watcher error:" },

        { "chordChanged", "{ chord: { root: 4, prime_form_kinda: [7, 0, 4, 4], chord_type: 'major', original_voicing: [64, 67, 72] } }",
          "chordChanged", "{\"root\":4,\"pitchClasses\":[0,4,7],\"name\":\"major\",\"original_voicing\":[64,67,72]}", "[Plugin] Chord changed event:" },
        { "chordChanged", "{ chord: { root: 2, prime_form_kinda: [5, 9], original_voicing: 'x' } }",
          "chordChanged", "{\"root\":2,\"pitchClasses\":[2,5,9],\"name\":\"\",\"original_voicing\":[]}", nullptr },
        { "chordChanged", "{ chord: { root: '4', prime_form_kinda: [0, 4, 7] } }", "chordChanged", nullptr, "[Plugin] Chord event missing chord data:" },
        { "chordChanged", "{ chord: { root: 4 } }", "chordChanged", nullptr, "[Plugin] Chord event missing chord data:" },
        { "chordChanged", "undefined", "chordChanged", nullptr, "[Plugin] Chord watcher error:" },

        { "midiOutputsChanged", "{ midiOutputs: [{ type: 'current_chord', channel: 1 }] }", "midiOutputsChanged",
          "[{\"type\":\"current_chord\",\"channel\":1}]", "[Plugin] MIDI outputs changed:" },
        { "midiOutputsChanged", "{ midiOutputs: 'none' }", "midiOutputsChanged", nullptr, "[Plugin] MIDI outputs event missing data:" },
        { "midiOutputsChanged", "undefined", "midiOutputsChanged", nullptr, "[Plugin] MIDI outputs watcher error:" },

        { "nextChordSettingsChanged", "{ mode: 'cycle', steps: 2 }", "nextChordSettingsChanged", "{\"mode\":\"cycle\",\"steps\":2}",
          "[Plugin] Next chord settings changed:" },
        { "nextChordSettingsChanged", "undefined", "nextChordSettingsChanged", nullptr, "[Plugin] Next chord settings event missing data:" },

        { "playSettingsChanged", "{ mode: 'chords', low: 48 }", "playSettingsChanged", "{\"mode\":\"chords\",\"low\":48}",
          "[Plugin] Play settings changed:" },
        { "playSettingsChanged", "undefined", "playSettingsChanged", nullptr, "[Plugin] Play settings event missing data:" },

        { "tablatureChanged", "{ tablature: [[0, 2], [1, 3]] }", "tablatureChanged", "[[0,2],[1,3]]", "[Plugin] Tablature changed:" },
        { "tablatureChanged", "{ tablature: {} }", "tablatureChanged", nullptr, "[Plugin] Tablature event missing data:" },
        { "tablatureChanged", "undefined", "tablatureChanged", nullptr, "[Plugin] Tablature watcher error:" },

        { "availableChordsChanged", "{ chords: [{ name: 'C', root: 0, pitchClasses: [0, 4, 7] }] }", "availableChordsChanged",
          "[{\"name\":\"C\",\"root\":0,\"pitchClasses\":[0,4,7]}]", "[Plugin] Sending available chords:" },
        { "availableChordsChanged", "{ chords: [] }", "availableChordsChanged", nullptr, nullptr },
        { "availableChordsChanged", "undefined", "availableChordsChanged", nullptr, "[Plugin] Available chords watcher error:" },
        { "chordProgressionChanged", "{ progression: [{ name: 'Dm' }], chords: [{ name: 'x' }] }", "availableChordsChanged", "[{\"name\":\"Dm\"}]", nullptr },
        { "chordProgressionChanged", "{ chords: [{ name: 'G' }] }", "availableChordsChanged", "[{\"name\":\"G\"}]", nullptr },
        { "chordProgressionChanged", "undefined", "availableChordsChanged", nullptr, "[Plugin] Chord progression watcher error:" },

        { "availableScalesChanged", "{ scales: ['c_diatonic', 'g_diatonic'] }", "availableScalesChanged", "[\"c_diatonic\",\"g_diatonic\"]",
          "[Plugin] Sending available scales:" },
        { "availableScalesChanged", "undefined", "availableScalesChanged", nullptr, "[Plugin] Available scales watcher error:" },
        { "adjacentScalesChanged", "{ adjacentScales: ['d_acoustic'] }", "availableScalesChanged", "[\"d_acoustic\"]", nullptr },
        { "adjacentScalesChanged", "undefined", "availableScalesChanged", nullptr, "[Plugin] Adjacent scales watcher error:" },

        { "availablePivotModulationsChanged", "{ modulations: ['e_diatonic'] }", "availablePivotModulationsChanged", "[\"e_diatonic\"]",
          "[Plugin] Sending available pivot modulations:" },
        { "availablePivotModulationsChanged", "undefined", "availablePivotModulationsChanged", nullptr, "[Plugin] Available pivot modulations watcher error:" },
        { "pivotModulationsChanged", "{ pivotModulations: ['f_diatonic'] }", "availablePivotModulationsChanged", "[\"f_diatonic\"]", nullptr },
        { "pivotModulationsChanged", "undefined", "availablePivotModulationsChanged", nullptr, "[Plugin] Pivot modulations watcher error:" },

        { "sketchpadNodesChanged",
          "{ nodes: [{ id: 'n1', scaleId: 'c_diatonic', scaleLabel: 'C', scaleClass: 'Diatonic', root: 0, chordName: 'C', chordLabel: 'C maj', extra: 1 }, { id: 'n2' }] }",
          "sketchpadNodesChanged",
          "[{\"id\":\"n1\",\"scaleId\":\"c_diatonic\",\"scaleLabel\":\"C\",\"scaleClass\":\"Diatonic\",\"root\":0,\"chordName\":\"C\",\"chordLabel\":\"C maj\"},{\"id\":\"n2\"}]",
          "[Plugin] Sketchpad nodes sent: 2" },
        { "sketchpadNodesChanged", "{ nodes: [null] }", "sketchpadNodesChanged", nullptr, "[Plugin] Error sending sketchpad nodes:" },
        { "sketchpadNodesChanged", "undefined", "sketchpadNodesChanged", nullptr, "[Plugin] Sketchpad nodes watcher error:" },

        { "sketchpadNodeClicked", "{ nodeId: 'n1' }", "sketchpadNodeSelected", "n1", "[Plugin] Sketchpad node clicked: n1" },
        { "sketchpadNodeClicked", "{ nodeId: '' }", "sketchpadNodeSelected", "", nullptr },
        { "sketchpadNodeClicked", "undefined", "sketchpadNodeSelected", "", nullptr },

        // The request carries nothing: whatever the page attaches, no body is posted.
        { "allNotesOff", "{}", "allNotesOff", "", "[Plugin] All notes off sent" },
        { "allNotesOff", "undefined", "allNotesOff", "", "[Plugin] All notes off sent" },
        { "allNotesOff", "{ port: 'port-a', notes: [60] }", "allNotesOff", "", nullptr },

        // Only the two fields go on, whatever else the page attaches, and "replace" only when
        // it is true; the bridge checks them.
        { "exportMidi", "{ folder: '/home/u/Music', fileName: 'tune', extra: 1, replace: 'yes' }", "exportMidi",
          "{\"folder\":\"/home/u/Music\",\"fileName\":\"tune\"}", "[Plugin] Export MIDI:" },
        { "exportMidi", "{ folder: '/home/u/Music', fileName: 'tune', replace: true }", "exportMidi",
          "{\"folder\":\"/home/u/Music\",\"fileName\":\"tune\",\"replace\":true}", "[Plugin] Export MIDI:" },
        { "exportMidi", "{ folder: 5 }", "exportMidi", "{\"folder\":5}", nullptr },
        { "exportMidi", "undefined", "exportMidi", nullptr, "[Plugin] Export MIDI event missing data:" },
        { "openExportFolder", "{ folder: '/home/u/Music', path: '/etc' }", "openExportFolder", "{\"folder\":\"/home/u/Music\"}",
          "[Plugin] Open export folder:" },
        { "openExportFolder", "undefined", "openExportFolder", nullptr, "[Plugin] Open export folder event missing data:" },
    };

    // Installed once before the loop; the watchers stay active across all cases, so each case only
    // fires and reads.
    injectAllWatchers (view);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.event) + " " + c.detail);
        // Cleared per case so texts and the total below hold only what this case's event posted.
        deliveries().clear();
        const int consoleMark = consoleLength();

        fire (c.event, c.detail);
        // Posts are read only after flush, matching the order used in every test that checks
        // deliveries.
        flush (view, &owner);

        const auto texts = textsFor (c.handler);
        if (c.posted == nullptr)
        {
            EXPECT_TRUE (texts.empty());
        }
        else
        {
            // Requires exactly one post; a watcher that posted the same text twice would fail
            // here.
            EXPECT_EQ (texts, std::vector<juce::String> { juce::String::fromUTF8 (c.posted) });
        }

        // A post under any message name other than the expected handler makes the total larger
        // than the handler's own count.
        EXPECT_EQ (deliveries().size(), texts.size()) << "posted to another handler";

        if (c.consolePrefix != nullptr)
        {
            // The streamed dump of console lines appears only when the check fails.
            EXPECT_TRUE (hasLineStartingWith (consoleSince (consoleMark), c.consolePrefix)) << consoleSince (consoleMark).joinIntoString ("\n");
        }
    }
}

// Injecting every watcher twice into the same page leaves the guarded watchers posting once per
// event, while the two sketchpad watchers install again and post twice.
TEST_F (InjectedScriptTest, GuardedWatchersInstallOncePerDocumentAndSketchpadWatchersStack)
{
    injectAllWatchers (view);
    // Second injection into the same page, without reloading it.
    injectAllWatchers (view);

    // Each event is fired once, with a detail that passes its watcher's checks (for example a
    // non-empty chords list, since an empty one posts nothing), so any extra post comes from a
    // second installation.
    fire ("scaleChanged", "{ scale: 'd_diatonic' }");
    fire ("chordChanged", "{ chord: { root: 0, prime_form_kinda: [0, 4, 7] } }");
    fire ("midiOutputsChanged", "{ midiOutputs: [] }");
    fire ("nextChordSettingsChanged", "{ a: 1 }");
    fire ("tablatureChanged", "{ tablature: [] }");
    fire ("availableChordsChanged", "{ chords: [1] }");
    fire ("availableScalesChanged", "{ scales: [1] }");
    fire ("availablePivotModulationsChanged", "{ modulations: [1] }");
    fire ("sketchpadNodesChanged", "{ nodes: [] }");
    fire ("sketchpadNodeClicked", "{ nodeId: 'n9' }");
    fire ("allNotesOff", "{}");
    fire ("playSettingsChanged", "{ mode: 'scale' }");
    fire ("exportMidi", "{ folder: '', fileName: 'x' }");
    fire ("openExportFolder", "{ folder: '/tmp' }");
    // One flush after all the fires collects every post at once.
    flush (view, &owner);

    // Twelve guarded watchers, each expected to post exactly once despite being injected twice.
    for (const auto* name : { "scaleChanged", "chordChanged", "midiOutputsChanged", "nextChordSettingsChanged", "tablatureChanged",
                              "availableChordsChanged", "availableScalesChanged", "availablePivotModulationsChanged", "allNotesOff",
                              "playSettingsChanged", "exportMidi", "openExportFolder" })
        EXPECT_EQ (countDeliveries (name), 1) << name;

    // Two installed sketchpad node watchers each post the same event, and the same goes for the
    // selection watcher below.
    EXPECT_EQ (countDeliveries ("sketchpadNodesChanged"), 2);
    EXPECT_EQ (countDeliveries ("sketchpadNodeSelected"), 2);
}

// The nodes watcher reads saved nodes from localStorage as soon as it is installed and posts them
// without any event; text that does not parse is logged and not posted.
TEST_F (InjectedScriptTest, SketchpadNodesSavedInTheDocumentAreSentAtInstallation)
{
    // JSON.stringify already leaves out the undefined chordLabel, so the saved node holds only id
    // and root, and that is all that is posted.
    evaluateJavaScript (view, "localStorage.setItem('sketchpadData', JSON.stringify({ nodes: [{ id: 'saved', root: 3, chordLabel: undefined }] }))");
    // No event is fired: the one post checked below comes from installation alone.
    injectSketchpadNodesWatcher (view);
    flush (view, &owner);
    EXPECT_EQ (textsFor ("sketchpadNodesChanged"), std::vector<juce::String> { "[{\"id\":\"saved\",\"root\":3}]" });

    deliveries().clear();
    const int consoleMark = consoleLength();
    // Text that cannot parse, so the installation's read fails.
    evaluateJavaScript (view, "localStorage.setItem('sketchpadData', '{not json')");
    injectSketchpadNodesWatcher (view);
    flush (view, &owner);
    // A failed read posts nothing and logs the error line instead.
    EXPECT_TRUE (textsFor ("sketchpadNodesChanged").empty());
    EXPECT_TRUE (hasLineStartingWith (consoleSince (consoleMark), "[Plugin] Error reading initial sketchpad nodes:"));
    // Left in storage, the bad text would be read again by any later installation of the watcher
    // on this page.
    evaluateJavaScript (view, "localStorage.removeItem('sketchpadData')");
}

// The selection watcher turns a selectSketchpadNode window event into a pluginSelectsSketchpadNode
// event, which the fixture records in window.__received, and logs both fields.
TEST_F (InjectedScriptTest, SelectionRequestsFromThePluginReachThePage)
{
    injectSketchpadSelectionWatcher (view);
    const int consoleMark = consoleLength();

    evaluateJavaScript (view, "window.dispatchEvent(new CustomEvent('selectSketchpadNode', { detail: { nodeId: 'n2', index: 2 } }))");
    // The whole recorded entry is compared, so the watcher must pass the detail on unchanged,
    // index included.
    EXPECT_EQ (query (view, "window.__received.filter(r => r.name === 'pluginSelectsSketchpadNode')"),
               "[{\"name\":\"pluginSelectsSketchpadNode\",\"detail\":{\"nodeId\":\"n2\",\"index\":2}}]");
    EXPECT_TRUE (consoleSince (consoleMark).contains ("[Plugin] selectSketchpadNode received: index=2, nodeId=n2"));

    // With no detail, reading its fields throws, and the watcher logs an error line instead.
    fire ("selectSketchpadNode", "undefined");
    EXPECT_TRUE (hasLineStartingWith (consoleSince (consoleMark), "[Plugin] selectSketchpadNode error:"));
}

// Drives the page's MIDI shim: the port list fills the outputs of the page's MIDI access object,
// and its send() calls reach the plug-in as raw bytes.
TEST_F (InjectedScriptTest, MidiShimListsThePortsAndSendsRawBytes)
{
    juce::Array<juce::MidiDeviceInfo> devices;
    // The names contain quotes, a backslash, a closing script tag and non-ASCII bytes, so they
    // must survive both the JSON list and the script that carries it.
    devices.add ({ "Synth \"A\" it's \\ </script>", "id-1" });
    devices.add ({ "B \xe2\x80\xa8 \xf0\x9f\x8e\xb9", "id-2" });
    const auto portList = makeMidiPortListJson (devices);
    // Those characters must not break the JSON the list is built as.
    EXPECT_TRUE (juce::JSON::parse (portList).isArray());

    // Access is requested before any ports exist and is kept, with a statechange counter, to check
    // that a later port update reaches this same object.
    evaluateJavaScript (view, "navigator.requestMIDIAccess({ sysex: true }).then(a => { window.__access = a; "
                              "a.onstatechange = e => { window.__stateChanges = (window.__stateChanges || 0) + 1; }; })");
    // The shim reports sysex as disabled even though it was asked for.
    ASSERT_EQ (query (view, "window.__access.sysexEnabled"), "false");

    const auto mark = Log::mark();
    const int consoleMark = consoleLength();
    injectMidiPorts (view, portList.toRawUTF8());
    ASSERT_TRUE (Log::waitFor ("[WebViewWrapper] injectMidiPorts success", mark));
    // The wrapper logs the list as a JavaScript string literal, so the expected line uses the same
    // toJavaScriptStringLiteral form.
    EXPECT_TRUE (Log::since (mark).contains ("[WebViewWrapper] Injecting MIDI ports: " + toJavaScriptStringLiteral (portList) + "\n"));

    // Each output as [id, name, type, state, connection], read back as JSON.
    const auto outputs = juce::JSON::parse (query (view, "[...window.__access.outputs.values()].map(o => [o.id, o.name, o.type, o.state, o.connection])"));
    ASSERT_EQ (outputs.size(), 2);
    EXPECT_EQ (outputs[0][1].toString(), devices[0].name);
    EXPECT_EQ (outputs[1][1].toString(), devices[1].name);
    // The first output in full: its name arrives exactly as given, its type is "output", state
    // "connected" and connection "open".
    EXPECT_EQ (juce::JSON::toString (outputs[0], true), "[\"id-1\", \"Synth \\\"A\\\" it's \\\\ </script>\", \"output\", \"connected\", \"open\"]");
    // Exactly one statechange for the single update of the port list.
    EXPECT_EQ (query (view, "window.__stateChanges"), "1");
    EXPECT_TRUE (consoleSince (consoleMark).contains ("[MIDI Shim] Ports updated, count: 2"));

    // One access object, whose outputs send straight to the plug-in.
    evaluateJavaScript (view, "navigator.requestMIDIAccess().then(a => { window.__same = a === window.__access; })");
    // A second request resolves to the access object already held, not a new one.
    EXPECT_EQ (query (view, "window.__same"), "true");
    // 144 and 60 are 0x90 and 0x3c; the data byte 300 arrives as 0x2c because only its low eight
    // bits are kept (300 − 256 = 44). A Uint8Array is accepted as well as a plain array.
    evaluateJavaScript (view, "window.__access.outputs.get('id-1').send([144, 60, 300], 12345);"
                              "window.__access.outputs.get('id-2').send(new Uint8Array([0x80, 60, 0]))");
    flush (view, &owner);
    // Deliveries keep the order of the sends, so index 0 is the id-1 port.
    ASSERT_EQ (countDeliveries ("midiOutput"), 2);
    EXPECT_EQ (deliveries()[0].port, "id-1");
    EXPECT_EQ (deliveries()[0].bytes, (std::vector<unsigned char> { 0x90, 0x3c, 0x2c }));
    EXPECT_EQ (deliveries()[1].port, "id-2");
    EXPECT_EQ (deliveries()[1].bytes, (std::vector<unsigned char> { 0x80, 0x3c, 0x00 }));

    // Text that is not JSON keeps the ports; a non-array clears them. Both are logged.
    int errorsMark = consoleLength();
    // Calls the shim's update function directly with text the wrapper would never pass, to reach
    // its error path.
    evaluateJavaScript (view, "window.__updateMidiPorts('not json')");
    EXPECT_EQ (query (view, "window.__midiOutputs.size"), "2");
    EXPECT_TRUE (hasLineStartingWith (consoleSince (errorsMark), "[MIDI Shim] Error updating ports:"));

    errorsMark = consoleLength();
    // Valid JSON that is not an array empties the map instead of keeping the old ports.
    evaluateJavaScript (view, "window.__updateMidiPorts('{\"id\":\"x\"}')");
    EXPECT_EQ (query (view, "window.__midiOutputs.size"), "0");
    EXPECT_TRUE (hasLineStartingWith (consoleSince (errorsMark), "[MIDI Shim] Error updating ports:"));
}

// If the shim's update function is gone, injectMidiPorts installs the shim again but keeps the
// existing outputs map and access object, so access already held sees the new ports and its
// listeners fire.
TEST_F (InjectedScriptTest, PortListReinstallsAMissingShimKeepingItsMapAndAccess)
{
    evaluateJavaScript (view, "navigator.requestMIDIAccess().then(a => { window.__access = a; "
                              "a.addEventListener('statechange', () => { window.__statechangeEvents = (window.__statechangeEvents || 0) + 1; }); })");
    ASSERT_EQ (query (view, "typeof window.__access"), "\"object\"");
    // The map is saved for an identity check, and deleting the update function is what triggers
    // the reinstall.
    evaluateJavaScript (view, "window.__mapBefore = window.__midiOutputs; delete window.__updateMidiPorts;");

    const int consoleMark = consoleLength();
    injectMidiPorts (view, "[{\"id\":\"r1\",\"name\":\"Reinstalled\"}]");

    // In order: the map is the same object, the new port is visible through the old access, both
    // classes exist again, and the listener added before the reinstall ran once.
    EXPECT_EQ (query (view, "[window.__midiOutputs === window.__mapBefore, window.__access.outputs.get('r1').name, "
                            "typeof window.__MIDIOutput, typeof window.__MIDIAccess, window.__statechangeEvents]"),
               "[true,\"Reinstalled\",\"function\",\"function\",1]");

    const auto lines = consoleSince (consoleMark);
    EXPECT_TRUE (lines.contains ("[MIDI Shim] __updateMidiPorts not found! Re-injecting shim..."));
    EXPECT_TRUE (lines.contains ("[MIDI Shim] Re-injected MIDI shim successfully"));
}

// Each restore dispatches its saved JSON to the page as an event; text that is not valid JSON is
// refused before any script is built.
TEST_F (InjectedScriptTest, RestoresDispatchTheSavedValuesAndRefuseInvalidJson)
{
    // Quotes, escaped quotes and a closing script tag inside the saved value must come through
    // unchanged.
    const juce::String outputs = "[{\"name\":\"it's \\\"quoted\\\" </script>\",\"channel\":1}]";
    auto mark = Log::mark();

    injectMidiOutputsSettings (view, outputs.toRawUTF8());
    injectNextChordSettings (view, "{\"mode\":\"cycle\"}");
    injectTablature (view, "[[1,2]]");
    injectPlaySettings (view, "{\"mode\":\"chords\"}");
    // Only the last call's success line is waited for before the log is read for all four calls.
    ASSERT_TRUE (Log::waitFor ("[WebViewWrapper] injectPlaySettings success", mark));

    const auto log = Log::since (mark);
    EXPECT_TRUE (log.contains ("[WebViewWrapper] Injecting MIDI outputs settings: " + outputs + "\n"));
    EXPECT_TRUE (log.contains ("[WebViewWrapper] injectMidiOutputsSettings success"));
    EXPECT_TRUE (log.contains ("[WebViewWrapper] Injecting next chord settings: {\"mode\":\"cycle\"}\n"));
    EXPECT_TRUE (log.contains ("[WebViewWrapper] injectNextChordSettings success"));
    EXPECT_TRUE (log.contains ("[WebViewWrapper] Injecting tablature: [[1,2]]\n"));
    EXPECT_TRUE (log.contains ("[WebViewWrapper] Injecting play settings: {\"mode\":\"chords\"}\n"));

    // Midi outputs and tablature arrive wrapped under a key, while next chord and play settings
    // arrive as the saved object itself.
    EXPECT_EQ (query (view, "window.__received"),
               "[{\"name\":\"setMidiOutputs\",\"detail\":{\"midiOutputs\":" + outputs + "}},"
                                                                                        "{\"name\":\"setNextChordSettings\",\"detail\":{\"mode\":\"cycle\"}},"
                                                                                        "{\"name\":\"setTablature\",\"detail\":{\"tablature\":[[1,2]]}},"
                                                                                        "{\"name\":\"setPlaySettings\",\"detail\":{\"mode\":\"chords\"}}]");
    // The tablature is also kept on the page as a pending value.
    EXPECT_EQ (query (view, "window.__pendingTablature"), "[[1,2]]");

    // Text that is not JSON is never sent, so it cannot run as script.
    mark = Log::mark();
    injectMidiOutputsSettings (view, "[1, 2");
    // If spliced in as it is, this text would close the call and set window.__injected, so its
    // refusal is checked at the end.
    injectTablature (view, "[]); window.__injected = true; ([");
    injectNextChordSettings (view, "");
    injectPlaySettings (view, "{\"mode\":");
    // A refused call logs no success line to wait for, so the test just runs the loop for a fixed
    // time.
    runFor (300);

    // One refusal per call, the empty string included.
    EXPECT_EQ (Log::count ("skipped: the saved text is not valid JSON", mark), 4);
    EXPECT_FALSE (Log::since (mark).contains (" success"));
    // Still only the four events from the first half, and the injected assignment never ran.
    EXPECT_EQ (query (view, "[window.__received.length, window.__injected === undefined]"), "[4,true]");
}

// The version globals carry their texts unchanged, and the build badge is created once with plain
// text, a fixed style, and a click that asks the plug-in for known issues.
TEST_F (InjectedScriptTest, VersionGlobalsAndBuildBadge)
{
    const int consoleMark = consoleLength();
    // A value that looks like another marker stays a value.
    executeJavaScript (view, makeVersionGlobalsScript ("v1.1.5 \"@@BUILD@@\"", "Apr  8 2026 11:05:40").toRawUTF8());
    // Both globals come back as the exact texts given, with the quotes and the marker text kept.
    EXPECT_EQ (query (view, "[window.__pluginVersion, window.__pluginBuild]"), "[\"v1.1.5 \\\"@@BUILD@@\\\"\",\"Apr  8 2026 11:05:40\"]");
    EXPECT_TRUE (consoleSince (consoleMark).contains ("[Plugin] Version injected: v1.1.5 \"@@BUILD@@\""));

    // The markup in the text must end up as characters, not elements.
    const juce::String badgeText = "v1.1.5 | it's \"x\" </div><b>bold</b>";
    executeJavaScript (view, makeBuildBadgeScript (badgeText).toRawUTF8());
    // A second badge script leaves the first badge in place: there is still one element and it
    // keeps the first text.
    executeJavaScript (view, makeBuildBadgeScript ("second").toRawUTF8());

    // One element, whose text is the badge text verbatim and which has no child elements.
    EXPECT_EQ (query (view, "[document.querySelectorAll('#plugin-build-info').length, document.getElementById('plugin-build-info').textContent, "
                            "document.getElementById('plugin-build-info').children.length]"),
               "[1," + juce::JSON::toString (badgeText) + ",0]");

    // Computed values, so the check covers the style as the engine applied it.
    const auto style = juce::JSON::parse (query (view, "(() => { const s = getComputedStyle(document.getElementById('plugin-build-info')); "
                                                       "return [s.position, s.bottom, s.right, s.backgroundColor, s.color, s.paddingTop, s.paddingLeft, "
                                                       "s.borderTopLeftRadius, s.fontSize, s.fontFamily, s.zIndex, s.cursor]; })()"));
    EXPECT_EQ (juce::JSON::toString (style, true),
               "[\"fixed\", \"8px\", \"8px\", \"rgba(0, 0, 0, 0.7)\", \"rgba(255, 255, 255, 0.8)\", \"4px\", \"10px\", \"4px\", \"11px\", "
               "\"monospace\", \"99999\", \"pointer\"]");
    // Only the first badge script logs this line.
    int badgeLines = 0;
    for (const auto& line : consoleSince (consoleMark))
        badgeLines += line == "[Plugin] Build info injected" ? 1 : 0;
    EXPECT_EQ (badgeLines, 1);

    // The click is recorded by the fixture as a showKnownIssues event.
    evaluateJavaScript (view, "document.getElementById('plugin-build-info').click()");
    EXPECT_EQ (query (view, "window.__received.filter(r => r.name === 'showKnownIssues').length"), "1");
}

// With no Redux store, the script dispatches to window.store and sets the flag; a store that
// appears later gets exactly one dispatch from a retry.
TEST_F (InjectedScriptTest, ForceMidiEnableFallsBackAndRetriesOnce)
{
    // The script is looked up by name and must exist.
    const auto script = overdeck::page::getInjectedScript ("force-midi-enable");
    ASSERT_TRUE (script.isNotEmpty());

    // Removes the store and the flag, and gives window.store a dispatch that records its actions,
    // so the fallback path is taken.
    evaluateJavaScript (view, "delete window.__REDUX_STORE__; window.__MIDI_FORCE_ENABLED__ = undefined; window.__alt = [];"
                              "window.store = { dispatch: a => window.__alt.push(a) };");
    const int consoleMark = consoleLength();
    evaluateJavaScript (view, script.toRawUTF8());
    // The flag is set and the fallback dispatched a single action.
    EXPECT_EQ (query (view, "[window.__MIDI_FORCE_ENABLED__, window.__alt.length]"), "[true,1]");

    // The store appears only after the script has run, so only a retry can reach it.
    evaluateJavaScript (view, "window.__late = []; window.__REDUX_STORE__ = { dispatch: a => window.__late.push(a) };");
    // Waits up to 6000 for the retry to dispatch.
    EXPECT_TRUE (runUntil ([&]
                           { return query (view, "window.__late.length") == "1"; },
                           6000));
    // Runs on after the first dispatch; a second retry would add another action to the list.
    runFor (2500);
    // The one dispatched action, which turns the MIDI feature on.
    EXPECT_EQ (query (view, "window.__late"), "[{\"type\":\"SET_MIDI_DATA\",\"payload\":{\"featureEnabled\":true}}]");

    const auto lines = consoleSince (consoleMark);
    for (const auto* line : { "[Plugin] Forcing MIDI feature enable...", "[Plugin] Redux store not found, trying alternative methods...",
                              "[Plugin] Retry: Looking for Redux store...", "[Plugin] Found Redux store on retry, dispatching..." })
        EXPECT_TRUE (lines.contains (line)) << line;
}

// Each text, once made a literal by toJavaScriptStringLiteral, must evaluate in the engine to the
// same code points.
TEST_F (InjectedScriptTest, StringLiteralsRoundTripThroughTheEngine)
{
    // Empty text, quotes, backslashes, control and separator characters, non-ASCII text, a closing
    // script tag and template syntax.
    const juce::String cases[] = {
        "plain",
        "",
        "single ' and double \" quotes",
        "back\\slash \\' \\\"",
        "line\nbreaks\r\tand \x01 control \x1f \x7f",
        juce::String::fromUTF8 ("separators \xe2\x80\xa8 \xe2\x80\xa9 and \xc3\xa9 \xf0\x9f\x8e\xb9"),
        "</script><script>window.__escaped = true</script>",
        "${template} `backtick`",
    };

    for (const auto& text : cases)
    {
        SCOPED_TRACE (text);
        juce::StringArray codePoints;
        // getAndAdvance yields whole code points, and Array.from splits a string by code point
        // too, so a character outside the basic plane counts once on both sides; the empty text
        // gives [] on both.
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            codePoints.add (juce::String ((int) p.getAndAdvance()));

        EXPECT_EQ (query (view, "Array.from(" + toJavaScriptStringLiteral (text) + ").map(c => c.codePointAt(0))"),
                   "[" + codePoints.joinIntoString (",") + "]");
    }

    // The script-tag case never ran as code.
    EXPECT_EQ (query (view, "window.__escaped === undefined"), "true");
}
