// Both directions of a helper's connection at once: a page that floods the plug-in with
// messages while the plug-in writes a script far larger than the socket holds. Neither end
// may wait on its write while the other waits on its own.

#include "WebViewTestSupport.h"

#include <gtest/gtest.h>

using namespace webviewtest;

namespace
{
constexpr size_t bigScriptBytes = 16u << 20;

/** A statement of about bigScriptBytes that leaves its string's length in window.bigLength. */
std::string bigScript()
{
    return "window.bigLength = '" + std::string (bigScriptBytes, 'a') + "'.length";
}

/** A statement that posts count messages "<index> <200 zeros>" to the handler. */
juce::String floodScript (const juce::String& handler, int count)
{
    return "(function () { const pad = '0'.repeat(200); for (let i = 0; i < " + juce::String (count)
           + "; ++i) window.webkit.messageHandlers." + handler + ".postMessage(i + ' ' + pad); })()";
}

/** The index each text starts with must count up from 0, one by one. */
void expectCountingUp (const std::vector<juce::String>& texts, int count)
{
    ASSERT_EQ ((int) texts.size(), count);
    for (int i = 0; i < count; ++i)
        if (texts[(size_t) i].upToFirstOccurrenceOf (" ", false, false) != juce::String (i))
            FAIL() << "message " << i << " arrived as " << texts[(size_t) i].substring (0, 20);
}

std::vector<juce::String> chordTexts (void* userData)
{
    std::vector<juce::String> texts;
    for (const auto& delivery : deliveries())
        if (delivery.messageName == "chordChanged" && delivery.userData == userData)
            texts.push_back (delivery.text);
    return texts;
}

class HelperTrafficTest : public ::testing::Test
{
protected:
    void SetUp() override { deliveries().clear(); }
    ~HelperTrafficTest() override { setWebViewHelperExecutable (juce::File (OVERDECK_WEBVIEW_HELPER_PATH)); }

    StandInHelpers helpers;
};
} // namespace

TEST_F (HelperTrafficTest, APageFloodingMessagesWhileALargeScriptIsWrittenLosesNothing)
{
    constexpr int count = 20000;
    int tag = 0;
    ScopedWebView view (createLoaded (fixtureFileUrl ("page.html")));
    ASSERT_NE (view.handle, nullptr);
    registerRecorders (view.handle, &tag);
    const auto mark = Log::mark();

    evaluateJavaScript (view.handle, floodScript ("chordChanged", count).toRawUTF8());
    ASSERT_TRUE (runUntil ([&]
                           { return countDeliveries ("chordChanged", &tag) > 0; }));

    // Written while the page is still sending.
    evaluateJavaScript (view.handle, bigScript().c_str());

    runUntil ([&]
              { return countDeliveries ("chordChanged", &tag) == count || ! isWebViewHelperRunning (view.handle); },
              120000);
    EXPECT_TRUE (isWebViewHelperRunning (view.handle));
    EXPECT_FALSE (Log::since (mark).contains ("Lost the connection"));
    expectCountingUp (chordTexts (&tag), count);
    EXPECT_EQ (query (view.handle, "window.bigLength"), juce::String ((juce::int64) bigScriptBytes));
}

TEST_F (HelperTrafficTest, ThePlugInReadsWhileItsRequestWaitsForAHelperThatIsWriting)
{
    // This helper writes all its messages before it reads anything more.
    constexpr int count = 10000;
    int tag = 0;
    setWebViewHelperExecutable (helpers.floodsBeforeReading (count));
    ScopedWebView view (createWebView (100, 100, "about:blank"));
    ASSERT_NE (view.handle, nullptr);
    registerRecorders (view.handle, &tag);
    const auto mark = Log::mark();

    const auto script = bigScript();
    evaluateJavaScript (view.handle, "0"); // starts the flood
    evaluateJavaScript (view.handle, script.c_str());

    runUntil ([&]
              { return countDeliveries ("chordChanged", &tag) == count + 1 || ! isWebViewHelperRunning (view.handle); },
              120000);
    EXPECT_TRUE (isWebViewHelperRunning (view.handle));
    EXPECT_FALSE (Log::since (mark).contains ("Lost the connection"));

    auto texts = chordTexts (&tag);
    ASSERT_FALSE (texts.empty());
    // The whole request reached the helper after the messages: the script and its framing.
    const auto took = texts.back();
    texts.pop_back();
    expectCountingUp (texts, count);
    ASSERT_TRUE (took.startsWith ("took ")) << took;
    EXPECT_GT (took.fromFirstOccurrenceOf (" ", false, false).getLargeIntValue(), (juce::int64) script.size());
    EXPECT_LT (took.fromFirstOccurrenceOf (" ", false, false).getLargeIntValue(), (juce::int64) script.size() + 100);
}

TEST_F (HelperTrafficTest, TheHelperReadsRequestsWhileThePlugInIsNotReading)
{
    RawHelper helper (overdeck::webview::startHelper (juce::File (OVERDECK_WEBVIEW_HELPER_PATH)));
    ASSERT_GT (helper.getPid(), 0);
    ASSERT_TRUE (helper.write (RawHelper::createRequest (fixtureFileUrl ("page.html"), "flood")));
    ASSERT_TRUE (helper.readUntil ("nav", "finished").isObject());

    constexpr int count = 20000;
    const auto eval = [] (int id, const juce::String& script)
    {
        std::string line = "{\"type\":\"eval\",\"view\":1,\"id\":" + std::to_string (id) + ",\"script\":";
        line += juce::JSON::toString (script).toStdString() + "}";
        return line;
    };

    ASSERT_TRUE (helper.write (eval (1, floodScript ("flood", count))));
    const auto first = helper.readUntil ("message");
    ASSERT_TRUE (first.isObject());
    std::vector<juce::String> texts { first["body"].toString() };

    // Not a line is read while the request is written.
    ASSERT_TRUE (helper.write (eval (2, juce::String (bigScript()))));

    juce::var bigResult;
    while ((int) texts.size() < count || ! bigResult.isObject())
    {
        const auto report = helper.read (120000);
        ASSERT_TRUE (report.isObject()) << "the helper went quiet after " << texts.size() << " messages";
        if (report["type"].toString() == "message")
            texts.push_back (report["body"].toString());
        else if (report["type"].toString() == "evalResult" && (int) report["id"] == 2)
            bigResult = report;
    }

    expectCountingUp (texts, count);
    EXPECT_TRUE ((bool) bigResult["ok"]);
    EXPECT_EQ (bigResult["result"].toString(), juce::String ((juce::int64) bigScriptBytes));
}
