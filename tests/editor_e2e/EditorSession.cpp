/*
 * Ties a processor on fake MIDI devices to an editor shown in its own desktop window and drives
 * both from the test thread. open builds the editor and spins the message loop until the view is
 * attached, the version injected and the chord grid drawn; page, act and waitForPage then reach
 * the page through editor->webView, so they need an open editor. savedProjectWithEverything builds
 * a state in a separate processor, and firstLoadSequence with expectEachOnceInOrder checks the
 * injections a page receives when it loads that state.
 */
#include "EditorSession.h"

std::shared_ptr<FakeMidiDevices> EditorSession::defaultDevices()
{
    return makeFakeDevices ({ { "port-a", "Loopback A" }, { "port-q", "Synth \"Blue\"" } });
}

// devices is declared before processor, so it is initialised first and copies d before d is moved
// into the processor.
EditorSession::EditorSession (std::shared_ptr<FakeMidiDevices> d) :
    devices (d), processor (std::move (d)) {}

EditorSession::~EditorSession()
{
    // Closing here lets the message loop run after the editor is gone, while the processor still
    // exists.
    close();
}

void EditorSession::open()
{
    editor = std::make_unique<VeltraneEditor> (processor);
    editor->addToDesktop (0);
    editor->setVisible (true);

    const auto ready = webviewtest::runUntil ([this]
                                              { return editor->webViewAttached && editor->versionInjected; },
                                              60000);
    // ASSERT in a void member returns only from open, so a failed wait skips the chord-grid check.
    ASSERT_TRUE (ready) << "editor never attached and loaded its page";
    ASSERT_TRUE (waitForPage ("document.querySelectorAll('#chord-grid button').length > 0", "true"));
}

void EditorSession::close()
{
    if (editor != nullptr)
    {
        editor.reset();
        // Running the loop for 100 ms lets messages posted while the editor was torn down be
        // handled before anything else is destroyed.
        webviewtest::runFor (100);
    }
}

juce::MidiBuffer EditorSession::runBlock()
{
    // Two silent channels of 256 samples and an empty MIDI buffer in; whatever the processor
    // writes into midi is returned.
    juce::AudioBuffer<float> audio (2, 256);
    audio.clear();
    juce::MidiBuffer midi;
    processor.processBlock (audio, midi);
    // Waits for work the block handed off, so its effects are visible once runBlock returns.
    processor.waitForPendingWork();
    return midi;
}

juce::String EditorSession::page (const juce::String& expression)
{
    return webviewtest::query (editor->webView, expression);
}

void EditorSession::act (const juce::String& statement)
{
    evaluateJavaScript (editor->webView, statement.toRawUTF8());
}

bool EditorSession::waitForPage (const juce::String& expression, const juce::String& expectedJson, int timeoutMs)
{
    // With the default 15000 ms the page is polled about every 50 ms, roughly 300 times, before
    // giving up.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    juce::String last;
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        last = page (expression);
        // Compared as text, so the expected JSON must match the query's output exactly, spacing
        // included.
        if (last == expectedJson)
            return true;
        webviewtest::runFor (50);
    }
    // Records a failure but still returns false, so callers can choose ASSERT_TRUE to stop the
    // test.
    ADD_FAILURE() << "page expression " << expression << " stayed " << last << ", expected " << expectedJson;
    return false;
}

void EditorSession::setParameter (const char* id, float normalisedValue)
{
    processor.getParameterState().getParameter (id)->setValueNotifyingHost (normalisedValue);
}

int EditorSession::choiceIndex (const char* id)
{
    return dynamic_cast<juce::AudioParameterChoice*> (processor.getParameterState().getParameter (id))->getIndex();
}

juce::MemoryBlock EditorSession::savedProjectWithEverything()
{
    juce::MemoryBlock saved;
    // A separate processor builds the project, so the session's own processor stays untouched
    // until a test restores the result.
    VeltraneProcessor earlier (defaultDevices());
    earlier.replaceOutputSettings (R"([{"type":"current_chord_root","outputPortId":"port-a","channel":2,"octave":48}])");
    earlier.withEngineParts ([] (VeltraneProcessor::EngineParts& parts)
                             { parts.chord.restore ({ "E7", 4, (1 << 4) | (1 << 8) | (1 << 11) | (1 << 2), {} }); });
    earlier.storeNextChordSettings (R"({"order":"descending","include":"sevenths"})");
    earlier.storeTablature (R"([{"scaleId":"a_harmonic_minor","chordName":"E7","beats":4}])");
    earlier.setSketchpadNodes (R"js([{"id":"n1","scaleId":"a_harmonic_minor","scaleLabel":"A Harmonic Minor","chordName":"E7","chordLabel":"E7 (V7)","root":9},
                                   {"id":"n2","scaleId":"c_diatonic","scaleLabel":"C Diatonic","chordName":"G","chordLabel":"G (V)","root":0}])js");
    earlier.getParameterState().getParameter ("scaleRoot")->setValueNotifyingHost (9.0f / 11.0f);
    earlier.getParameterState().getParameter ("scaleClass")->setValueNotifyingHost (3.0f / 6.0f);
    earlier.getStateInformation (saved);
    return saved;
}

void EditorSession::expectEachOnceInOrder (const juce::StringArray& lines, juce::int64 mark)
{
    using webviewtest::Log;
    const auto log = Log::since (mark);
    // Starting at -1 lets the first line sit anywhere, including index 0.
    int previous = -1;
    for (const auto& step : lines)
    {
        SCOPED_TRACE (step);
        // indexOf finds the first occurrence, each step must come after the previous one, and a
        // count of 1 rules out a later repeat that indexOf would miss.
        const auto at = log.indexOf (step);
        ASSERT_GE (at, 0);
        EXPECT_GT (at, previous);
        EXPECT_EQ (Log::count (step, mark), 1);
        previous = at;
    }
}

juce::StringArray EditorSession::firstLoadSequence()
{
    // Order matters: expectEachOnceInOrder checks the log against this exact sequence, and a
    // caller may replace an entry by index, as the helper-death test does with the setChord line
    // at index 8.
    return {
        "[WebViewWrapper] Injecting MIDI ports: ",
        "[WebViewWrapper] Injecting scale watcher",
        "[WebViewWrapper] Injecting chord watcher",
        "[WebViewWrapper] Injecting MIDI outputs watcher",
        "[WebViewWrapper] Injecting available chords watcher",
        "[WebViewWrapper] Injecting available scales watcher",
        "[WebViewWrapper] Injecting available pivot modulations watcher",
        "[WebViewWrapper] Injecting MIDI outputs settings: ",
        // Tagged: the page's answer to it changes nothing.
        "[WebViewWrapper] executeJavaScript: window.dispatchEvent(new CustomEvent('setChord', { detail: { chordName: \"E7\", pushSerial: ",
        "[WebViewWrapper] Injecting next chord settings watcher",
        "[WebViewWrapper] Injecting next chord settings: ",
        "[WebViewWrapper] Injecting tablature watcher",
        "[WebViewWrapper] Injecting tablature: ",
        "[WebViewWrapper] Injecting sketchpad nodes watcher",
        "[WebViewWrapper] Injecting sketchpad selection watcher",
        "[WebViewWrapper] Injecting all notes off watcher",
        "CustomEvent('setSketchpadNodes'",
        "window.__pluginVersion = \"v1.1.5\"",
        "badge.id = 'plugin-build-info'",
        "[WebViewWrapper] executeJavaScript: window.dispatchEvent(new CustomEvent('setBpm', { detail: { bpm: 120.00 } }));",
        "[WebViewWrapper] executeJavaScript: window.__pendingScale = \"a_harmonic_minor\";",
    };
}
