#pragma once

#include <string>

// The diagnostic trace: one file, "$HOME/Desktop/overdeck-diag.log", shared by two
// writers. Each line reads "T=<elapsed ms>ms  <message>" and is flushed at once.
// Elapsed time counts from the writer's first line in this process. Failures (no
// HOME, no Desktop folder, no permission) silently disable the writer for good.
// Never call these from the audio thread.

namespace DiagLog
{
/** The processor's writer. */
void log (const std::string& message);

/** Makes the processor's writer (its file is still opened by the first line). A thread
    started after this call may write until it ends: the writer is destroyed after it. */
void prepare();
} // namespace DiagLog

namespace DiagLogEditor
{
/** The editor's writer. */
void log (const std::string& message);
} // namespace DiagLogEditor
