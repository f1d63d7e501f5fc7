#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <vector>

/**
    Shows a folder in the desktop's file manager by running xdg-open with the folder as its
    one argument (an argument list, never a shell command). Whether xdg-open found a file
    manager is known only once it ends: poll() reaps the programs it started and tells of
    one that failed. Message thread.
*/
class FolderOpener
{
public:
    struct Outcome
    {
        bool ok = false;
        juce::String folder;
        juce::String message; // what went wrong and what to do; empty when ok
    };

    /** `searchPath`: the folders, ':'-separated, where xdg-open is looked for; $PATH by default. */
    explicit FolderOpener (juce::String searchPath = juce::SystemStats::getEnvironmentVariable ("PATH", {}));
    ~FolderOpener();

    /** Starts xdg-open on an existing folder (an absolute path). Not ok, and nothing started,
        when the folder is not there or xdg-open cannot be started. */
    Outcome open (const juce::String& folder);

    /** Reaps the programs that ended; the failure of one of them, if any ended with one. */
    std::optional<Outcome> poll();

    /** Programs started and not yet reaped. */
    int getNumRunning() const noexcept { return (int) running.size(); }

private:
    struct Started
    {
        std::unique_ptr<juce::ChildProcess> process;
        juce::String folder;
    };

    juce::File findProgram() const;

    juce::String searchPath;
    std::vector<Started> running;

    JUCE_DECLARE_NON_COPYABLE (FolderOpener)
};
