/*
 * Starts the web view helper as a child process joined by a socket pair, with its standard error
 * sent back through a pipe, and ends helpers on one shared background thread. That thread gives
 * each helper a second, then kills it, reaps it and reports how it ended. startHelper returns the
 * parent's ends of the socket and the pipe. HelperOutput reads the pipe, forwards everything to
 * this process's standard error and keeps a tail for messages. waitForHelperExit instead polls a
 * single child against a deadline. The data and cache folders follow the XDG variables, and the
 * helper is looked for beside the current executable.
 */
#include "webview/client/HelperProcess.h"

#include "common/UntrustedText.h"

#include "webview/client/WebViewLog.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
// The descriptor the helper finds its connection on (its --ipc-fd argument).
constexpr int helperIpcFd = 3;

/** Writes "<text><number>\n" to standard error with async-signal-safe calls only. */
void writeErrorWithNumber (const char* text, int number)
{
    // Digits are filled from the end of the buffer backwards: 42 puts '2' at digits[15] and '4' at
    // digits[14], length 2, and the write starts at digits + 14.
    char digits[16];
    int length = 0;
    unsigned value = (unsigned) (number < 0 ? -number : number);

    do
    {
        digits[sizeof (digits) - 1 - (size_t) length++] = (char) ('0' + value % 10);
        value /= 10;
    } while (value != 0 && length < 15);

    // Results are ignored: nothing can be done if standard error cannot be written.
    ssize_t ignored = ::write (STDERR_FILENO, text, std::strlen (text));
    ignored = ::write (STDERR_FILENO, digits + sizeof (digits) - (size_t) length, (size_t) length);
    ignored = ::write (STDERR_FILENO, "\n", 1);
    (void) ignored;
}

pid_t spawnHelper (const juce::File& executable, int childFd, int stderrFd)
{
    // Everything the child needs is built before fork, so the child does not allocate.
    std::string path = executable.getFullPathName().toStdString();
    std::string fdArgument = "--ipc-fd=" + std::to_string (helperIpcFd);
    std::string parentArgument = "--parent-pid=" + std::to_string ((long) getpid());
    char* argv[] = { path.data(), fdArgument.data(), parentArgument.data(), nullptr };

    // A GTK2 host's modules must not be loaded into the GTK3 helper.
    std::vector<char*> envp;
    // The vector holds pointers into environ's own strings; 12 and 13 are the lengths of the two
    // prefixes.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (std::strncmp (*entry, "GTK_MODULES=", 12) != 0 && std::strncmp (*entry, "GTK3_MODULES=", 13) != 0)
            envp.push_back (*entry);
    envp.push_back (nullptr);

    // Both the parent and a failed fork return here; the caller reads errno.
    const pid_t pid = fork();

    if (pid != 0)
        return pid;

    // Child: async-signal-safe calls only until exec. A host that closed its standard
    // error may have been handed descriptor 2 for the connection: move it out of the way.
    if (childFd == STDERR_FILENO && (childFd = fcntl (childFd, F_DUPFD, helperIpcFd + 1)) < 0)
        _exit (127);

    // Standard error is placed first, so a pipe that sits on descriptor 3 survives as 2 before the
    // socket takes 3. When a descriptor is already in place, dup2 would leave its close-on-exec
    // flag set, so the flag is cleared directly.
    if (stderrFd == STDERR_FILENO)
        fcntl (stderrFd, F_SETFD, 0);
    else if (dup2 (stderrFd, STDERR_FILENO) < 0)
        _exit (127);

    if (childFd == helperIpcFd)
        fcntl (childFd, F_SETFD, 0);
    else if (dup2 (childFd, helperIpcFd) < 0)
        _exit (127);

    // The signal mask and an ignored SIGTERM would be inherited across exec, so both are reset.
    sigset_t none;
    sigemptyset (&none);
    sigprocmask (SIG_SETMASK, &none, nullptr);
    signal (SIGTERM, SIG_DFL);
    // Closes every descriptor above the connection, so the host's files do not reach the helper;
    // the result is ignored.
    syscall (SYS_close_range, (unsigned) helperIpcFd + 1, ~0u, 0u);

    execve (path.c_str(), argv, envp.data());
    // Reached only when execve failed; the message goes through the error pipe.
    writeErrorWithNumber ("overdeck-webview-helper: cannot be executed, error number ", errno);
    _exit (127);
}

// An empty or relative value is ignored in favour of the fallback under the home folder.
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
    const auto failed = [] (const juce::String& what, int error)
    {
        StartedHelper result;
        result.error = what + ": " + juce::String (std::strerror (error));
        logLine ("[WebViewWrapper] " + result.error);
        return result;
    };

    int sockets[2];
    // Close-on-exec keeps other children of the host from inheriting the socket; the helper gets
    // its end through dup2.
    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return failed ("Cannot create the web view connection", errno);

    int errorPipe[2];
    if (pipe2 (errorPipe, O_CLOEXEC) != 0)
    {
        // errno is saved before close can change it.
        const auto error = errno;
        ::close (sockets[0]);
        ::close (sockets[1]);
        return failed ("Cannot create the web view helper's error pipe", error);
    }

    const auto pid = spawnHelper (executable, sockets[1], errorPipe[1]);
    // Only meaningful when pid is negative.
    const auto spawnError = errno;
    ::close (sockets[1]);
    ::close (errorPipe[1]);

    if (pid < 0)
    {
        ::close (sockets[0]);
        ::close (errorPipe[0]);
        return failed ("Cannot start the web view helper", spawnError);
    }

    // Non-blocking, so HelperOutput::read stops at EAGAIN instead of blocking the message thread.
    fcntl (errorPipe[0], F_SETFL, fcntl (errorPipe[0], F_GETFL) | O_NONBLOCK);

    StartedHelper started;
    started.pid = pid;
    started.fd = sockets[0];
    started.stderrFd = errorPipe[0];
    return started;
}

namespace
{
/**
    Ends helpers off the message thread: each gets a second to leave after its connection
    closed (WebKit's teardown), then is killed, and every one is reaped. One thread serves
    every web view of the process; it is joined when this library is unloaded or the
    process exits, killing what is left at once.
*/
class HelperReaper
{
public:
    // stopping makes run kill every pending helper at once, and run returns once nothing is
    // pending.
    ~HelperReaper()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
    }

    void forgetReports()
    {
        std::unique_lock<std::mutex> lock (mutex);
        for (auto& helper : pending)
            helper.onReaped = nullptr;
        // Reports are moved out of pending and delivering is set under the same lock, so once this
        // wait returns no report is running or still to come.
        delivered.wait (lock, [this]
                        { return ! delivering; });
    }

    void hand (pid_t pid, std::function<void (HelperExit)> onReaped)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        pending.push_back ({ pid, Clock::now() + std::chrono::seconds (1), std::move (onReaped) });
        // The thread starts on the first helper handed over.
        if (! thread.joinable())
            thread = std::thread ([this]
                                  { run(); });
        wake.notify_all();
    }

private:
    using Clock = std::chrono::steady_clock;

    struct Helper
    {
        pid_t pid;
        Clock::time_point killAt;
        std::function<void (HelperExit)> onReaped;
    };

    void run()
    {
        std::unique_lock<std::mutex> lock (mutex);
        std::vector<std::pair<std::function<void (HelperExit)>, HelperExit>> reaped;

        for (;;)
        {
            for (auto it = pending.begin(); it != pending.end();)
            {
                int status = 0;
                const pid_t result = waitpid (it->pid, &status, WNOHANG);
                // ECHILD means the child was already reaped elsewhere (e.g. by waitForHelperExit);
                // it counts as gone but is reported with reaped false.
                const bool gone = result == it->pid || (result < 0 && errno == ECHILD);

                if (! gone && ! stopping && Clock::now() < it->killAt)
                {
                    ++it;
                    continue;
                }

                HelperExit exit;
                if (result == it->pid)
                {
                    exit.reaped = true;
                    if (WIFEXITED (status))
                        exit.exitCode = WEXITSTATUS (status);
                    else if (WIFSIGNALED (status))
                        exit.signal = WTERMSIG (status);
                }
                else if (! gone)
                {
                    // The blocking wait after SIGKILL is short, because the child cannot outlive
                    // the signal.
                    kill (it->pid, SIGKILL);
                    waitpid (it->pid, nullptr, 0);
                }

                if (it->onReaped)
                    reaped.emplace_back (std::move (it->onReaped), exit);
                it = pending.erase (it);
            }

            if (! reaped.empty())
            {
                // Reports run with the mutex released, so a report may call endHelperProcess; the
                // loop then checks again before waiting.
                delivering = true;
                lock.unlock();
                for (auto& [onReaped, exit] : reaped)
                    onReaped (exit);
                reaped.clear();
                lock.lock();
                delivering = false;
                delivered.notify_all();
                continue;
            }

            if (pending.empty())
            {
                if (stopping)
                    return;
                // With nothing pending, the thread sleeps until hand or the destructor wakes it.
                wake.wait (lock);
            }
            else
            {
                // Children's exits are not signalled here, so pending helpers are polled every 5
                // ms.
                wake.wait_for (lock, std::chrono::milliseconds (5));
            }
        }
    }

    std::mutex mutex;
    std::condition_variable wake, delivered;
    std::vector<Helper> pending;
    bool stopping = false;
    bool delivering = false; // reports are being made with the mutex released
    std::thread thread;
};

HelperReaper& reaper()
{
    // Built on first use and destroyed when the library unloads or the process exits, which runs
    // the destructor.
    static HelperReaper instance;
    return instance;
}
} // namespace

void endHelperProcess (pid_t pid, std::function<void (HelperExit)> onReaped)
{
    // A non-positive pid is ignored and onReaped is never called.
    if (pid > 0)
        reaper().hand (pid, std::move (onReaped));
}

void forgetHelperExitReports()
{
    reaper().forgetReports();
}

HelperExit waitForHelperExit (pid_t pid, int timeoutMs)
{
    HelperExit result;
    if (pid <= 0)
        return result;

    // A negative timeout counts as 0, which gives one check and then returns.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);

    for (;;)
    {
        int status = 0;
        const pid_t done = waitpid (pid, &status, WNOHANG);

        if (done == pid)
        {
            result.reaped = true;
            if (WIFEXITED (status))
                result.exitCode = WEXITSTATUS (status);
            else if (WIFSIGNALED (status))
                result.signal = WTERMSIG (status);
            return result;
        }

        // A negative result (not a child of this process, or already reaped) returns with reaped
        // false.
        if (done < 0 || juce::Time::getMillisecondCounter() >= deadline)
            return result;

        usleep (2000);
    }
}

void HelperOutput::read()
{
    char chunk[4096];

    while (fd >= 0)
    {
        const auto count = ::read (fd, chunk, sizeof (chunk));

        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // End of file or an error closes the pipe and unregisters its watcher.
        if (count <= 0)
        {
            close();
            return;
        }

        // What the helper (and WebKit's own processes) print still reaches the host's log.
        for (ssize_t done = 0; done < count;)
        {
            const auto written = ::write (STDERR_FILENO, chunk + done, (size_t) (count - done));
            if (written < 0 && errno == EINTR)
                continue;
            // When standard error fails, the rest of the chunk is not forwarded, but it is still
            // kept in the tail.
            if (written <= 0)
                break;
            done += written;
        }

        // Only the last keptBytes bytes are kept.
        tail.append (chunk, (size_t) count);
        if (tail.size() > keptBytes)
            tail.erase (0, tail.size() - keptBytes);
    }
}

void HelperOutput::drain (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);

    while (fd >= 0)
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= deadline)
            break;

        pollfd pfd { fd, POLLIN, 0 };
        // Stops on timeout or a poll error; each readable wake reads until EAGAIN.
        if (poll (&pfd, 1, (int) (deadline - now)) <= 0)
            break;

        read();
    }
}

void HelperOutput::watch (std::function<void()> onReadable)
{
    if (fd < 0 || watched)
        return;

    watched = true;
    juce::LinuxEventLoop::registerFdCallback (fd, [callback = std::move (onReadable)] (int)
                                              { callback(); });
}

juce::String HelperOutput::text() const
{
    // The kept bytes may start inside a UTF-8 sequence.
    size_t start = 0;
    // A UTF-8 sequence has at most three continuation bytes, so at most three are skipped.
    while (start < tail.size() && start < 3 && ((unsigned char) tail[start] & 0xc0) == 0x80)
        ++start;

    std::string printable;
    printable.reserve (tail.size() - start);

    for (size_t i = start; i < tail.size(); ++i)
    {
        const auto c = (unsigned char) tail[i];
        // Control bytes other than newline and tab, and DEL, become '?'.
        printable += (c < 0x20 && c != '\n' && c != '\t') || c == 0x7f ? '?' : (char) c;
    }

    juce::String result;
    if (UntrustedText::readUtf8 (printable.data(), printable.size(), result))
        return result;

    // When the text is not valid UTF-8, every non-ASCII byte becomes '?'.
    for (auto& c : printable)
        if ((unsigned char) c >= 0x80)
            c = '?';

    return juce::String (printable.c_str());
}

void HelperOutput::close()
{
    if (watched)
    {
        juce::LinuxEventLoop::unregisterFdCallback (fd);
        watched = false;
    }

    if (fd >= 0)
    {
        ::close (fd);
        fd = -1;
    }
}

juce::String websiteDataFolder()
{
    // E.g. with XDG_DATA_HOME unset this is $HOME/.local/share/Overdeck/WebView.
    return juce::File (environmentFolder ("XDG_DATA_HOME", ".local/share")).getChildFile ("Overdeck/WebView").getFullPathName();
}

juce::String websiteCacheFolder()
{
    return juce::File (environmentFolder ("XDG_CACHE_HOME", ".cache")).getChildFile ("Overdeck/WebView").getFullPathName();
}

juce::File defaultHelperExecutable()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("overdeck-webview-helper");
}
} // namespace overdeck::webview
