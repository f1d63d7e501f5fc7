// How long a helper lives: it is reaped whenever it ends, however long it takes to leave
// after its connection ended, and it lives exactly as long as the process that started
// it, not the thread.

#include "WebViewTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace webviewtest;

namespace
{
class HelperLifetimeTest : public ::testing::Test
{
protected:
    ~HelperLifetimeTest() override
    {
        setWebViewHelperExecutable (realHelper);
        setWebViewHelperWarmTime (0);
    }

    const juce::File realHelper { OVERDECK_WEBVIEW_HELPER_PATH };
    StandInHelpers helpers;
};

std::string evalRequest (int view, int id, const char* script)
{
    return "{\"type\":\"eval\",\"view\":" + std::to_string (view) + ",\"id\":" + std::to_string (id) + ",\"script\":\"" + script + "\"}";
}
} // namespace

TEST_F (HelperLifetimeTest, AHelperThatLeavesSlowlyAfterItsConnectionEndedIsReaped)
{
    struct Case
    {
        const char* name;
        bool warm; // its view was destroyed before it left: no view waits for how it ended
    };

    for (const auto& c : { Case { "serving a view", false }, Case { "warm", true } })
    {
        SCOPED_TRACE (c.name);
        helpers.leaveMarker().deleteFile();
        setWebViewHelperWarmTime (c.warm ? 60000 : 0);
        setWebViewHelperExecutable (helpers.leavesWhenTold());

        ScopedWebView view (createWebView (100, 100, "about:blank"));
        ASSERT_NE (view.handle, nullptr);
        const auto pid = getWebViewHelperProcessId (view.handle);
        ASSERT_GT (pid, 0);

        const auto mark = Log::mark();
        if (c.warm)
        {
            destroyWebView (std::exchange (view.handle, nullptr)); // the destroy request tells it to go
        }
        else
        {
            evaluateJavaScript (view.handle, "0");
        }

        // It closed its connection and waits to be told to exit. The message thread runs on
        // meanwhile: this is the one that tells it.
        ASSERT_TRUE (Log::waitFor ("[WebViewWrapper] Web view helper exited", mark, 10000));
        ASSERT_TRUE (helpers.leaveMarker().create());

        EXPECT_TRUE (runUntil ([&]
                               { return kill (pid, 0) != 0 && errno == ESRCH; }, // a zombie would still be found
                               10000));

        if (! c.warm)
        {
            ASSERT_TRUE (runUntil ([&]
                                   { return ! isWebViewHelperRunning (view.handle); },
                                   10000));
            const auto failure = getWebViewFailure (view.handle);
            EXPECT_EQ (failure.kind, WebViewFailureKind::exitedLater);
            EXPECT_EQ (failure.exitCode, 7);
            EXPECT_EQ (failure.signal, 0);
        }
    }
}

TEST_F (HelperLifetimeTest, AHelperStartedFromAThreadThatEndedKeepsServingItsView)
{
    std::unique_ptr<RawHelper> helper;
    bool answered = false;

    // A host thread opens the editor, waits until the helper runs, and ends.
    std::thread ([&]
                 {
        helper = std::make_unique<RawHelper> (overdeck::webview::startHelper (realHelper));
        answered = helper->write (evalRequest (99, 1, "0")) && helper->readUntil ("evalResult").isObject(); })
        .join();

    ASSERT_NE (helper, nullptr);
    ASSERT_GT (helper->getPid(), 0);
    ASSERT_TRUE (answered);

    ASSERT_TRUE (helper->write (RawHelper::createRequest (fixtureFileUrl ("page.html"), "handler")));
    ASSERT_TRUE (helper->readUntil ("nav", "finished").isObject());
    ASSERT_TRUE (helper->write (evalRequest (1, 2, "1 + 1")));
    const auto result = helper->readUntil ("evalResult");
    ASSERT_TRUE (result.isObject());
    EXPECT_EQ (result["result"].toString(), "2");
    EXPECT_FALSE (processHasEnded (helper->getPid()));
}

TEST_F (HelperLifetimeTest, AHelperEndsWhenTheProcessThatStartedItDies)
{
    // The host is a shell that starts the helper and waits. This process keeps the other end
    // of the helper's connection open, as a child the host forked could: the helper sees no
    // end of file and must notice its parent's death on its own.
    int sockets[2];
    ASSERT_EQ (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    int pidPipe[2];
    ASSERT_EQ (pipe2 (pidPipe, O_CLOEXEC), 0);

    const auto path = realHelper.getFullPathName().toStdString();
    const pid_t host = fork();
    if (host == 0)
    {
        if (sockets[1] == 3)
            fcntl (3, F_SETFD, 0);
        else
            dup2 (sockets[1], 3);
        dup2 (pidPipe[1], STDOUT_FILENO);
        execl ("/bin/sh", "sh", "-c", "\"$0\" --ipc-fd=3 --parent-pid=$$ >&2 & echo $!; exec 3>&- >&-; exec sleep 600",
               path.c_str(), (char*) nullptr);
        _exit (127);
    }
    ASSERT_GT (host, 0);
    ::close (sockets[1]);
    ::close (pidPipe[1]);

    char digits[32] = {};
    const auto length = ::read (pidPipe[0], digits, sizeof (digits) - 1);
    ::close (pidPipe[0]);
    ASSERT_GT (length, 0);
    overdeck::webview::StartedHelper started;
    started.pid = (pid_t) std::atoi (digits);
    started.fd = sockets[0];
    ASSERT_GT (started.pid, 0);
    RawHelper helper (started, false);

    // It runs while its host does.
    ASSERT_TRUE (helper.write (evalRequest (99, 1, "0")));
    ASSERT_TRUE (helper.readUntil ("evalResult").isObject());

    kill (host, SIGKILL);
    waitpid (host, nullptr, 0);
    EXPECT_TRUE (runUntil ([&]
                           { return processHasEnded (started.pid); },
                           15000));
}
