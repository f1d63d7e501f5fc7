/*
 * Shows a folder in the file manager by starting xdg-open, found in a colon-separated search path,
 * as a child process. open checks the folder and the program before starting anything and keeps
 * each started process in running; poll removes those that ended and reports a nonzero exit code
 * as a failed Outcome.
 */
#include "editor/FolderOpener.h"

#include <unistd.h>

namespace
{
constexpr const char* programName = "xdg-open";

juce::String quoted (const juce::String& text) { return "\"" + text + "\""; }
} // namespace

FolderOpener::FolderOpener (juce::String path) :
    searchPath (std::move (path))
{
}

// A program still running is left to itself: it may be the file manager the user is
// looking at.
FolderOpener::~FolderOpener() = default;

juce::File FolderOpener::findProgram() const
{
    // Only absolute entries count, so empty or relative entries of the path such as "" or "." are
    // skipped; the first folder holding a readable, executable xdg-open wins.
    for (const auto& folder : juce::StringArray::fromTokens (searchPath, ":", {}))
        if (folder.startsWithChar ('/'))
            if (const auto candidate = juce::File (folder).getChildFile (programName); candidate.existsAsFile() && candidate.hasReadAccess()
                                                                                       && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
                return candidate;
    return {};
}

FolderOpener::Outcome FolderOpener::open (const juce::String& folderText)
{
    // Reaps programs that have ended before adding a new one, so running does not keep growing
    // across calls.
    poll();

    Outcome outcome;
    outcome.folder = folderText;

    // A relative path is refused even when it names a directory below the current folder.
    if (! folderText.startsWithChar ('/') || ! juce::File (folderText).isDirectory())
    {
        outcome.message = "The folder " + quoted (folderText) + " is not there any more, so it cannot be opened. Export again to create it.";
        return outcome;
    }

    const auto program = findProgram();
    if (program == juce::File())
    {
        outcome.message = "No file manager could be started: xdg-open is not installed. Install the Debian package xdg-utils, or open "
                          + quoted (folderText) + " yourself.";
        return outcome;
    }

    auto process = std::make_unique<juce::ChildProcess>();
    if (! process->start (juce::StringArray { program.getFullPathName(), folderText }, 0))
    {
        outcome.message = "The file manager could not be started for " + quoted (folderText) + ". Open the folder yourself.";
        return outcome;
    }

    // Kept until poll sees it end, since xdg-open's exit code is the only sign of whether a file
    // manager was found.
    running.push_back ({ std::move (process), folderText });
    outcome.ok = true;
    return outcome;
}

std::optional<FolderOpener::Outcome> FolderOpener::poll()
{
    std::optional<Outcome> failure;

    for (auto it = running.begin(); it != running.end();)
    {
        if (it->process->isRunning())
        {
            ++it;
            continue;
        }

        // Programs that ended with code 0 are dropped without a report; when several failed, each
        // overwrites failure, so with codes 3 then 4 the returned Outcome names the second.
        if (const auto code = it->process->getExitCode(); code != 0)
            failure = Outcome { false, it->folder,
                                "The desktop found no file manager to open " + quoted (it->folder) + " (xdg-open ended with code "
                                    + juce::String (code) + "). Open the folder yourself, or install a file manager." };
        it = running.erase (it);
    }
    return failure;
}
