// The editor when its web view cannot be shown: the message it paints for each failure,
// its Retry button, and a helper that dies while the editor is open.

#include "EditorSession.h"

#include <csignal>

using webviewtest::Log;
using webviewtest::StandInHelpers;

namespace
{
// Each test may change the process-wide helper path and ready time-out, and the destructor puts
// back the real helper and the 15000 ms time-out so the next test starts from them; helpers
// supplies the faulty helper files that the cases point at.
class EditorFailureTest : public ::testing::Test
{
protected:
    ~EditorFailureTest() override
    {
        setWebViewHelperExecutable (realHelper);
        setWebViewReadyTimeout (15000);
    }

    /** Opens the editor without waiting for a page. */
    void openEditor (EditorSession& session)
    {
        // Unlike EditorSession::open there is no wait for webViewAttached here, so a test can
        // watch the loading state or a failure that never reaches a page.
        session.editor = std::make_unique<VeltraneEditor> (session.processor);
        session.editor->addToDesktop (0);
        session.editor->setVisible (true);
    }

    // Returns false on time-out instead of failing, so callers wrap it in ASSERT_TRUE; a page
    // counts as loaded only when the view is attached and the version has been injected.
    bool waitForPage (EditorSession& session)
    {
        return webviewtest::runUntil ([&]
                                      { return session.editor->webViewAttached && session.editor->versionInjected; },
                                      60000);
    }

    // ASSERT_* in a void helper returns only from this function; the pid check matters because
    // kill with 0 or a negative pid would signal a whole process group instead of the helper.
    static void killHelper (VeltraneEditor& editor)
    {
        const auto pid = getWebViewHelperProcessId (editor.webView);
        ASSERT_GT (pid, 0);
        ASSERT_EQ (kill (pid, SIGKILL), 0);
    }

    const juce::File realHelper { OVERDECK_WEBVIEW_HELPER_PATH };
    StandInHelpers helpers;
};

} // namespace

TEST_F (EditorFailureTest, EachFailureShowsWhatFailedTheFixAndARetryThatWorks)
{
    // A non-null display overrides DISPLAY for that case only; every entry of shown must appear
    // somewhere in the joined failure text.
    struct Case
    {
        const char* name;
        juce::File helper;
        const char* display; // for the helper only
        juce::StringArray shown; // in the title, explanation, fix or details
    };

    const auto missing = helpers.missing();
    const auto notExecutable = helpers.notExecutable();
    // The "no display" row keeps the real helper and breaks only DISPLAY, so that failure comes
    // from the environment and not from the file.
    const Case cases[] = {
        { "missing", missing, nullptr, { "a part of the plug-in is missing", missing.getFullPathName(), "Reinstall Overdeck" } },
        { "not executable", notExecutable, nullptr, { "may not be run", "chmod +x \"" + notExecutable.getFullPathName() + "\"" } },
        { "missing library", helpers.missingLibrary(), nullptr, { "a system library is missing", "libwebkit2gtk-4.1.so.0", "sudo apt install libwebkit2gtk-4.1-0", StandInHelpers::loaderMessage } },
        { "not a program", helpers.notAProgram(), nullptr, { "stopped at once", "exit code 127", "libwebkit2gtk-4.1-0", "cannot be executed" } },
        { "no display", realHelper, ":-1", { "no connection to the display", "could not open the X11 display", "DISPLAY" } },
        { "no answer", helpers.silent(), nullptr, { "not responding", "did not show the window in time" } },
    };

    // Each case builds its own EditorSession, so an editor from one case never carries into the
    // next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Short only where the time-out is the fault; the real helper gets the usual time,
        // which a loaded machine needs.
        setWebViewReadyTimeout (juce::String (c.name) == "no answer" ? 1500 : 15000);
        setWebViewHelperExecutable (c.helper);
        EditorSession session;
        // Held by pointer so the overridden DISPLAY can be dropped at the recovery step while the
        // editor stays open.
        std::unique_ptr<webviewtest::ScopedEnvironment> display;
        if (c.display != nullptr)
            display = std::make_unique<webviewtest::ScopedEnvironment> ("DISPLAY", c.display);
        // Marks the log before opening; the count below then proves the message was shown exactly
        // once for this open, not repeated.
        const auto opened = Log::mark();
        openEditor (session);
        auto& editor = *session.editor;

        ASSERT_TRUE (webviewtest::runUntil ([&]
                                            { return editor.isShowingFailure(); },
                                            10000));
        EXPECT_EQ (Log::count ("[Editor] Showing the failure message", opened), 1);
        // A failed start leaves no web view behind, which is also why the retry below has to build
        // a new one.
        EXPECT_EQ (editor.webView, nullptr);
        const auto text = editor.getFailureText();
        // Joined so a phrase may sit in any field, e.g. the missing path in details while
        // "Reinstall Overdeck" sits in fix.
        const auto all = text.title + "\n" + text.explanation + "\n" + text.fix + "\n" + text.details;
        for (const auto& expected : c.shown)
            EXPECT_TRUE (all.contains (expected)) << "missing \"" << expected << "\" in:\n"
                                                  << all;
        // Every failure's fix text points the user at the Retry button checked next.
        EXPECT_TRUE (text.fix.contains ("Retry"));

        auto* retry = editor.getRetryButton();
        ASSERT_NE (retry, nullptr);
        EXPECT_TRUE (retry->isShowing());

        // Retrying with the same fault shows the message again; with the helper back, the page.
        const auto retried = Log::mark();
        retry->triggerClick();
        // Waiting for the same title after the new mark proves the click ran the start again and
        // failed afresh, rather than leaving the old message up.
        ASSERT_TRUE (Log::waitFor ("[Editor] Showing the failure message: " + text.title, retried, 10000));
        EXPECT_TRUE (editor.isShowingFailure());

        // DISPLAY, time-out and helper are all restored before the second click, which must
        // therefore reach a working page.
        display.reset();
        setWebViewReadyTimeout (15000);
        setWebViewHelperExecutable (realHelper);
        retry->triggerClick();
        ASSERT_TRUE (waitForPage (session));
        EXPECT_FALSE (editor.isShowingFailure());
        // Chord-grid buttons show the web app actually drew, not only that the view attached.
        EXPECT_TRUE (session.waitForPage ("document.querySelectorAll('#chord-grid button').length > 0", "true"));
    }
}

TEST_F (EditorFailureTest, TheMessageIsReadableOnScreen)
{
    setWebViewHelperExecutable (helpers.missingLibrary());
    EditorSession session;
    openEditor (session);
    // Placed at the screen's origin so the screenshot's top-left region is the editor's own area.
    session.editor->setTopLeftPosition (0, 0);
    ASSERT_TRUE (webviewtest::runUntil ([&]
                                        { return session.editor->isShowingFailure(); },
                                        10000));
    // Gives the painted message half a second to reach the screen before capture.
    webviewtest::runFor (500);

    const auto file = juce::File (OVERDECK_WEBVIEW_SCREENSHOT_DIR).getChildFile ("editor-failure-message.png");
    const auto shot = webviewtest::takeScreenshot (file);
    ASSERT_TRUE (shot.isValid()) << file.getFullPathName();

    // Not a black window: the card, its light text and the Retry button's colour are there.
    int light = 0, accent = 0, black = 0;
    // The editor's own area: it opens fitted to the screen.
    for (int y = 0; y < juce::jmin (shot.getHeight(), session.editor->getHeight()); y += 2)
        for (int x = 0; x < juce::jmin (shot.getWidth(), session.editor->getWidth()); x += 2)
        {
            // Samples every second pixel in both directions, so counts are of samples: a 1000 x
            // 600 editor gives 500 x 300 = 150000, of which the thresholds below ask for only a
            // small share.
            const auto pixel = shot.getPixelAt (x, y);
            light += pixel.getBrightness() > 0.8f ? 1 : 0;
            // An accent sample has a hue within 0.03 of the reference colour's hue and a
            // saturation above 0.5, which keeps greys of a matching hue out.
            accent += std::abs (pixel.getHue() - juce::Colour (0xffe0a040).getHue()) < 0.03f && pixel.getSaturation() > 0.5f ? 1 : 0;
            black += pixel.getBrightness() < 0.02f ? 1 : 0;
        }
    EXPECT_GT (light, 500) << file.getFullPathName();
    EXPECT_GT (accent, 500) << file.getFullPathName();
    // Fewer than 1000 near-black samples rules out a window that stayed black behind a few bright
    // pixels.
    EXPECT_LT (black, 1000) << file.getFullPathName();
}

TEST_F (EditorFailureTest, AHelperThatDiesComesBackOnceWithTheWholeFirstLoad)
{
    EditorSession session;
    // Restoring the full project first makes the reload after the helper's death replay every
    // injection in firstLoadSequence.
    session.processor.setStateInformation (EditorSession::savedProjectWithEverything().getData(),
                                           (int) EditorSession::savedProjectWithEverything().getSize());
    session.open();
    auto& editor = *session.editor;

    // The page changes the chord; the new page must get the current one, not the saved one.
    session.act ("document.querySelector('#chord-grid button:not([data-chord=\"E7\"])').click()");
    // Waits until the processor itself holds the new chord, so the reload below is checked against
    // that chord and not the saved E7.
    ASSERT_TRUE (webviewtest::runUntil ([&]
                                        { return session.processor.getCurrentChord().name != "E7"; }));

    // Kept to prove below that the restart ran a new helper process.
    const auto firstHelper = getWebViewHelperProcessId (editor.webView);
    const auto mark = Log::mark();
    killHelper (editor);

    // Restart count must be exactly 1: one automatic restart, with no second death or loop.
    ASSERT_TRUE (webviewtest::runUntil ([&]
                                        { return editor.getAutomaticRestartCount() == 1 && editor.webViewAttached && editor.versionInjected; },
                                        60000));
    EXPECT_FALSE (editor.isShowingFailure());
    EXPECT_NE (getWebViewHelperProcessId (editor.webView), firstHelper);
    // Lets the last first-load lines reach the log before the order check.
    webviewtest::runFor (300);
    EXPECT_TRUE (Log::since (mark).contains ("[Editor] The web view helper stopped; starting it again"));

    auto sequence = EditorSession::firstLoadSequence();
    const auto chord = session.processor.getCurrentChord().name;
    // Index 8 of firstLoadSequence is its setChord line with the saved E7; it is replaced by the
    // current chord, since the new page must get that one.
    sequence.set (8, "[WebViewWrapper] executeJavaScript: window.dispatchEvent(new CustomEvent('setChord', { detail: { chordName: \"" + chord + "\", pushSerial: ");

    // Each line once after the mark shows the restarted page got the whole first load, with no
    // step doubled.
    EditorSession::expectEachOnceInOrder (sequence, mark);
    EXPECT_TRUE (session.waitForPage ("document.getElementById('current-chord').textContent.includes('" + chord + "')", "true"));
    // The saved tablature still names E7, because changing the chord does not touch tablature.
    EXPECT_TRUE (session.waitForPage ("window.__pendingTablature.map(s => s.chordName)", R"(["E7"])"));
    EXPECT_TRUE (session.waitForPage ("document.querySelectorAll('#outputs-body tr').length", "1"));
}

TEST_F (EditorFailureTest, TwoEditorsShareOneHelperAndBothComeBackWhenItDies)
{
    EditorSession first, second;
    first.open();
    second.open();
    const auto helper = getWebViewHelperProcessId (first.editor->webView);
    // Both editors report one pid, so killing it through either editor takes both views down.
    ASSERT_EQ (getWebViewHelperProcessId (second.editor->webView), helper);

    killHelper (*first.editor);

    ASSERT_TRUE (webviewtest::runUntil ([&]
                                        {
        // Both editors must have restarted exactly once and loaded their page before this returns
        // true.
        for (auto* session : { &first, &second })
            if (session->editor->getAutomaticRestartCount() != 1 || ! session->editor->webViewAttached || ! session->editor->versionInjected)
                return false;
        return true; },
                                        60000));

    // The first to start again started the new helper; the other joined it.
    const auto restarted = getWebViewHelperProcessId (first.editor->webView);
    EXPECT_GT (restarted, 0);
    EXPECT_NE (restarted, helper);
    // The second editor's view reports the same new pid, so it attached to the helper the first
    // one started.
    EXPECT_EQ (getWebViewHelperProcessId (second.editor->webView), restarted);
    for (auto* session : { &first, &second })
    {
        EXPECT_FALSE (session->editor->isShowingFailure());
        EXPECT_TRUE (session->waitForPage ("document.querySelectorAll('#chord-grid button').length > 0", "true"));
    }
}

TEST_F (EditorFailureTest, APageWhoseProcessEndsComesBackOnceAndASecondEndShowsWhy)
{
    EditorSession session;
    session.open();
    auto& editor = *session.editor;

    const auto killPage = [&]
    {
        // Only processes under this editor's helper with that name count, and exactly one is
        // expected for one open editor.
        const auto pages = webviewtest::descendantsNamed (getWebViewHelperProcessId (editor.webView), "WebKitWebProces");
        ASSERT_EQ (pages.size(), 1u);
        ASSERT_EQ (kill (pages.front(), SIGKILL), 0);
    };

    // The first page death is restarted automatically, leaving the restart count at 1.
    killPage();
    ASSERT_TRUE (webviewtest::runUntil ([&]
                                        { return editor.getAutomaticRestartCount() == 1 && editor.webViewAttached && editor.versionInjected; },
                                        60000));
    EXPECT_FALSE (editor.isShowingFailure());
    EXPECT_TRUE (session.waitForPage ("document.querySelectorAll('#chord-grid button').length > 0", "true"));

    // With the one automatic restart used up, a second page death shows the failure message
    // instead.
    killPage();
    ASSERT_TRUE (webviewtest::runUntil ([&]
                                        { return editor.isShowingFailure(); },
                                        10000));
    const auto text = editor.getFailureText();
    EXPECT_EQ (text.title, "Overdeck's window stopped");
    EXPECT_TRUE (text.explanation.contains ("its process crashed")) << text.explanation;
    ASSERT_NE (editor.getRetryButton(), nullptr);
}

TEST_F (EditorFailureTest, ASecondDeathWithinAMinuteShowsTheMessageInsteadOfLooping)
{
    EditorSession session;
    session.open();
    auto& editor = *session.editor;

    // Here the wait is on the restart count and attachment only, not versionInjected, before the
    // second kill.
    killHelper (editor);
    ASSERT_TRUE (webviewtest::runUntil ([&]
                                        { return editor.getAutomaticRestartCount() == 1 && editor.webViewAttached; },
                                        60000));

    const auto mark = Log::mark();
    killHelper (editor);
    ASSERT_TRUE (webviewtest::runUntil ([&]
                                        { return editor.isShowingFailure(); },
                                        10000));
    // Half a second gives any further restart time to show; the count staying at 1 and no
    // createWebView line prove none began.
    webviewtest::runFor (500);
    EXPECT_EQ (editor.getAutomaticRestartCount(), 1);
    EXPECT_EQ (editor.webView, nullptr);
    EXPECT_EQ (Log::count ("createWebView called", mark), 0);

    const auto text = editor.getFailureText();
    EXPECT_EQ (text.title, "Overdeck's window stopped");
    EXPECT_TRUE (text.explanation.contains ("stopped twice within a minute")) << text.explanation;
    // killHelper sends SIGKILL, which is signal 9, so the message reports the real cause of the
    // second death.
    EXPECT_TRUE (text.explanation.contains ("signal 9")) << text.explanation;

    ASSERT_NE (editor.getRetryButton(), nullptr);
    // Retry still starts the view after the automatic restart has been refused.
    editor.getRetryButton()->triggerClick();
    ASSERT_TRUE (waitForPage (session));
    EXPECT_FALSE (editor.isShowingFailure());
}

TEST_F (EditorFailureTest, OpeningDoesNotWaitForTheHelperAndShowsLoadingUntilTheViewIsAttached)
{
    // A helper that never answers: the editor is open, and loading, before the time-out.
    setWebViewReadyTimeout (3000);
    // A silent helper with a 3000 ms time-out makes the time-out, not a crash, the failure under
    // test.
    setWebViewHelperExecutable (helpers.silent());
    {
        EditorSession session;
        openEditor (session);
        auto& editor = *session.editor;
        // The helper starts once the editor's first frame is out, not while the host is
        // still showing the window.
        EXPECT_EQ (editor.webView, nullptr);
        // Straight after opening there is no view yet, which shows the helper is not started
        // inside the open call.
        EXPECT_TRUE (editor.isShowingLoading());
        ASSERT_TRUE (webviewtest::runUntil ([&]
                                            { return editor.webView != nullptr; },
                                            10000));
        // The view exists but the helper never answers, so loading stays up until the time-out.
        EXPECT_TRUE (editor.isShowingLoading());
        EXPECT_FALSE (editor.isShowingFailure());

        ASSERT_TRUE (webviewtest::runUntil ([&]
                                            { return editor.isShowingFailure(); },
                                            10000));
        EXPECT_FALSE (editor.isShowingLoading());
        EXPECT_EQ (editor.getFailureText().title, "Overdeck's window is not responding");
        // A time-out is not followed by an automatic restart: the count stays 0.
        EXPECT_EQ (editor.getAutomaticRestartCount(), 0);
    }

    // The real helper: loading until the view is attached, then the page.
    setWebViewReadyTimeout (15000);
    setWebViewHelperExecutable (realHelper);
    // A fresh session with the real helper checks the normal path: loading first, then the page.
    EditorSession session;
    openEditor (session);
    EXPECT_TRUE (session.editor->isShowingLoading());
    EXPECT_FALSE (session.editor->webViewAttached);
    ASSERT_TRUE (waitForPage (session));
    EXPECT_FALSE (session.editor->isShowingLoading());
}
