/*
 * Frames each request as one line of strict JSON and queues it in a single string, where
 * pendingStart marks how much has been written. The socket is written without blocking whenever
 * send, read or a message-thread timer calls flush. Incoming bytes are split at newlines into
 * whole lines that wait in a deque until takeLine; lines over the length limit are dropped. A
 * failed write or an over-full queue marks the connection lost and shuts the socket down, so the
 * next read sees end of file. close stops the timer, unregisters the watcher and closes the
 * descriptor.
 */
#include "webview/client/HelperConnection.h"

#include "webview/client/JavaScriptLiteral.h"
#include "webview/client/WebViewLog.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// How often the timer retries while output waits; the timer runs only while something is pending.
constexpr int flushIntervalMs = 2;
constexpr size_t maxLineLength = 16u * 1024u * 1024u; // from the helper, page bodies included
// Bounds one readable callback, so a busy helper cannot hold the message thread; what is left
// stays in the socket for a later call.
constexpr size_t maxReadPerCallback = 1u * 1024u * 1024u;
} // namespace

namespace overdeck::webview
{
bool HelperConnection::send (HelperMessageType type, const std::vector<Field>& fields)
{
    std::string line = "{\"type\":";
    appendJsonStringLiteral (line, helperMessageName (type));

    for (const auto& [name, value] : fields)
    {
        line += ',';
        appendJsonStringLiteral (line, name);
        line += ':';
        appendStrictJson (line, value);
    }

    line += "}\n";
    return sendLine (line);
}

bool HelperConnection::sendLine (const std::string& line)
{
    if (fd < 0 || lost)
        return false;

    // Only the unwritten bytes count: the written prefix still held in the string is not part of
    // the limit.
    if (pending.size() - pendingStart + line.size() > maxPendingBytes)
    {
        logLine ("[WebViewWrapper] Lost the connection to the web view helper: it stopped reading");
        lose();
        return false;
    }

    pending += line;
    // The line is written at once if the socket has room; the result reports whether that flush
    // lost the connection.
    flush();
    return ! lost;
}

namespace
{
class FlushTimer final : public juce::Timer
{
public:
    explicit FlushTimer (HelperConnection& c) :
        connection (c) {}

    void timerCallback() override { connection.flush(); }

private:
    HelperConnection& connection;
};
} // namespace

void HelperConnection::flush()
{
    while (fd >= 0 && ! lost && hasPendingOutput())
    {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE to the host,
        // and MSG_DONTWAIT keeps the message thread from blocking.
        const auto written = ::send (fd, pending.data() + pendingStart, pending.size() - pendingStart, MSG_NOSIGNAL | MSG_DONTWAIT);

        if (written > 0)
        {
            pendingStart += (size_t) written;
            continue;
        }

        if (written < 0 && errno == EINTR)
            continue;

        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;

        // A zero-byte write or any other error is treated as a lost connection.
        logLine ("[WebViewWrapper] Lost the connection to the web view helper");
        lose();
        return;
    }

    if (! hasPendingOutput())
    {
        // A large script's buffer is not kept for the small requests that follow.
        if (pending.capacity() > 1024u * 1024u)
            std::string().swap (pending);
        pending.clear();
        pendingStart = 0;
    }
    else if (pendingStart > pending.size() / 2)
    {
        pending.erase (0, pendingStart);
        pendingStart = 0;
    }

    if (hasPendingOutput())
    {
        // The timer is made on the first backlog and kept for later ones.
        if (flushTimer == nullptr)
            flushTimer = std::make_unique<FlushTimer> (*this);
        if (! flushTimer->isTimerRunning())
            flushTimer->startTimer (flushIntervalMs);
    }
    else if (flushTimer != nullptr)
    {
        flushTimer->stopTimer();
    }
}

void HelperConnection::lose()
{
    // Set first, so send and flush stop at once; the queued bytes are freed.
    lost = true;
    std::string().swap (pending);
    pendingStart = 0;
    if (flushTimer != nullptr)
        flushTimer->stopTimer();

    // Reading now ends as if the helper had closed the connection; the helper reads its end too.
    ::shutdown (fd, SHUT_RDWR);
}

bool HelperConnection::read()
{
    // Writing first lets the queued backlog progress on each readable event.
    flush();

    char chunk[65536];
    size_t total = 0;

    while (fd >= 0 && total < maxReadPerCallback)
    {
        const auto count = ::recv (fd, chunk, sizeof (chunk), MSG_DONTWAIT);

        // EAGAIN means nothing more for now (true); zero bytes means the helper closed its end and
        // any other error also ends reading (false).
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (count <= 0)
            return false;

        total += (size_t) count;
        const char* data = chunk;
        const char* end = chunk + count;

        while (data < end)
        {
            const auto* newline = static_cast<const char*> (std::memchr (data, '\n', (size_t) (end - data)));
            const auto* segmentEnd = newline != nullptr ? newline : end;
            const auto segmentLength = (size_t) (segmentEnd - data);

            // While discarding, bytes of an oversized line are skipped until its newline ends it.
            if (! discardingLine)
            {
                // E.g. 10 bytes short of the limit with 20 more arriving: everything kept of that
                // line is dropped, along with the rest of it.
                if (partialLine.size() + segmentLength > maxLineLength)
                {
                    logLine ("[WebViewWrapper] Dropped an oversized message from the web view helper");
                    discardingLine = true;
                    std::string().swap (partialLine);
                }
                else
                {
                    partialLine.append (data, segmentLength);
                }
            }

            if (newline != nullptr)
            {
                // Empty lines are never queued.
                if (! discardingLine && ! partialLine.empty())
                    lines.push_back (std::move (partialLine));

                partialLine.clear();
                discardingLine = false;
            }

            // Steps past the newline, or to the chunk's end when there was none.
            data = segmentEnd + (newline != nullptr ? 1 : 0);
        }
    }

    return true;
}

bool HelperConnection::takeLine (std::string& line)
{
    if (lines.empty())
        return false;

    line = std::move (lines.front());
    lines.pop_front();
    return true;
}

void HelperConnection::watch (std::function<void()> onReadable)
{
    if (fd < 0 || watched)
        return;

    watched = true;
    juce::LinuxEventLoop::registerFdCallback (fd, [callback = std::move (onReadable)] (int)
                                              { callback(); });
}

void HelperConnection::close()
{
    flushTimer.reset();
    std::string().swap (pending);
    pendingStart = 0;
    // Cleared so the object can be opened again and send.
    lost = false;

    // Unregistered before closing, so a reused descriptor number is not watched.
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
} // namespace overdeck::webview
