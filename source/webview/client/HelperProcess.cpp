#include "webview/client/HelperProcess.h"

#include "webview/client/WebViewHost.h"
#include "webview/client/WebViewLog.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
// The descriptor the helper finds its connection on (its --ipc-fd argument).
constexpr int helperIpcFd = 3;

juce::File helperExecutableOverride;

pid_t spawnHelper (const juce::File& executable, int childFd)
{
    std::string path = executable.getFullPathName().toStdString();
    std::string fdArgument = "--ipc-fd=" + std::to_string (helperIpcFd);
    std::string parentArgument = "--parent-pid=" + std::to_string ((long) getpid());
    char* argv[] = { path.data(), fdArgument.data(), parentArgument.data(), nullptr };

    // A GTK2 host's modules must not be loaded into the GTK3 helper.
    std::vector<char*> envp;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (std::strncmp (*entry, "GTK_MODULES=", 12) != 0 && std::strncmp (*entry, "GTK3_MODULES=", 13) != 0)
            envp.push_back (*entry);
    envp.push_back (nullptr);

    const pid_t pid = fork();

    if (pid != 0)
        return pid;

    // Child: async-signal-safe calls only until exec.
    if (childFd == helperIpcFd)
        fcntl (childFd, F_SETFD, 0);
    else if (dup2 (childFd, helperIpcFd) < 0)
        _exit (127);

    sigset_t none;
    sigemptyset (&none);
    sigprocmask (SIG_SETMASK, &none, nullptr);
    signal (SIGTERM, SIG_DFL);
    prctl (PR_SET_PDEATHSIG, SIGTERM);
    syscall (SYS_close_range, (unsigned) helperIpcFd + 1, ~0u, 0u);

    execve (path.c_str(), argv, envp.data());
    _exit (127);
}

juce::String environmentFolder (const char* variable, const char* fallbackBelowHome)
{
    const auto value = juce::SystemStats::getEnvironmentVariable (variable, {});

    if (juce::File::isAbsolutePath (value))
        return value;

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (fallbackBelowHome).getFullPathName();
}
} // namespace

namespace overdeck::webview
{
StartedHelper startHelper (const juce::File& executable)
{
    int sockets[2];
    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
    {
        logLine ("[WebViewWrapper] Cannot create the web view connection: " + juce::String (std::strerror (errno)));
        return {};
    }

    const auto pid = spawnHelper (executable, sockets[1]);
    const auto spawnError = errno;
    ::close (sockets[1]);

    if (pid < 0)
    {
        logLine ("[WebViewWrapper] Cannot start the web view helper: " + juce::String (std::strerror (spawnError)));
        ::close (sockets[0]);
        return {};
    }

    return { pid, sockets[0] };
}

void endHelperProcess (pid_t pid)
{
    if (pid <= 0)
        return;

    // The helper leaves as soon as its socket closes; give it a moment, then insist.
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        const pid_t result = waitpid (pid, nullptr, WNOHANG);

        if (result == pid || (result < 0 && errno == ECHILD))
            return;

        usleep (5000);
    }

    kill (pid, SIGKILL);
    waitpid (pid, nullptr, 0);
}

juce::String websiteDataFolder()
{
    return juce::File (environmentFolder ("XDG_DATA_HOME", ".local/share")).getChildFile ("Overdeck/WebView").getFullPathName();
}

juce::String websiteCacheFolder()
{
    return juce::File (environmentFolder ("XDG_CACHE_HOME", ".cache")).getChildFile ("Overdeck/WebView").getFullPathName();
}
} // namespace overdeck::webview

//==============================================================================
void setWebViewHelperExecutable (const juce::File& helperExecutable)
{
    helperExecutableOverride = helperExecutable;
}

juce::File getWebViewHelperExecutable()
{
    if (helperExecutableOverride != juce::File())
        return helperExecutableOverride;

    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("overdeck-webview-helper");
}
