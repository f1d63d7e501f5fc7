#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/**
    Writing an exported MIDI file into a folder the user names, and the folder exports go
    to by default. Runs on any thread but the audio thread; it blocks on the disk.
*/
namespace MidiFileExport
{
/** How long a file name may be, in bytes of UTF-8, before ".mid" is added. */
inline constexpr int maxNameBytes = 200;
/** How long a folder's path may be, in bytes of UTF-8. */
inline constexpr int maxFolderBytes = 4096;

struct Result
{
    bool ok = false;
    juce::String path; // the file written, or the one that was to be written
    juce::String message; // what failed and how to fix it; empty when ok
    /** A file of that name was already there and nothing was written. */
    bool taken = false;
    /** When taken: the next free name in the folder (see nextFreeName), which the user may
        take instead; empty when there is none. */
    juce::String freeName;
};

/** What a write does when the folder already holds a file of that name. */
enum class Existing
{
    keep, // write nothing, and offer the next free name
    replace // the user said so: replace it, keeping its mode
};

/** The name the file gets: the name given without surrounding spaces, with ".mid" added
    when it does not end so. Empty, with `problem` saying why, for a name that is empty,
    "." or "..", holds a '/' or a control character, or is longer than maxNameBytes. */
juce::String fileNameFor (const juce::String& name, juce::String& problem);

/** Where exports go unless the user names another folder: "Overdeck" in the user's music
    folder, which is $XDG_MUSIC_DIR when that is an absolute path, else the XDG_MUSIC_DIR
    entry of user-dirs.dirs in $XDG_CONFIG_HOME (absolute) or home/.config, else
    home/Music. `environment` reads one environment variable. */
juce::File defaultFolder (const std::function<juce::String (const char*)>& environment, const juce::File& home);

/** The same for this process's environment and the user's home folder. */
juce::File defaultFolder();

/** The first of "<name>-2.mid", "<name>-3.mid", ... that names nothing in the folder
    ("song-7.mid" goes on with "song-8.mid"); empty when none within reach fits. */
juce::String nextFreeName (const juce::File& folder, const juce::String& fileName);

/** Writes `bytes` as the file `fileName` (see fileNameFor) in `folder`: an absolute path,
    or one starting with "~/". A folder that does not exist is created only with
    `createMissingFolder`. The bytes go to a temporary file in the same folder, which is
    flushed to the disk and then renamed to the target, so the target is either the old
    file or the whole new one; on any failure the temporary file is removed. A new file's
    mode follows the process's umask (and the folder's default ACL) as any file it creates;
    a replaced file keeps its mode. A file of that name is replaced only with
    Existing::replace, and never while another one appears there during the write. */
Result write (const juce::String& folder, const juce::String& fileName, const juce::MemoryBlock& bytes,
              bool createMissingFolder, Existing existing = Existing::keep);
} // namespace MidiFileExport
