#pragma once

#include <string>

#include <cstddef>

// The diagnostic trace: one file, "$HOME/Desktop/overdeck-diag.log", shared by two
// writers. Each line reads "T=<elapsed ms>ms  <message>" and is flushed at once.
// Elapsed time counts from the writer's first line in this process. The file is bounded:
// at maxFileBytes it becomes "overdeck-diag.log.1" (replacing the previous one) and a new
// file starts; a message longer than maxMessageBytes is cut, saying how much was left out.
// Failures (no HOME, no Desktop folder, no permission) silently disable the trace for
// good. Never call these from the audio thread.

namespace DiagLog
{
inline constexpr std::size_t maxFileBytes = 8u << 20;
inline constexpr std::size_t maxMessageBytes = 16u << 10;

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
