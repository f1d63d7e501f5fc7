// Every value the plug-in writes into a page script, pushed with hostile texts into the
// real engine: each must arrive as exactly the text that was sent, and nothing in it may
// run as code.

#include "WebViewTestSupport.h"

#include "editor/PageScripts.h"
#include "webview/client/JavaScriptLiteral.h"

#include <gtest/gtest.h>

using namespace webviewtest;

namespace
{
// Each text would break out of a quoted string, a template literal, a line or a script element if
// it were spliced into a script unescaped.
const juce::String hostileTexts[] = {
    "single ' quote",
    "double \" quote",
    "back\\slash and \\' \\\"",
    "</script><script>alert(1)</script>",
    "line\nbreak\r\n",
    juce::String::fromUTF8 ("line\xe2\x80\xa8separator \xe2\x80\xa9 paragraph"),
    "'); alert(1); ('",
    "\"); alert(1); (\"",
    "`${alert(1)}` \x07 bell \x1f",
};

/** A JSON object with one string property, strictly written. */
juce::String objectWith (const juce::String& key, const juce::String& text)
{
    // The var takes a reference to the new object, so it is released with that var.
    auto* object = new juce::DynamicObject();
    object->setProperty (key, text);
    // The key and the text go through toStrictJson rather than being concatenated as text.
    return toStrictJson (juce::var (object));
}

// Fixture that loads the page, registers recorders and counts alert calls, so any hostile text
// that runs as code shows up as a non-zero count.
class ScriptSafetyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        view = createLoaded (fixtureFileUrl ("page.html"));
        ASSERT_NE (view, nullptr);
        registerRecorders (view, &owner);

        // Anything that runs injected code trips one of these.
        evaluateJavaScript (view, "window.__alerts = 0; window.alert = function () { window.__alerts++; };"
                                  "window.__pushed = [];"
                                  "['setChord', 'setScale', 'selectSketchpadNode', 'setSketchpadNodes'].forEach(function (name) {"
                                  "  window.addEventListener(name, function (e) { window.__pushed.push([name, e.detail]); });"
                                  "});"
                                  "navigator.requestMIDIAccess().then(function (a) { window.__access = a; });");
    }

    void TearDown() override
    {
        if (view != nullptr)
            destroyWebView (view);
    }

    /** The page's value of an expression, read back through JSON. */
    juce::var valueOf (const juce::String& expression) { return juce::JSON::parse ("[" + query (view, expression) + "]")[0]; }

    int owner = 0;
    WebViewHandle view = nullptr;
};
} // namespace

// Sends every hostile text through every push and restore, then reads each back from the page and
// checks that no alert ran.
TEST_F (ScriptSafetyTest, EveryPushDeliversHostileTextsIntactAndRunsNoneOfThem)
{
    for (const auto& text : hostileTexts)
    {
        SCOPED_TRACE (text);
        // The badge is made once per page; each text gets a fresh one.
        evaluateJavaScript (view, "window.__pushed = []; window.__received = [];"
                                  "document.querySelectorAll('#plugin-build-info').forEach(e => e.remove());");

        // The editor's pushes.
        executeJavaScript (view, PageScripts::setChord (text).toRawUTF8());
        // This push also stores the scale on the page, as window.__pendingScale, checked below.
        executeJavaScript (view, PageScripts::setScaleWithPending (text).toRawUTF8());
        executeJavaScript (view, PageScripts::selectSketchpadNode (text, 2).toRawUTF8());
        VeltraneProcessor::SketchpadNodeList nodes;
        // The same text in all five string fields, with 3 as the number.
        nodes.add ({ text, text, text, text, text, 3 });
        executeJavaScript (view, PageScripts::setSketchpadNodes (PageScripts::sketchpadNodesJson (nodes)).toRawUTF8());

        // The version texts, the port list and the saved texts restored into the page.
        executeJavaScript (view, makeVersionGlobalsScript (text, text).toRawUTF8());
        executeJavaScript (view, makeBuildBadgeScript (text).toRawUTF8());
        juce::Array<juce::MidiDeviceInfo> devices;
        devices.add ({ text, text });
        injectMidiPorts (view, makeMidiPortListJson (devices).toRawUTF8());
        injectMidiOutputsSettings (view, ("[" + objectWith ("name", text) + "]").toRawUTF8());
        injectNextChordSettings (view, objectWith ("mode", text).toRawUTF8());
        // The mark is taken just before the last restore, whose success line is then waited for
        // before anything is read.
        const auto mark = Log::mark();
        injectTablature (view, ("[" + objectWith ("string", text) + "]").toRawUTF8());
        ASSERT_TRUE (Log::waitFor ("[WebViewWrapper] injectTablature success", mark));

        const auto pushed = valueOf ("window.__pushed");
        // Exactly four events, in push order: chord, scale, node selection and nodes.
        ASSERT_EQ (pushed.size(), 4) << query (view, "window.__pushed");
        EXPECT_EQ (pushed[0][1]["chordName"].toString(), text);
        EXPECT_EQ (pushed[1][1]["scale"].toString(), text);
        EXPECT_EQ (pushed[2][1]["nodeId"].toString(), text);
        EXPECT_EQ (pushed[2][1]["index"], juce::var (2));
        for (const auto* field : { "id", "scaleId", "scaleLabel", "chordName", "chordLabel" })
            EXPECT_EQ (pushed[3][1]["nodes"][0][field].toString(), text) << field;
        EXPECT_EQ (valueOf ("window.__pendingScale").toString(), text);

        EXPECT_EQ (valueOf ("window.__pluginVersion").toString(), text);
        EXPECT_EQ (valueOf ("window.__pluginBuild").toString(), text);
        EXPECT_EQ (valueOf ("document.getElementById('plugin-build-info').textContent").toString(), text);
        EXPECT_EQ (valueOf ("document.getElementById('plugin-build-info').children.length"), juce::var (0));

        const auto ports = valueOf ("[...window.__access.outputs.values()].map(o => [o.id, o.name])");
        ASSERT_EQ (ports.size(), 1);
        EXPECT_EQ (ports[0][0].toString(), text);
        EXPECT_EQ (ports[0][1].toString(), text);

        const auto received = valueOf ("window.__received");
        // Only the three restores are recorded; __received was emptied at the start of the loop.
        ASSERT_EQ (received.size(), 3) << query (view, "window.__received");
        EXPECT_EQ (received[0]["detail"]["midiOutputs"][0]["name"].toString(), text);
        EXPECT_EQ (received[1]["detail"]["mode"].toString(), text);
        EXPECT_EQ (received[2]["detail"]["tablature"][0]["string"].toString(), text);

        // The alert counter stays at 0 only if no text ran as code.
        EXPECT_EQ (valueOf ("window.__alerts"), juce::var (0)) << "injected code ran";
    }
}
