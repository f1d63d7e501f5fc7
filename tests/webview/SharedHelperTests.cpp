// One helper process serves every web view of this process (same executable, same
// display) and stays warm for the next one after the last has ended.

#include "WebViewTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace webviewtest;

namespace
{
// Checks that web views in one process share a single helper process, which outlives its last view
// for a set warm time and is then ended, and that a different executable or display never reuses
// it. Each test sets the warm time, and sometimes the helper executable, through global setters,
// and the fixture's destructor puts both back afterwards. Liveness is judged from outside: by
// probing process IDs with kill, by the helper's log lines and by listing the WebKit web processes
// below the helper. Crashes are simulated with SIGKILL and then read back through each view's
// failure report.
bool processIsGone (pid_t pid)
{
    // Signal 0 sends nothing and only checks that the process exists. Only ESRCH counts as gone,
    // so a permission error (EPERM) still reads as running.
    return kill (pid, 0) != 0 && errno == ESRCH; // a zombie would still be found
}

class SharedHelperTest : public ::testing::Test
{
protected:
    // The delivery record is shared by all tests, so it is emptied before each one to keep counts
    // such as deliveries().size() exact.
    void SetUp() override { deliveries().clear(); }

    // gtest runs the destructor even after a failed ASSERT has returned early from the test body.
    // A changed executable or warm time therefore never carries over into the next test.
    ~SharedHelperTest() override
    {
        setWebViewHelperExecutable (realHelper);
        setWebViewHelperWarmTime (0);
    }

    // Read once from the build-time path, so a test can switch back to it after pointing the host
    // at another executable.
    const juce::File realHelper { OVERDECK_WEBVIEW_HELPER_PATH };
    StandInHelpers helpers;
};
} // namespace

TEST_F (SharedHelperTest, AWarmHelperServesTheNextViewAndEndsOnceTheWarmTimeHasPassed)
{
    // At 3000 ms, the 300 ms pause below stays inside the warm time. The 3500 ms wait later would
    // outlast it, unless a live view kept the helper running.
    setWebViewHelperWarmTime (3000);

    auto* first = createLoaded (fixtureFileUrl ("page.html"));
    ASSERT_NE (first, nullptr);
    const auto pid = getWebViewHelperProcessId (first);
    ASSERT_GT (pid, 0);
    // Destroying the only view starts the warm period; the helper process is still expected to
    // exist 300 ms later.
    destroyWebView (first);

    runFor (300);
    ASSERT_FALSE (processIsGone (pid));

    // Only log lines after this mark count, so the reuse message and, later, the ending message
    // must come from this test.
    const auto mark = Log::mark();
    ScopedWebView next (createLoaded (fixtureFileUrl ("page.html")));
    ASSERT_NE (next.handle, nullptr);
    EXPECT_EQ (getWebViewHelperProcessId (next.handle), pid);
    EXPECT_TRUE (Log::since (mark).contains ("Using the running web view helper"));

    // A view that exists keeps it running past the warm time.
    runFor (3500);
    // 3500 ms is past the 3000 ms warm time, so the helper survives here only because next still
    // exists.
    EXPECT_FALSE (processIsGone (pid));
    EXPECT_EQ (query (next.handle, "1 + 1"), "2");

    destroyWebView (next.handle);
    // The handle is cleared once the view has been destroyed by hand, so the scoped wrapper no
    // longer holds a pointer to it.
    next.handle = nullptr;
    // The 15 s limit leaves room for the 3000 ms warm time to run out after this last view has
    // gone.
    EXPECT_TRUE (runUntil ([&]
                           { return processIsGone (pid); },
                           15000));
    EXPECT_TRUE (Log::since (mark).contains ("Ending the idle web view helper"));

    // The one after that starts a new helper.
    ScopedWebView fresh (createLoaded (fixtureFileUrl ("page.html")));
    ASSERT_NE (fresh.handle, nullptr);
    EXPECT_GT (getWebViewHelperProcessId (fresh.handle), 0);
    // A different process ID shows that a newly started helper serves this view, not the one ended
    // above.
    EXPECT_NE (getWebViewHelperProcessId (fresh.handle), pid);
}

TEST_F (SharedHelperTest, HelpersAreSharedOnlyByViewsOfTheSameExecutableAndDisplay)
{
    // At 60000 ms, the helper outlasts the whole test, so any difference in process IDs below
    // comes from executable or display, never from expiry.
    setWebViewHelperWarmTime (60000);

    ScopedWebView a (createLoaded (fixtureFileUrl ("page.html")));
    ScopedWebView b (createLoaded (fixtureFileUrl ("page.html")));
    ASSERT_NE (a.handle, nullptr);
    ASSERT_NE (b.handle, nullptr);
    EXPECT_EQ (getWebViewHelperProcessId (a.handle), getWebViewHelperProcessId (b.handle));

    // Each page is its own: a global set in one is not seen in the other.
    query (a.handle, "window.whose = 'a'");
    query (b.handle, "window.whose = 'b'");
    EXPECT_EQ (query (a.handle, "window.whose"), "\"a\"");
    EXPECT_EQ (query (b.handle, "window.whose"), "\"b\"");

    // Another executable gets a helper of its own.
    setWebViewHelperExecutable (helpers.copyOfTheRealHelper());
    ScopedWebView other (createLoaded (fixtureFileUrl ("page.html")));
    ASSERT_NE (other.handle, nullptr);
    EXPECT_GT (getWebViewHelperProcessId (other.handle), 0);
    EXPECT_NE (getWebViewHelperProcessId (other.handle), getWebViewHelperProcessId (a.handle));

    // Another display does not reuse the running helper (and has none here).
    setWebViewHelperExecutable (realHelper);
    {
        // ':-1' cannot name a real display. Creation must fail with noDisplay rather than fall
        // back to the helper that serves a and b.
        ScopedEnvironment display ("DISPLAY", ":-1");
        EXPECT_EQ (createWebView (100, 100, "about:blank"), nullptr);
    }
    // The failure is read from the global last-creation record, since the failed call returned no
    // handle to ask.
    EXPECT_EQ (getLastWebViewCreationFailure().kind, WebViewFailureKind::noDisplay);
    // The failed creation on another display leaves a's page and its global untouched.
    EXPECT_EQ (query (a.handle, "window.whose"), "\"a\"");
}

TEST_F (SharedHelperTest, WhenTheHelperDiesEveryViewItServedReportsItAndTheNextViewStartsAnother)
{
    setWebViewHelperWarmTime (60000);

    ScopedWebView a (createLoaded (fixtureFileUrl ("page.html")));
    ScopedWebView b (createLoaded (fixtureFileUrl ("page.html")));
    ASSERT_NE (a.handle, nullptr);
    ASSERT_NE (b.handle, nullptr);
    const auto pid = getWebViewHelperProcessId (a.handle);
    ASSERT_GT (pid, 0);

    // SIGKILL cannot be caught, so the helper ends abruptly, in the middle of serving both views.
    ASSERT_EQ (kill (pid, SIGKILL), 0);
    // The wait ends only when both views have noticed the exit, with 10 s as the limit.
    ASSERT_TRUE (runUntil ([&]
                           { return ! isWebViewHelperRunning (a.handle) && ! isWebViewHelperRunning (b.handle); },
                           10000));

    for (auto* view : { a.handle, b.handle })
    {
        const auto failure = getWebViewFailure (view);
        // Each view the helper served records the same exit kind and the signal that ended the
        // helper.
        EXPECT_EQ (failure.kind, WebViewFailureKind::exitedLater);
        EXPECT_EQ (failure.signal, SIGKILL);
    }

    ScopedWebView c (createLoaded (fixtureFileUrl ("page.html")));
    ASSERT_NE (c.handle, nullptr);
    EXPECT_GT (getWebViewHelperProcessId (c.handle), 0);
    // A new process ID shows that a fresh helper was started for c instead of the dead one being
    // used.
    EXPECT_NE (getWebViewHelperProcessId (c.handle), pid);
    EXPECT_EQ (query (c.handle, "1 + 1"), "2");
}

TEST_F (SharedHelperTest, AHelperCannotReachAViewItDoesNotServe)
{
    // These ints are used only through their addresses, as userData tags, so each delivery shows
    // whose callbacks it reached.
    int first = 0, second = 0;
    ScopedWebView a (createLoaded (fixtureFileUrl ("page.html")));
    ASSERT_NE (a.handle, nullptr);
    registerRecorders (a.handle, &first);

    // This helper names the view made just before its own: a's.
    setWebViewHelperExecutable (helpers.reportsForAnotherView());
    ScopedWebView b (createWebView (100, 100, "about:blank"));
    ASSERT_NE (b.handle, nullptr);
    registerRecorders (b.handle, &second);
    evaluateJavaScript (b.handle, "0"); // the request it waits for before its own message

    // When b's own chordChanged has arrived, the helper has already sent its message naming a, so
    // that message had its chance to be delivered.
    ASSERT_TRUE (runUntil ([&]
                           { return countDeliveries ("chordChanged", &second) == 1; },
                           10000));
    // a is flushed too, so that any message routed to it would be counted before the size check.
    flush (a.handle, &first);

    // One delivery, with b's text, means the message that named a reached no callback.
    ASSERT_EQ (deliveries().size(), 1u);
    EXPECT_EQ (deliveries().front().text, "its own");
}

TEST_F (SharedHelperTest, ViewsShareOneWebProcessThatKeepsRunningForTheNextView)
{
    setWebViewHelperWarmTime (60000);

    auto* first = createLoaded (fixtureFileUrl ("page.html"));
    ASSERT_NE (first, nullptr);
    const auto helper = getWebViewHelperProcessId (first);
    // 'WebKitWebProces' is cut to 15 characters, the length limit of a Linux process name (comm).
    const auto webProcesses = descendantsNamed (helper, "WebKitWebProces");
    ASSERT_EQ (webProcesses.size(), 1u);

    ScopedWebView second (createLoaded (fixtureFileUrl ("page.html")));
    ASSERT_NE (second.handle, nullptr);
    // The same list of IDs shows that the second view added no web process and shares the first
    // one.
    EXPECT_EQ (descendantsNamed (helper, "WebKitWebProces"), webProcesses);

    // With no view left, the page's process stays for the next one.
    destroyWebView (first);
    destroyWebView (second.handle);
    second.handle = nullptr;
    // 1500 ms after the last view, and well within the 60000 ms warm time, both the helper and its
    // page process are checked again.
    runFor (1500);
    EXPECT_EQ (descendantsNamed (helper, "WebKitWebProces"), webProcesses);

    ScopedWebView next (createLoaded (fixtureFileUrl ("page.html")));
    ASSERT_NE (next.handle, nullptr);
    // The same helper and the same web process serve the next view.
    EXPECT_EQ (getWebViewHelperProcessId (next.handle), helper);
    EXPECT_EQ (descendantsNamed (helper, "WebKitWebProces"), webProcesses);
    EXPECT_EQ (query (next.handle, "1 + 1"), "2");
}

TEST_F (SharedHelperTest, WhenTheSharedPageProcessEndsEveryViewReportsItAndTheNextViewGetsANewOne)
{
    ScopedWebView a (createLoaded (fixtureFileUrl ("page.html")));
    ScopedWebView b (createLoaded (fixtureFileUrl ("page.html")));
    ASSERT_NE (a.handle, nullptr);
    ASSERT_NE (b.handle, nullptr);
    const auto helper = getWebViewHelperProcessId (a.handle);
    const auto webProcesses = descendantsNamed (helper, "WebKitWebProces");
    ASSERT_EQ (webProcesses.size(), 1u);

    const auto mark = Log::mark();
    // Only the shared page process is killed, not the helper.
    ASSERT_EQ (kill (webProcesses.front(), SIGKILL), 0);
    // Both views report not running, even though the helper process lives on, as view c below
    // shows.
    ASSERT_TRUE (runUntil ([&]
                           { return ! isWebViewHelperRunning (a.handle) && ! isWebViewHelperRunning (b.handle); },
                           10000));

    for (auto* view : { a.handle, b.handle })
    {
        const auto failure = getWebViewFailure (view);
        EXPECT_EQ (failure.kind, WebViewFailureKind::pageEnded);
        // pageEnded with "crashed" marks the page process's crash, unlike exitedLater, which marks
        // the helper's own exit.
        EXPECT_EQ (failure.systemError, "crashed");
    }
    // A count of 2 shows that each view logged the crash, not just one of them.
    EXPECT_EQ (Log::count ("[WebViewWrapper] The page's web process crashed", mark), 2);
    // A view whose page has ended answers queries with "<error>".
    EXPECT_EQ (query (a.handle, "1 + 1"), "<error>");

    // The helper runs on, and its next view starts a new page process.
    ScopedWebView c (createLoaded (fixtureFileUrl ("page.html")));
    ASSERT_NE (c.handle, nullptr);
    EXPECT_EQ (getWebViewHelperProcessId (c.handle), helper);
    EXPECT_EQ (query (c.handle, "1 + 1"), "2");
    const auto now = descendantsNamed (helper, "WebKitWebProces");
    ASSERT_EQ (now.size(), 1u);
    // The single web process now has a new ID, so the helper started a replacement for c.
    EXPECT_NE (now.front(), webProcesses.front());
}
