/*
 * Checks how the editor behaves on the host side when its web view helper cannot start, together
 * with the free functions around it. The fixture points the helper at a path that does not exist.
 * The tests cover the default and constrained window size, the size kept in the project, the
 * failure message with Retry, and silencing a discarded page's notes. Standalone tests check how a
 * loader error maps to a Debian package name and how page scripts escape inserted text. They also
 * check how WebAppAddress picks a local file, a remote base or a data page, using a loopback
 * server that answers with a fixed status or not at all.
 */
#include "EditorFixture.h"
#include "editor/PageScripts.h"
#include "editor/WebAppAddress.h"

#include <array>
#include <thread>

class EditorWithoutWebView : public EditorFixture
{
};

TEST_F (EditorWithoutWebView, OpensAtTheDefaultSizeAndNeverLeavesTheWaitingState)
{
    // Without a display there is no work area to fit: the default size.
    EXPECT_EQ (editor->getWidth(), 1440);
    EXPECT_EQ (editor->getHeight(), 900);
    EXPECT_TRUE (editor->isOpaque());
    EXPECT_EQ (processor->getEditorSize(), std::nullopt) << "opening is no resize by the user";
    EXPECT_EQ (editor->webView, nullptr);

    // With the tick counter set and five timer callbacks, nothing loads, no ports are injected and
    // port-a is never opened, since no web view exists.
    VeltraneEditor::tickCount = 400;
    for (int i = 0; i < 5; ++i)
        editor->timerCallback();
    EXPECT_FALSE (editor->webViewLoaded);
    EXPECT_FALSE (editor->midiPortsInjected);
    EXPECT_EQ (devices->openCount ("port-a"), 0);
}

TEST_F (EditorWithoutWebView, ResizesWithinItsRangeAndAReopenedProjectOpensAtTheSizeItWasLeftAt)
{
    ASSERT_TRUE (editor->isResizable());
    // The rows show a minimum of 960 x 600 and a maximum of 2560 x 1600, with each side clamped on
    // its own. 1700 x 800 is kept as asked, so no aspect ratio is enforced.
    const std::array<std::array<int, 4>, 4> resizes { {
        // asked for, then what the editor takes
        { 1200, 750, 1200, 750 },
        { 500, 300, 960, 600 },
        { 4000, 3000, 2560, 1600 },
        { 1700, 800, 1700, 800 },
    } };
    for (const auto& [width, height, expectedWidth, expectedHeight] : resizes)
    {
        editor->setBoundsConstrained ({ width, height });
        EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (expectedWidth, expectedHeight)) << width << " x " << height;
        // Every accepted size is also stored in the processor as the user's chosen size.
        EXPECT_EQ (processor->getEditorSize(), std::make_optional (EditorSize::Size { expectedWidth, expectedHeight }));
    }

    // A host's scale factor enlarges the window, not the size that is remembered.
    editor->setScaleFactor (2.0f);
    EXPECT_EQ (editor->getLocalBounds(), juce::Rectangle<int> (1700, 800));
    EXPECT_EQ (processor->getEditorSize(), std::make_optional (EditorSize::Size { 1700, 800 }));

    juce::MemoryBlock project;
    // State saved by one processor and loaded into a fresh one carries the editor size, so the new
    // editor opens at 1700 x 800.
    processor->getStateInformation (project);
    editor.reset();
    processor = std::make_unique<VeltraneProcessor> (devices);

    processor->setStateInformation (project.getData(), (int) project.getSize());
    editor = std::make_unique<VeltraneEditor> (*processor);
    EXPECT_EQ (editor->getLocalBounds(), juce::Rectangle<int> (1700, 800));

    // A project saved before the editor had a size opens it at the default.
    editor.reset();
    processor = std::make_unique<VeltraneProcessor> (devices);
    editor = std::make_unique<VeltraneEditor> (*processor);
    EXPECT_EQ (editor->getLocalBounds(), juce::Rectangle<int> (1440, 900));
}

TEST_F (EditorWithoutWebView, AMissingHelperIsExplainedWithItsPathAndARetry)
{
    // Nothing is started before the editor has been drawn once: "Loading" until then.
    EXPECT_FALSE (editor->isShowingFailure());
    EXPECT_TRUE (editor->isShowingLoading());
    editor->handleUpdateNowIfNeeded();
    EXPECT_FALSE (editor->isShowingFailure());

    // A pending update alone does not start the helper. Only after this snapshot paints the editor
    // once does the update try the helper and show the failure.
    editor->createComponentSnapshot (editor->getLocalBounds());
    editor->handleUpdateNowIfNeeded();
    ASSERT_TRUE (editor->isShowingFailure());
    EXPECT_FALSE (editor->isShowingLoading());
    const auto text = editor->getFailureText();
    EXPECT_EQ (text.title, "Overdeck's window cannot open: a part of the plug-in is missing");
    // The explanation names the helper path the fixture set, so the user can see which file is
    // missing.
    EXPECT_TRUE (text.explanation.contains ("/nonexistent/overdeck-webview-helper")) << text.explanation;
    EXPECT_TRUE (text.fix.contains ("Retry"));

    auto* retry = editor->getRetryButton();
    ASSERT_NE (retry, nullptr);
    EXPECT_EQ (retry->getButtonText(), "Retry");
    // Retry tries the same missing helper again, so the failure stays and no web view is created.
    editor->retry();
    EXPECT_TRUE (editor->isShowingFailure());
    EXPECT_EQ (editor->webView, nullptr);
}

TEST_F (EditorWithoutWebView, AStartedAgainPageLeavesNoneOfItsNotesSounding)
{
    processor->openMidiOutput ("port-a");
    // A note-on on channel 3 for note 64, sent raw from the page while no output is configured.
    const unsigned char noteOn[] = { 0x93, 64, 100 };
    midiOutputCallbackBridge ("port-a", noteOn, 3, editor.get());
    ASSERT_EQ (devices->messagesSentTo ("port-a").size(), 1u);

    // Retry (or a helper that stopped) throws the old page away with its notes.
    editor->retry();
    const auto sent = devices->messagesSentTo ("port-a");
    ASSERT_EQ (sent.size(), 2u);
    // Discarding the page sends the matching note-off on channel 3 with velocity 0.
    EXPECT_EQ (sent[1], (std::vector<juce::uint8> { 0x83, 64, 0 }));
}

TEST (EditorMessage, NamesTheDebianPackageOfTheLibraryTheLoaderMissed)
{
    // Builds the line a dynamic loader prints for a missing shared library, with the library name
    // inserted.
    const auto loader = [] (const char* library)
    {
        return "overdeck-webview-helper: error while loading shared libraries: " + juce::String (library)
               + ": cannot open shared object file: No such file or directory\n";
    };

    // Each known library maps to its package name. Names outside that set, including one made of
    // shell characters, map to an empty string.
    const std::pair<const char*, const char*> cases[] = {
        { "libwebkit2gtk-4.1.so.0", "libwebkit2gtk-4.1-0" },
        { "libwebkit2gtk-4.0.so.37", "libwebkit2gtk-4.0-37" },
        { "libjavascriptcoregtk-4.1.so.0", "libjavascriptcoregtk-4.1-0" },
        { "libjson-glib-1.0.so.0", "libjson-glib-1.0-0" },
        { "libgtk-3.so.0", "libgtk-3-0" },
        { "libglib-2.0.so.0", "libglib2.0-0" },
        { "libX11.so.6", "libx11-6" },
        { "libsoup-3.0.so.0", "libsoup-3.0-0" },
        { "libfoo.so", "" },
        { "$(reboot).so.1", "" },
    };
    for (const auto& [library, package] : cases)
        EXPECT_EQ (packageForMissingLibrary (loader (library)), package) << library;

    // Output without a missing-library line, and empty output, name no package.
    EXPECT_EQ (packageForMissingLibrary ("Segmentation fault\n"), "");
    EXPECT_EQ (packageForMissingLibrary (""), "");

    // The message names the package and shows what the helper printed as it is.
    WebViewFailure failure;
    failure.kind = WebViewFailureKind::exitedAtStart;
    failure.exitCode = 127;
    failure.helperOutput = "<b>noise</b>\n" + loader ("libwebkit2gtk-4.1.so.0");
    const auto text = describeWebViewFailure (failure);
    EXPECT_TRUE (text.fix.contains ("sudo apt install libwebkit2gtk-4.1-0")) << text.fix;
    EXPECT_EQ (text.details, failure.helperOutput.trimEnd());

    // A crash by signal 11 is explained with its signal number, and the fix still names the WebKit
    // package.
    failure.helperOutput = "Segmentation fault";
    failure.exitCode = -1;
    failure.signal = 11;
    const auto crashed = describeWebViewFailure (failure);
    EXPECT_TRUE (crashed.explanation.contains ("signal 11")) << crashed.explanation;
    EXPECT_TRUE (crashed.fix.contains ("libwebkit2gtk-4.1-0")) << crashed.fix;
}

TEST_F (EditorWithoutWebView, ClosingClearsTheProcessorNotifications)
{
    using Slots = std::array<bool, 3>; // chord, scale, sketchpad node
    // While the editor is open all three notification slots are filled; destroying the editor must
    // empty each one.
    EXPECT_EQ (processor->getFilledNotificationSlots(), (Slots { true, true, true }));
    editor.reset();
    EXPECT_EQ (processor->getFilledNotificationSlots(), (Slots { false, false, false }));
}

TEST (PageScripts, InsertedTextsArriveIntactAsStringLiterals)
{
    // Inserted text becomes a double-quoted literal with single quotes, double quotes and
    // backslashes escaped, so the page receives exactly the original text.
    EXPECT_EQ (PageScripts::setChord ("C"), "window.dispatchEvent(new CustomEvent('setChord', { detail: { chordName: \"C\" }}));");
    EXPECT_EQ (PageScripts::setChord ("it's \"x\" \\"),
               "window.dispatchEvent(new CustomEvent('setChord', { detail: { chordName: \"it\\'s \\\"x\\\" \\\\\" }}));");
    EXPECT_EQ (PageScripts::setScaleWithPending ("a_diatonic"),
               "window.__pendingScale = \"a_diatonic\"; window.dispatchEvent(new CustomEvent('setScale', { detail: { scale: \"a_diatonic\" }}));");
    // BPM is always written with two decimals, so 120 becomes 120.00.
    EXPECT_EQ (PageScripts::setBpm (120.0), "window.dispatchEvent(new CustomEvent('setBpm', { detail: { bpm: 120.00 } }));");
    EXPECT_EQ (PageScripts::setBpm (120.2), "window.dispatchEvent(new CustomEvent('setBpm', { detail: { bpm: 120.20 } }));");
    EXPECT_EQ (PageScripts::selectSketchpadNode ("n'1", 3),
               "window.dispatchEvent(new CustomEvent('selectSketchpadNode', { detail: { nodeId: \"n\\'1\", index: 3 } }));");

    // A 1500-character name still ends with the script's closing, so nothing cuts the literal
    // short.
    const juce::String longName = juce::String::repeatedString ("Cmaj7", 300);
    EXPECT_TRUE (PageScripts::setChord (longName).endsWith ("\" }}));"));
}

namespace
{
// A loopback server that answers every request with the given status, or never answers.
class LoopbackServer
{
public:
    // Binds to port 0 on loopback so the system picks a free port, then serves connections on its
    // own thread. A status of 0 means requests are read but never answered.
    explicit LoopbackServer (int status) :
        answerStatus (status)
    {
        listening = socket.createListener (0, "127.0.0.1");
        thread = std::thread ([this]
                              { run(); });
    }

    // Setting stop and closing the listener lets the accept loop end, and join waits for it before
    // the members are destroyed.
    ~LoopbackServer()
    {
        stop = true;
        socket.close();
        thread.join();
    }

    int getPort() const { return socket.getBoundPort(); }
    int getRequestCount() const { return requests.load(); }
    bool isListening() const { return listening; }

private:
    void run()
    {
        while (! stop)
        {
            // A null connection, as when waiting fails or the listener has closed, just loops back
            // to check stop again.
            std::unique_ptr<juce::StreamingSocket> client (socket.waitForNextConnection());
            if (client == nullptr)
                continue;
            // Each accepted connection counts as one request, whatever it sent.
            ++requests;
            char buffer[2048];
            client->read (buffer, sizeof (buffer), false);
            if (answerStatus == 0)
            {
                // A silent server holds the connection for 2.6 s without replying and then drops
                // it, so the client sees no answer in that time.
                std::this_thread::sleep_for (std::chrono::milliseconds (2600));
                continue;
            }
            // The reply has an empty body and closes the connection, which is all it takes for any
            // status to count as an answer.
            const juce::String reply = "HTTP/1.1 " + juce::String (answerStatus) + " Status\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            client->write (reply.toRawUTF8(), (int) reply.getNumBytesAsUTF8());
        }
    }

    int answerStatus;
    juce::StreamingSocket socket;
    bool listening = false;
    std::atomic<bool> stop { false };
    std::atomic<int> requests { 0 };
    std::thread thread;
};

// Lays out a VST3-style bundle: WebApp/index.html under Contents/Resources and an empty binary
// under Contents/x86_64-linux. Returns the binary's path for the lookup to start from.
juce::File makeBundleWithWebApp (const juce::File& root)
{
    const auto binary = root.getChildFile ("Overdeck.vst3/Contents/x86_64-linux/Overdeck.so");
    root.getChildFile ("Overdeck.vst3/Contents/Resources/WebApp").createDirectory();
    root.getChildFile ("Overdeck.vst3/Contents/Resources/WebApp/index.html").replaceWithText ("<html></html>");
    binary.getParentDirectory().createDirectory();
    binary.replaceWithText ("");
    return binary;
}
} // namespace

TEST (WebAppAddress, FindsTheLocalCopyForEachBundleLayout)
{
    juce::TemporaryFile dir;
    const auto root = dir.getFile();
    const auto vst3Binary = makeBundleWithWebApp (root);
    // For VST3, the web app sits in Contents/Resources, beside the binary's architecture folder.
    EXPECT_EQ (WebAppAddress::findLocalWebApp (vst3Binary), root.getChildFile ("Overdeck.vst3/Contents/Resources/WebApp/index.html"));

    // For LV2, the binary sits at the bundle root and the web app in Resources beside it.
    const auto lv2Binary = root.getChildFile ("Overdeck.lv2/libOverdeck.so");
    root.getChildFile ("Overdeck.lv2/Resources/WebApp").createDirectory();
    root.getChildFile ("Overdeck.lv2/Resources/WebApp/index.html").replaceWithText ("x");
    EXPECT_EQ (WebAppAddress::findLocalWebApp (lv2Binary), root.getChildFile ("Overdeck.lv2/Resources/WebApp/index.html"));

    // With no remote base, the local copy's file URL is used. A remote base with no local copy
    // gets fallback=1 and the version. With neither, an inline data page is returned.
    EXPECT_EQ (WebAppAddress::getLocalWebAppUrl ("", vst3Binary, 5),
               "file://" + root.getChildFile ("Overdeck.vst3/Contents/Resources/WebApp/index.html").getFullPathName());
    EXPECT_EQ (WebAppAddress::getLocalWebAppUrl ("https://app.example", root.getChildFile ("none/x/y.so"), 1234),
               "https://app.example/?fallback=1&v=1234");
    EXPECT_TRUE (WebAppAddress::getLocalWebAppUrl ("", root.getChildFile ("none/x/y.so"), 1).startsWith ("data:text/html"));
    root.deleteRecursively();
}

TEST (WebAppAddress, LocalUiSettingSkipsTheProbe)
{
    LoopbackServer server (404);
    ASSERT_TRUE (server.isListening());
    juce::TemporaryFile dir;
    const auto binary = makeBundleWithWebApp (dir.getFile());
    const auto base = "http://127.0.0.1:" + juce::String (server.getPort());

    // Only the exact text "1" selects the local copy, and it does so without any request reaching
    // the server.
    EXPECT_TRUE (WebAppAddress::chooseAddress (base, binary, "1", 42).startsWith ("file://"));
    EXPECT_EQ (server.getRequestCount(), 0);

    // Every other value, including "1 " and the empty string, probes the server. Its 404 still
    // counts as reachable, so the result is the base with the version.
    for (const char* notExactlyOne : { "true", "0", "1 ", "" })
        EXPECT_EQ (WebAppAddress::chooseAddress (base, binary, notExactlyOne, 42), base + "/?v=42") << notExactlyOne;
    EXPECT_GE (server.getRequestCount(), 4);
    dir.getFile().deleteRecursively();
}

TEST (WebAppAddress, AnyAnswerCountsAsReachableAndSilenceMeansLocal)
{
    juce::TemporaryFile dir;
    const auto binary = makeBundleWithWebApp (dir.getFile());

    LoopbackServer notFound (404);
    const auto reachable = "http://127.0.0.1:" + juce::String (notFound.getPort());
    // A 404 is still an answer, so the remote base is chosen.
    EXPECT_EQ (WebAppAddress::chooseAddress (reachable, binary, {}, 7), reachable + "/?v=7");

    LoopbackServer silent (0);
    const auto unanswered = "http://127.0.0.1:" + juce::String (silent.getPort());
    // A server that never answers makes the local copy the choice.
    EXPECT_TRUE (WebAppAddress::chooseAddress (unanswered, binary, {}, 7).startsWith ("file://"));

    // With no remote base there is no probe at all.
    EXPECT_TRUE (WebAppAddress::chooseAddress ("", binary, {}, 7).startsWith ("file://"));
    dir.getFile().deleteRecursively();
}
