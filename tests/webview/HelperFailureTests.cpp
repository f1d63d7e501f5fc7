// What the web view host reports when its helper cannot be started, does not answer or
// dies: one typed failure with the helper's path, how it ended and the last of what it
// printed.

#include "WebViewTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace webviewtest;

namespace
{
class HelperFailureTest : public ::testing::Test
{
protected:
    ~HelperFailureTest() override
    {
        setWebViewHelperExecutable (juce::File (OVERDECK_WEBVIEW_HELPER_PATH));
        setWebViewReadyTimeout (15000);
    }

    StandInHelpers helpers;
};
} // namespace

TEST_F (HelperFailureTest, EachWayOfNotStartingIsReportedWithWhatTheHelperPrinted)
{
    struct Case
    {
        const char* name;
        juce::File helper;
        const char* display; // for the helper only: this process keeps its connection
        WebViewFailureKind kind;
        int exitCode;
        const char* printed;
    };

    const juce::File realHelper (OVERDECK_WEBVIEW_HELPER_PATH);
    const Case cases[] = {
        { "missing", helpers.missing(), nullptr, WebViewFailureKind::helperMissing, -1, "" },
        { "not executable", helpers.notExecutable(), nullptr, WebViewFailureKind::helperNotExecutable, -1, "" },
        { "not a program", helpers.notAProgram(), nullptr, WebViewFailureKind::exitedAtStart, 127,
          "overdeck-webview-helper: cannot be executed, error number 8" },
        { "missing library", helpers.missingLibrary(), nullptr, WebViewFailureKind::exitedAtStart, 127, StandInHelpers::loaderMessage },
        { "no display", realHelper, ":-1", WebViewFailureKind::noDisplay, 3, "cannot open the X11 display \":-1\"" },
        { "no answer", helpers.silent(), nullptr, WebViewFailureKind::noAnswer, -1, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Short only where the time-out is the fault: a loaded machine needs the usual time.
        setWebViewReadyTimeout (c.kind == WebViewFailureKind::noAnswer ? 1500 : 15000);
        setWebViewHelperExecutable (c.helper);
        std::unique_ptr<ScopedEnvironment> display;
        if (c.display != nullptr)
            display = std::make_unique<ScopedEnvironment> ("DISPLAY", c.display);

        const auto mark = Log::mark();
        EXPECT_EQ (createWebView (100, 100, "about:blank"), nullptr);
        display.reset();

        const auto failure = getLastWebViewCreationFailure();
        EXPECT_EQ (failure.kind, c.kind);
        EXPECT_EQ (failure.helperPath, c.helper.getFullPathName());
        EXPECT_EQ (failure.exitCode, c.exitCode);
        EXPECT_EQ (failure.signal, 0);
        if (*c.printed != 0)
        {
            EXPECT_TRUE (failure.helperOutput.contains (c.printed)) << failure.helperOutput;
            // What the helper printed still reaches the host's own log.
            EXPECT_TRUE (Log::since (mark).contains (c.printed));
        }
    }

    // A working helper clears the last failure.
    setWebViewReadyTimeout (15000);
    setWebViewHelperExecutable (realHelper);
    ScopedWebView view (createWebView (100, 100, "about:blank"));
    ASSERT_NE (view.handle, nullptr);
    EXPECT_EQ (getLastWebViewCreationFailure().kind, WebViewFailureKind::none);
    EXPECT_EQ (getWebViewFailure (view.handle).kind, WebViewFailureKind::none);
}

TEST_F (HelperFailureTest, KeepsOnlyTheLastFourKilobytesOfTheHelpersOutput)
{
    setWebViewHelperExecutable (helpers.talkative());
    EXPECT_EQ (createWebView (100, 100, "about:blank"), nullptr);

    const auto failure = getLastWebViewCreationFailure();
    EXPECT_EQ (failure.kind, WebViewFailureKind::exitedAtStart);
    EXPECT_LE (failure.helperOutput.getNumBytesAsUTF8(), 4096u);
    EXPECT_GT (failure.helperOutput.getNumBytesAsUTF8(), 3500u);
    EXPECT_TRUE (failure.helperOutput.trimEnd().endsWith (StandInHelpers::loaderMessage));
    EXPECT_TRUE (failure.helperOutput.contains ("line 1999 of what"));
    EXPECT_FALSE (failure.helperOutput.contains ("line 0 of what"));
}

TEST_F (HelperFailureTest, AHelperThatDiesLaterIsReportedWithItsSignal)
{
    ScopedWebView view (createLoaded (fixtureFileUrl ("page.html")));
    ASSERT_NE (view.handle, nullptr);
    const auto pid = getWebViewHelperProcessId (view.handle);
    ASSERT_GT (pid, 0);
    EXPECT_EQ (getWebViewFailure (view.handle).kind, WebViewFailureKind::none);

    ASSERT_EQ (kill (pid, SIGKILL), 0);
    ASSERT_TRUE (runUntil ([&]
                           { return ! isWebViewHelperRunning (view.handle); },
                           10000));

    const auto failure = getWebViewFailure (view.handle);
    EXPECT_EQ (failure.kind, WebViewFailureKind::exitedLater);
    EXPECT_EQ (failure.signal, SIGKILL);
    EXPECT_EQ (failure.exitCode, -1);
    EXPECT_EQ (failure.helperPath, juce::String (OVERDECK_WEBVIEW_HELPER_PATH));
    EXPECT_EQ (getWebViewHelperProcessId (view.handle), -1);
}

TEST_F (HelperFailureTest, ADestroyedViewsHelperIsEndedAndReapedEvenWhenItWillNotLeave)
{
    // The real helper leaves when its connection closes; the silent one must be killed.
    const auto processIsGone = [] (pid_t pid)
    { return kill (pid, 0) != 0 && errno == ESRCH; }; // a zombie would still be found

    for (const auto& helper : { juce::File (OVERDECK_WEBVIEW_HELPER_PATH), helpers.silent() })
    {
        SCOPED_TRACE (helper.getFileName().toStdString());
        setWebViewHelperExecutable (helper);
        const auto view = beginWebView (640, 480, "about:blank");
        ASSERT_NE (view, nullptr);
        const auto pid = getWebViewHelperProcessId (view);
        ASSERT_GT (pid, 0);
        runFor (300);

        destroyWebView (view);
        EXPECT_TRUE (runUntil ([&]
                               { return processIsGone (pid); },
                               10000));
    }
}

TEST_F (HelperFailureTest, AViewEndedWhileItsHelpersOutputWaitsToBeReadIsNotTouchedAgain)
{
    // The event loop collects every ready callback of a round before calling the first, so a
    // message that ends the view runs before the output's callback of the same round: the
    // message queue's descriptor is older, hence lower, than the helper's pipe.
    setWebViewHelperExecutable (helpers.printsThenWaits());
    const auto view = beginWebView (640, 480, "about:blank");
    ASSERT_NE (view, nullptr);
    const auto pid = getWebViewHelperProcessId (view);
    ASSERT_GT (pid, 0);

    // Without running the loop, so that the pipe's line and the message meet in one round.
    for (int i = 0; i < 1000 && ! helpers.printedMarker().existsAsFile(); ++i)
        juce::Thread::sleep (10);
    ASSERT_TRUE (helpers.printedMarker().existsAsFile());

    juce::MessageManager::callAsync ([view]
                                     { destroyWebView (view); });
    // A late read of the ended view is a use after free, which AddressSanitizer reports here.
    EXPECT_TRUE (runUntil ([&]
                           { return kill (pid, 0) != 0 && errno == ESRCH; },
                           10000));
}
