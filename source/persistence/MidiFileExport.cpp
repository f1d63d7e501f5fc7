#include "persistence/MidiFileExport.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr const char* folderName = "Overdeck";
constexpr const char* extension = ".mid";

bool hasControlCharacter (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (const auto c = (juce::uint32) *p; c < 0x20 || (c >= 0x7f && c < 0xa0))
            return true;
    return false;
}

juce::String quoted (const juce::String& text) { return "\"" + text + "\""; }

juce::String systemError (int error) { return juce::String (std::strerror (error)); }

juce::String writeFailure (int error, const juce::File& folder)
{
    const auto where = quoted (folder.getFullPathName());
    switch (error)
    {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return "The disk is full: the MIDI file did not fit into " + where
                   + ". Free some space on that disk, or choose a folder on another disk.";
        case EACCES:
        case EPERM:
            return "Overdeck may not write into " + where + " (" + systemError (error)
                   + "). Choose a folder you can write to, or change the folder's permissions.";
        case EROFS:
            return "The folder " + where + " is on a disk that can only be read. Choose a folder on another disk.";
        default:
            return "The MIDI file could not be written into " + where + " (" + systemError (error)
                   + "). Check the folder, or choose another one.";
    }
}

/** The folder a text names: an absolute path, or one from the home folder ("~/..."). */
bool readFolder (const juce::String& text, juce::File& folder, juce::String& problem)
{
    if (text.isEmpty())
    {
        problem = "No folder was given. Type the full path of a folder, such as ~/Music.";
        return false;
    }
    if (text.getNumBytesAsUTF8() > (size_t) MidiFileExport::maxFolderBytes)
    {
        problem = "The folder's path is longer than " + juce::String (MidiFileExport::maxFolderBytes)
                  + " bytes. Choose a folder with a shorter path.";
        return false;
    }

    auto path = text;
    if (path == "~" || path.startsWith ("~/"))
        path = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName() + path.substring (1);

    if (! path.startsWithChar ('/'))
    {
        problem = "The folder " + quoted (text) + " is not a full path. Type a path that starts with / or ~/.";
        return false;
    }

    folder = juce::File (path);
    return true;
}

/** Makes sure the folder is there; creates it only when asked to. */
bool prepareFolder (const juce::File& folder, bool createMissing, juce::String& problem)
{
    if (folder.isDirectory())
        return true;

    const auto where = quoted (folder.getFullPathName());
    if (folder.exists())
    {
        problem = where + " is a file, not a folder. Choose a folder.";
        return false;
    }
    if (! createMissing)
    {
        problem = "The folder " + where + " does not exist. Create it, or choose another folder.";
        return false;
    }
    if (const auto created = folder.createDirectory(); created.failed())
    {
        problem = "The folder " + where + " could not be created (" + created.getErrorMessage()
                  + "). Create it yourself, or choose another folder.";
        return false;
    }
    return true;
}

bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= (size_t) written;
    }
    return true;
}

/** Writes the bytes to a new temporary file in the folder and renames it over the target.
    Returns 0, or the errno of what failed; the temporary file is gone either way. */
int replaceAtomically (const juce::File& folder, const juce::File& target, const juce::MemoryBlock& bytes)
{
    auto pattern = folder.getChildFile (".overdeck-export-XXXXXX").getFullPathName().toStdString();
    const auto fd = ::mkstemp (pattern.data());
    if (fd < 0)
        return errno;

    int error = 0;
    if (! writeAll (fd, static_cast<const char*> (bytes.getData()), bytes.getSize()) || ::fchmod (fd, 0644) != 0
        || ::fsync (fd) != 0)
        error = errno;
    // Some file systems report a full disk only when the file is closed.
    if (::close (fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename (pattern.c_str(), target.getFullPathName().toRawUTF8()) != 0)
        error = errno;

    if (error != 0)
    {
        ::unlink (pattern.c_str());
        return error;
    }

    // The rename itself reaches the disk with the folder's entry.
    if (const auto dir = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0)
    {
        ::fsync (dir);
        ::close (dir);
    }
    return 0;
}

/** The XDG_MUSIC_DIR entry of a user-dirs.dirs file, or nothing. */
juce::File musicFolderIn (const juce::File& userDirs, const juce::File& home)
{
    // The file is a few lines; anything much larger is not one.
    if (! userDirs.existsAsFile() || userDirs.getSize() > 65536)
        return {};

    juce::StringArray lines;
    userDirs.readLines (lines);
    for (const auto& rawLine : lines)
    {
        const auto line = rawLine.trim();
        if (! line.startsWith ("XDG_MUSIC_DIR="))
            continue;

        auto value = line.fromFirstOccurrenceOf ("=", false, false).trim();
        if (value.length() < 2 || ! value.startsWithChar ('"') || ! value.endsWithChar ('"'))
            return {};

        juce::String path;
        const auto inner = value.substring (1, value.length() - 1);
        for (int i = 0; i < inner.length(); ++i)
            path += juce::String::charToString (inner[i] == '\\' && i + 1 < inner.length() ? inner[++i] : inner[i]);

        if (path.startsWith ("$HOME"))
        {
            const auto rest = path.substring (5);
            // "$HOME" itself means the user has no music folder.
            if (rest.isEmpty() || rest == "/")
                return {};
            if (! rest.startsWithChar ('/'))
                return {};
            return home.getChildFile (rest.substring (1));
        }
        return path.startsWithChar ('/') ? juce::File (path) : juce::File();
    }
    return {};
}
} // namespace

juce::String MidiFileExport::fileNameFor (const juce::String& name, juce::String& problem)
{
    const auto trimmed = name.trim();
    const auto shown = quoted (trimmed);

    if (trimmed.isEmpty())
        problem = "The file name is empty. Type a name, such as progression.";
    else if (trimmed == "." || trimmed == "..")
        problem = "The file name " + shown + " names a folder. Type a name, such as progression.";
    else if (trimmed.containsChar ('/'))
        problem = "The file name " + shown + " holds a '/'. Type the name without it; the folder goes in the folder field.";
    else if (hasControlCharacter (trimmed))
        problem = "The file name holds a control character. Type a name of letters, digits and punctuation.";
    else if (trimmed.getNumBytesAsUTF8() > (size_t) maxNameBytes)
        problem = "The file name is longer than " + juce::String (maxNameBytes) + " bytes. Type a shorter name.";
    else if (trimmed.equalsIgnoreCase (extension))
        problem = "The file name " + shown + " is only the ending. Type a name before it, such as progression.mid.";
    else
        return trimmed.endsWithIgnoreCase (extension) ? trimmed : trimmed + extension;

    return {};
}

juce::File MidiFileExport::defaultFolder (const std::function<juce::String (const char*)>& environment, const juce::File& home)
{
    if (const auto music = environment ("XDG_MUSIC_DIR"); music.startsWithChar ('/'))
        return juce::File (music).getChildFile (folderName);

    const auto configHome = environment ("XDG_CONFIG_HOME");
    const auto config = configHome.startsWithChar ('/') ? juce::File (configHome) : home.getChildFile (".config");
    if (const auto music = musicFolderIn (config.getChildFile ("user-dirs.dirs"), home); music != juce::File())
        return music.getChildFile (folderName);

    return home.getChildFile ("Music").getChildFile (folderName);
}

juce::File MidiFileExport::defaultFolder()
{
    return defaultFolder ([] (const char* name)
                          { return juce::SystemStats::getEnvironmentVariable (name, {}); },
                          juce::File::getSpecialLocation (juce::File::userHomeDirectory));
}

MidiFileExport::Result MidiFileExport::write (const juce::String& folderText, const juce::String& fileName,
                                              const juce::MemoryBlock& bytes, bool createMissingFolder)
{
    Result result;
    const auto name = fileNameFor (fileName, result.message);
    if (name.isEmpty())
        return result;

    juce::File folder;
    if (! readFolder (folderText, folder, result.message))
        return result;

    // Not getChildFile: it would read a name starting with '~' as a path from the home folder.
    const juce::File target (folder.getFullPathName().trimCharactersAtEnd ("/") + "/" + name);
    result.path = target.getFullPathName();

    if (! prepareFolder (folder, createMissingFolder, result.message))
        return result;

    if (target.isDirectory())
    {
        result.message = "A folder named " + quoted (name) + " is already in " + quoted (folder.getFullPathName())
                         + ". Choose another file name.";
        return result;
    }

    if (const auto error = replaceAtomically (folder, target, bytes); error != 0)
    {
        result.message = writeFailure (error, folder);
        return result;
    }

    result.ok = true;
    return result;
}
