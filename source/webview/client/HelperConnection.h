#pragma once

// The plug-in's end of the socket to one helper: newline-delimited JSON objects in both
// directions, written by one request writer and read into whole lines. The messages
// themselves are listed in source/webview/PROTOCOL.md and their types in
// webview/protocol/MessageTypes.h.

#include "webview/protocol/MessageTypes.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <deque>
#include <functional>
#include <memory>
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

    /** Writes {"type": type, fields...} as one line of strict JSON, without waiting: what
            the socket cannot take now waits here, in order, and is written as the helper
            reads (by read(), flush() and a timer of the message thread), so this end
            always goes on reading while the helper writes. Returns false when the
            connection is closed or lost: a write failed, or the helper took nothing while
            maxPendingBytes piled up. A lost connection is logged and shut down, so that
            reading it ends as if the helper had closed it. */
    bool send (HelperMessageType type, const std::vector<Field>& fields = {});

    /** Writes what waits, as far as the socket takes it without waiting. */
    void flush();
    bool hasPendingOutput() const { return pendingStart < pending.size(); }

    static constexpr size_t maxPendingBytes = 256u * 1024u * 1024u;

    /** Writes what waits, then reads what the helper has sent, up to a bounded amount per
            call, into whole lines. Returns false at end of file. */
    bool read();

    /** Takes the oldest complete line; false when there is none. */
    bool takeLine (std::string& line);
    bool hasLines() const { return ! lines.empty(); }

    /** Calls onReadable on the message thread whenever the socket is readable. */
    void watch (std::function<void()> onReadable);

    void close();

private:
    bool sendLine (const std::string& line);
    void lose();

    int fd = -1;
    bool watched = false;

    std::string pending;
    size_t pendingStart = 0; // what came before was written
    bool lost = false;
    std::unique_ptr<juce::Timer> flushTimer;

    std::string partialLine;
    bool discardingLine = false;
    std::deque<std::string> lines;
};
} // namespace overdeck::webview
