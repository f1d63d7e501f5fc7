#pragma once

// The helper process: where its executable is, starting it on one end of a socket pair,
// ending it, and the folders its web view keeps website data in. See
// source/webview/PROTOCOL.md for what travels over the socket.

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

#include <sys/types.h>

namespace overdeck::webview
{
struct StartedHelper
{
    pid_t pid = -1;
    int fd = -1; // the plug-in's end of the connection
    int stderrFd = -1; // the read end of the helper's standard error (non-blocking)
    juce::String error; // why it could not be started
};

/** Starts the executable with the other end of a new socket pair as its connection and
        a pipe as its standard error. On failure logs why and returns pid -1, fd -1 and
        the reason. */
StartedHelper startHelper (const juce::File& executable);

/** How a helper process ended. */
struct HelperExit
{
    bool reaped = false;
    int exitCode = -1; // when it exited
    int signal = 0; // when a signal ended it
};

/** Ends a helper whose connection has been closed, without waiting for it: it gets a
        second to leave, then is killed; either way it is reaped. onReaped, when given, is
        called on the reaper's thread with how it ended (not reaped: it was killed). */
void endHelperProcess (pid_t pid, std::function<void (HelperExit)> onReaped = {});

/** Drops the reports still owed for helpers handed to endHelperProcess so far, and
    returns once none is being made. For JUCE's shutdown: a report made later could reach
    a message queue that is being destroyed. */
void forgetHelperExitReports();

/** Reaps the helper when it has ended within timeoutMs; otherwise reaped is false. */
HelperExit waitForHelperExit (pid_t pid, int timeoutMs);

/** The helper's standard error: everything read is passed on to this process's standard
        error, and the last bytes are kept to be shown to the user. */
class HelperOutput
{
public:
    static constexpr size_t keptBytes = 4096;

    HelperOutput() = default;
    ~HelperOutput() { close(); }
    HelperOutput (const HelperOutput&) = delete;
    HelperOutput& operator= (const HelperOutput&) = delete;

    void open (int pipeFd) { fd = pipeFd; }
    int getFd() const { return fd; }

    /** Reads what is there without waiting; closes the pipe at end of file. */
    void read();

    /** Reads what arrives within timeoutMs, for a helper that has just ended. */
    void drain (int timeoutMs);

    /** Calls onReadable on the message thread whenever the pipe is readable. The event loop
        may still call it once after close() or after this object is gone, so it must find its
        owner again instead of holding on to it. */
    void watch (std::function<void()> onReadable);

    /** The kept bytes as text: invalid UTF-8 and control characters other than line
            breaks and tabs become "?". */
    juce::String text() const;

    void close();

private:
    int fd = -1;
    bool watched = false;
    std::string tail;
};

/** Persistent website data and cache, below $XDG_DATA_HOME and $XDG_CACHE_HOME. */
/** The file "overdeck-webview-helper" beside the binary that contains this code. */
juce::File defaultHelperExecutable();

juce::String websiteDataFolder();
juce::String websiteCacheFolder();
} // namespace overdeck::webview
