#include "persistence/DiagLog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace
{
/**
    The trace file both writers share. At DiagLog::maxFileBytes it moves to the one previous
    file (".1", replacing the one before) and starts again, so a session that writes a lot,
    or a page that sends huge lists, cannot fill the disk.
*/
class TraceFile
{
public:
    void write (const std::string& line)
    {
        std::lock_guard<std::mutex> lock (mutex);
        if (! open())
            return;

        if (written > 0 && written + line.size() > DiagLog::maxFileBytes)
            startNewFile();

        file << line;
        file.flush();
        written += line.size();
    }

private:
    bool open()
    {
        if (! initialized)
        {
            initialized = true;
            if (const char* home = std::getenv ("HOME"))
            {
                path = std::string (home) + "/Desktop/overdeck-diag.log";
                file.open (path, std::ios::out | std::ios::app);
                file.seekp (0, std::ios::end);
                const auto position = file.tellp();
                written = position > 0 ? (std::size_t) position : 0;
            }
        }
        return file.is_open() && file.good();
    }

    void startNewFile()
    {
        file.close();
        std::rename (path.c_str(), (path + ".1").c_str());
        file.open (path, std::ios::out | std::ios::trunc);
        written = 0;
    }

    std::mutex mutex;
    std::ofstream file;
    std::string path;
    std::size_t written = 0;
    bool initialized = false;
};

TraceFile& traceFile()
{
    static TraceFile file;
    return file;
}

// One time origin per writer; the file keeps each line whole when the worker thread and
// the message thread write at the same moment.
class DiagWriter
{
public:
    DiagWriter() { traceFile(); } // made first, so destroyed after every writer

    void log (const std::string& message)
    {
        auto line = "T=" + std::to_string (getTimestamp()) + "ms  ";
        if (message.size() > DiagLog::maxMessageBytes)
            line.append (message, 0, DiagLog::maxMessageBytes)
                .append (" ... (" + std::to_string (message.size() - DiagLog::maxMessageBytes) + " more bytes)");
        else
            line += message;
        traceFile().write (line + "\n");
    }

private:
    long long getTimestamp()
    {
        std::lock_guard<std::mutex> lock (mutex);
        const auto now = std::chrono::steady_clock::now();
        if (! started)
        {
            start = now;
            started = true;
        }
        return std::chrono::duration_cast<std::chrono::nanoseconds> (now - start).count() / 1000000;
    }

    std::mutex mutex;
    bool started = false;
    std::chrono::steady_clock::time_point start;
};

DiagWriter& processorWriter()
{
    static DiagWriter writer;
    return writer;
}

DiagWriter& editorWriter()
{
    static DiagWriter writer;
    return writer;
}
} // namespace

void DiagLog::log (const std::string& message) { processorWriter().log (message); }
void DiagLog::prepare() { processorWriter(); }
void DiagLogEditor::log (const std::string& message) { editorWriter().log (message); }
