#pragma once

// The client's log: one line per call on standard error, written with write(2) so that
// it needs neither a stream nor a lock.

#include <juce_core/juce_core.h>

#include <cerrno>
#include <string>

#include <unistd.h>

namespace overdeck::webview
{
inline void logLine (const juce::String& text)
{
    std::string line = text.toStdString();
    line += '\n';

    const char* data = line.data();
    size_t remaining = line.size();

    while (remaining > 0)
    {
        const auto written = ::write (STDERR_FILENO, data, remaining);

        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;

        data += written;
        remaining -= (size_t) written;
    }
}
} // namespace overdeck::webview
