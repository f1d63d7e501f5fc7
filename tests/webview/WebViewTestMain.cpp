// Runs the web view tests on the JUCE message thread against a private X server.

#include "WebViewTestSupport.h"

#include <gtest/gtest.h>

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
    // Website data folders are derived from HOME alone in these tests.
    unsetenv ("XDG_DATA_HOME");
    unsetenv ("XDG_CACHE_HOME");
    unsetenv ("WAYLAND_DISPLAY");

    setWebViewHelperExecutable (juce::File (OVERDECK_WEBVIEW_HELPER_PATH));

    webviewtest::Log::install();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    if (result != 0)
        webviewtest::Log::dumpToOriginalStderr();

    return result;
}
