// A build with a remote web app probes it when an editor opens. The probe must not hold the
// host's message thread: against a server that accepts and never answers, the editor is
// built and shows "Loading" while the probe waits, then opens the local copy.

#include "EditorSession.h"
#include "editor/WebAppAddress.h"

#include <atomic>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using webviewtest::Log;
using webviewtest::runUntil;

namespace
{
/** Loopback server that accepts every connection, never answers, and counts the
    connections it accepted and those the other side closed. */
class SilentServer
{
public:
    SilentServer()
    {
        listener = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        if (listener < 0 || bind (listener, reinterpret_cast<sockaddr*> (&address), length) != 0 || ::listen (listener, 8) != 0
            || getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) != 0 || pipe (wake) != 0)
            throw std::runtime_error ("cannot listen on loopback");
        port = ntohs (address.sin_port);
        thread = std::thread ([this]
                              { run(); });
    }

    ~SilentServer()
    {
        [[maybe_unused]] auto written = ::write (wake[1], "x", 1);
        thread.join();
        for (const int fd : { listener, wake[0], wake[1] })
            ::close (fd);
    }

    juce::String baseUrl() const { return "http://127.0.0.1:" + juce::String (port); }
    int accepted() const { return acceptedCount; }
    int closedByClient() const { return closedCount; }

private:
    void run()
    {
        std::vector<int> connections;

        for (;;)
        {
            std::vector<pollfd> fds { { wake[0], POLLIN, 0 }, { listener, POLLIN, 0 } };
            for (const int fd : connections)
                fds.push_back ({ fd, POLLIN, 0 });

            if (poll (fds.data(), fds.size(), -1) <= 0)
                continue;
            if (fds[0].revents != 0)
                break;

            if (fds[1].revents != 0)
                if (const int fd = accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0)
                {
                    connections.push_back (fd);
                    ++acceptedCount;
                }

            for (size_t i = 2; i < fds.size(); ++i)
            {
                if (fds[i].revents == 0)
                    continue;
                char request[4096];
                if (::read (fds[i].fd, request, sizeof (request)) > 0)
                    continue; // read, never answered
                ::close (fds[i].fd);
                connections.erase (std::find (connections.begin(), connections.end(), fds[i].fd));
                ++closedCount;
            }
        }

        for (const int fd : connections)
            ::close (fd);
    }

    int listener = -1;
    int wake[2] = { -1, -1 };
    int port = 0;
    std::atomic<int> acceptedCount { 0 }, closedCount { 0 };
    std::thread thread;
};

class EditorRemoteWebAppTest : public ::testing::Test
{
protected:
    EditorRemoteWebAppTest() { WebAppAddress::setBaseUrl (server.baseUrl()); }
    ~EditorRemoteWebAppTest() override { WebAppAddress::setBaseUrl (buildBaseUrl); }

    static void show (VeltraneEditor& editor)
    {
        editor.addToDesktop (0);
        editor.setVisible (true);
    }

    const juce::String buildBaseUrl = WebAppAddress::getBaseUrl();
    SilentServer server;
    webviewtest::ScopedEnvironment remoteAllowed { "VT_LOCAL_UI", "0" };
};
} // namespace

TEST_F (EditorRemoteWebAppTest, AnUnansweredProbeLeavesTheEditorLoadingUntilItOpensTheLocalCopy)
{
    EditorSession session;
    const auto mark = Log::mark();
    session.editor = std::make_unique<VeltraneEditor> (session.processor);
    auto& editor = *session.editor;

    // Built before the probe has its answer: no address chosen yet.
    EXPECT_TRUE (editor.getWebAppAddress().isEmpty());
    EXPECT_TRUE (editor.isShowingLoading());
    show (editor);

    // The probe waits on the server while the message thread goes on; nothing opens yet.
    ASSERT_TRUE (runUntil ([&]
                           { return server.accepted() > 0; },
                           20000));
    EXPECT_EQ (server.closedByClient(), 0);
    EXPECT_TRUE (editor.isShowingLoading());
    EXPECT_EQ (editor.webView, nullptr);
    EXPECT_EQ (Log::count ("createWebView called", mark), 0);

    // Unanswered, the probe gives up, and the editor opens what a failed probe always opened.
    ASSERT_TRUE (runUntil ([&]
                           { return editor.webViewAttached && editor.versionInjected; },
                           60000));
    EXPECT_EQ (server.closedByClient(), 1);
    EXPECT_EQ (editor.getWebAppAddress(), VeltraneEditor::getLocalWebAppUrl());
    EXPECT_TRUE (editor.getWebAppAddress().startsWith ("file://"));
    EXPECT_TRUE (getWebViewUrl (editor.webView).startsWith ("file://"));
    EXPECT_FALSE (editor.isShowingLoading());
}

TEST_F (EditorRemoteWebAppTest, AnEditorClosedWhileItsProbeWaitsIsNotReachedByTheAnswer)
{
    EditorSession first, second;
    const auto mark = Log::mark();
    first.editor = std::make_unique<VeltraneEditor> (first.processor);
    show (*first.editor);
    ASSERT_TRUE (runUntil ([&]
                           { return server.accepted() > 0; },
                           20000));
    first.editor.reset();

    // The next editor's answer cannot come before the closed one's.
    second.editor = std::make_unique<VeltraneEditor> (second.processor);
    show (*second.editor);
    ASSERT_TRUE (runUntil ([&]
                           { return second.editor->webViewAttached && second.editor->versionInjected; },
                           60000));
    EXPECT_EQ (Log::count ("createWebView called", mark), 1);
}
