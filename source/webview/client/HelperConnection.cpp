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
constexpr int sendTimeoutMs = 5000;
constexpr size_t maxLineLength = 16u * 1024u * 1024u; // from the helper, page bodies included
constexpr size_t maxReadPerCallback = 1u * 1024u * 1024u;
} // namespace

namespace overdeck::webview
{
bool HelperConnection::send (const char* type, const std::vector<Field>& fields)
{
    std::string line = "{\"type\":";
    appendJsonStringLiteral (line, type);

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
    if (fd < 0)
        return false;

    const char* data = line.data();
    size_t remaining = line.size();

    while (remaining > 0)
    {
        const auto written = ::send (fd, data, remaining, MSG_NOSIGNAL | MSG_DONTWAIT);

        if (written > 0)
        {
            data += written;
            remaining -= (size_t) written;
            continue;
        }

        if (written < 0 && errno == EINTR)
            continue;

        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            pollfd pfd { fd, POLLOUT, 0 };
            if (poll (&pfd, 1, sendTimeoutMs) > 0)
                continue;
        }

        logLine ("[WebViewWrapper] Lost the connection to the web view helper");
        close();
        return false;
    }

    return true;
}

bool HelperConnection::read()
{
    char chunk[65536];
    size_t total = 0;

    while (fd >= 0 && total < maxReadPerCallback)
    {
        const auto count = ::recv (fd, chunk, sizeof (chunk), MSG_DONTWAIT);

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

            if (! discardingLine)
            {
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
                if (! discardingLine && ! partialLine.empty())
                    lines.push_back (std::move (partialLine));

                partialLine.clear();
                discardingLine = false;
            }

            data = segmentEnd + (newline != nullptr ? 1 : 0);
        }
    }

    return true;
}

bool HelperConnection::waitUntilReadable (int timeoutMs) const
{
    if (fd < 0)
        return false;

    pollfd pfd { fd, POLLIN, 0 };
    return poll (&pfd, 1, timeoutMs) > 0;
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
