#include "persistence/DiagLog.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace
{
// One stream, one time origin and one mutex per writer; the mutex keeps each line whole
// when the worker thread and the message thread write at the same moment.
class DiagWriter
{
public:
    void log (const std::string& message)
    {
        std::lock_guard<std::mutex> lock (mutex);
        auto& file = getLogFile();
        const auto line = "T=" + std::to_string (getTimestamp()) + "ms  " + message + "\n";
        file << line;
        file.flush();
    }

private:
    std::ofstream& getLogFile()
    {
        if (initialized)
            return logFile;

        initialized = true;

        if (const char* home = std::getenv ("HOME"))
            logFile.open (std::string (home) + "/Desktop/overdeck-diag.log", std::ios::out | std::ios::app);

        return logFile;
    }

    long long getTimestamp()
    {
        const auto now = std::chrono::steady_clock::now();
        if (! started)
        {
            start = now;
            started = true;
        }
        return std::chrono::duration_cast<std::chrono::nanoseconds> (now - start).count() / 1000000;
    }

    std::mutex mutex;
    std::ofstream logFile;
    bool initialized = false;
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
