// Runs the web view tests on the JUCE message thread against a private X server.

#include "WebViewTestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <csignal>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
/** Starts Xvfb on a free display number (it reports the number through -displayfd)
        and stops it, by its process id, when destroyed. */
class PrivateXServer
{
public:
    PrivateXServer()
    {
        int pipeFds[2];
        if (pipe (pipeFds) != 0)
            return;

        const auto fdText = std::to_string (pipeFds[1]);
        pid = fork();

        if (pid == 0)
        {
            ::close (pipeFds[0]);
            prctl (PR_SET_PDEATHSIG, SIGTERM);
            execlp ("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", "1280x1024x24",
                    "-nolisten", "tcp", (char*) nullptr);
            _exit (127);
        }

        ::close (pipeFds[1]);

        std::string number;
        pollfd pfd { pipeFds[0], POLLIN, 0 };

        while (poll (&pfd, 1, 20000) > 0)
        {
            char c = 0;
            if (::read (pipeFds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }

        ::close (pipeFds[0]);

        if (! number.empty())
            display = ":" + number;
    }

    ~PrivateXServer()
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
        }
    }

    std::string display;

private:
    pid_t pid = -1;
};

/** A desktop's window manager creates the EWMH atoms; a bare Xvfb has none until some
        client interns them. JUCE only looks them up, and its windows then send requests
        with no atom, which end the process. Here they are created as a desktop would.
        Atoms outlive the connection that interned them only while some client stays
        connected, so the caller keeps the returned connection open until JUCE has shut
        down, then closes it. */
Display* internDesktopAtoms (const std::string& display)
{
    Display* connection = XOpenDisplay (display.c_str());
    if (connection == nullptr)
        return nullptr;

    const char* names[] = { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                            "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
                            "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_FRAME_EXTENTS",
                            "_NET_WORKAREA", "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_MOVE",
                            "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_CLOSE" };
    for (const char* name : names)
        XInternAtom (connection, name, False);

    XSync (connection, False);
    return connection;
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    if (::testing::GTEST_FLAG (list_tests))
        return RUN_ALL_TESTS();

    PrivateXServer xServer;
    if (xServer.display.empty())
    {
        fprintf (stderr, "cannot start Xvfb\n");
        return 1;
    }

    setenv ("DISPLAY", xServer.display.c_str(), 1);
    auto* atomsConnection = internDesktopAtoms (xServer.display);
    // Website data folders are derived from HOME alone in these tests.
    unsetenv ("XDG_DATA_HOME");
    unsetenv ("XDG_CACHE_HOME");
    unsetenv ("WAYLAND_DISPLAY");

    setWebViewHelperExecutable (juce::File (OVERDECK_WEBVIEW_HELPER_PATH));
    // Every web view gets the plug-in's page setup, as the editor gives it.
    overdeck::page::usePageSetup();
    // A test's helper ends with its last web view, as the tests of ending expect; the tests
    // of a warm helper set their own time.
    setWebViewHelperWarmTime (0);

    webviewtest::Log::install();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    if (atomsConnection != nullptr)
        XCloseDisplay (atomsConnection);

    if (result != 0)
        webviewtest::Log::dumpToOriginalStderr();

    return result;
}
