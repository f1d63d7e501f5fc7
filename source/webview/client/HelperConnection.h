#pragma once

// The plug-in's end of the socket to one helper: newline-delimited JSON objects in both
// directions, written by one request writer and read into whole lines. The messages
// themselves are listed in source/webview/PROTOCOL.md.

#include <juce_core/juce_core.h>

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace overdeck::webview
{
class HelperConnection
{
public:
    /** One field of a request: its name and a value (text, number, bool, array, or
            an object as a juce::DynamicObject). */
    using Field = std::pair<const char*, juce::var>;

    HelperConnection() = default;
    ~HelperConnection() { close(); }

    HelperConnection (const HelperConnection&) = delete;
    HelperConnection& operator= (const HelperConnection&) = delete;

    void open (int socketFd) { fd = socketFd; }
    bool isOpen() const { return fd >= 0; }
    int getFd() const { return fd; }

    /** Writes {"type": type, fields...} as one line of strict JSON. Waits a few
            seconds at most for a full socket; when the helper cannot take the line, logs
            that the connection is lost, closes it and returns false. */
    bool send (const char* type, const std::vector<Field>& fields = {});

    /** Reads what the helper has sent, up to a bounded amount per call, into whole
            lines. Returns false at end of file. */
    bool read();

    /** Waits up to timeoutMs for something to read. */
    bool waitUntilReadable (int timeoutMs) const;

    /** Takes the oldest complete line; false when there is none. */
    bool takeLine (std::string& line);
    bool hasLines() const { return ! lines.empty(); }

    /** Calls onReadable on the message thread whenever the socket is readable. */
    void watch (std::function<void()> onReadable);

    void close();

private:
    bool sendLine (const std::string& line);

    int fd = -1;
    bool watched = false;

    std::string partialLine;
    bool discardingLine = false;
    std::deque<std::string> lines;
};
} // namespace overdeck::webview
