#include "persistence/MidiFileExport.h"

#include <cerrno>
#include <cstdio>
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

/** A new file in the folder under a name of its own, opened for writing; its mode is
    0666 less the umask, as for any file the process creates. -1 with errno on failure. */
int createTemporary (const juce::File& folder, std::string& path)
{
    juce::Random random;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        path = folder.getChildFile (".overdeck-export-" + juce::String::toHexString (random.nextInt64())).getFullPathName().toStdString();
        const auto fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

/** Moves the finished temporary file to the target without ever replacing a file that is
    there: EEXIST when one is. */
int moveIntoPlaceWithoutReplacing (const std::string& from, const std::string& to)
{
    if (::renameat2 (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;

    // A file system without that kind of rename: a hard link is just as exclusive.
    if (::link (from.c_str(), to.c_str()) == 0)
    {
        ::unlink (from.c_str());
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;

    // Nor hard links (FAT): the name is taken first, then the file renamed over it.
    const auto placeholder = ::open (to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (placeholder < 0)
        return errno;
    ::close (placeholder);
    return ::rename (from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

/** Writes the bytes to a new temporary file in the folder and moves it to the target:
    over an older file only when `replacing` (which keeps the older file's mode), else
    only while the name is free. Returns 0, or the errno of what failed (EEXIST: the name
    was taken); the temporary file is gone either way. */
int writeIntoPlace (const juce::File& folder, const juce::File& target, const juce::MemoryBlock& bytes, bool replacing)
{
    std::string temporary;
    const auto fd = createTemporary (folder, temporary);
    if (fd < 0)
        return errno;

    const auto targetPath = target.getFullPathName().toStdString();
    struct stat older
    {
    };
    const auto keepMode = replacing && ::stat (targetPath.c_str(), &older) == 0;

    int error = 0;
    if (! writeAll (fd, static_cast<const char*> (bytes.getData()), bytes.getSize())
        || (keepMode && ::fchmod (fd, older.st_mode & 07777) != 0) || ::fsync (fd) != 0)
        error = errno;
    // Some file systems report a full disk only when the file is closed.
    if (::close (fd) != 0 && error == 0)
        error = errno;
    if (error == 0)
    {
        if (replacing)
            error = ::rename (temporary.c_str(), targetPath.c_str()) == 0 ? 0 : errno;
        else
            error = moveIntoPlaceWithoutReplacing (temporary, targetPath);
    }

    if (error != 0)
    {
        ::unlink (temporary.c_str());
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

/** Anything at that path, a dangling link included. */
bool isTaken (const juce::File& file)
{
    struct stat info
    {
    };
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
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

juce::String MidiFileExport::nextFreeName (const juce::File& folder, const juce::String& fileName)
{
    auto stem = fileName.endsWithIgnoreCase (extension) ? fileName.dropLastCharacters ((int) std::strlen (extension)) : fileName;
    const auto ending = fileName.endsWithIgnoreCase (extension) ? fileName.getLastCharacters ((int) std::strlen (extension)) : juce::String (extension);

    // "song-7" goes on from 8 rather than becoming "song-7-2".
    int first = 2;
    const auto number = stem.fromLastOccurrenceOf ("-", false, false);
    if (stem.containsChar ('-') && number.isNotEmpty() && number.length() <= 6 && number.containsOnly ("0123456789")
        && ! number.startsWithChar ('0') && stem.upToLastOccurrenceOf ("-", false, false).isNotEmpty())
    {
        first = number.getIntValue() + 1;
        stem = stem.upToLastOccurrenceOf ("-", false, false);
    }

    for (int n = first; n < first + 1000; ++n)
    {
        const auto candidate = stem + "-" + juce::String (n) + ending;
        if (candidate.getNumBytesAsUTF8() > (size_t) maxNameBytes + std::strlen (extension))
            return {};
        if (! isTaken (juce::File (folder.getFullPathName().trimCharactersAtEnd ("/") + "/" + candidate)))
            return candidate;
    }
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
                                              const juce::MemoryBlock& bytes, bool createMissingFolder, Existing existing)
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

    const auto replacing = existing == Existing::replace;
    const auto error = replacing || ! isTaken (target) ? writeIntoPlace (folder, target, bytes, replacing) : EEXIST;
    if (error == EEXIST)
    {
        result.taken = true;
        result.freeName = nextFreeName (folder, name);
        result.message = quoted (name) + " is already in " + quoted (folder.getFullPathName()) + ". Replace it, or "
                         + (result.freeName.isNotEmpty() ? "save as " + quoted (result.freeName) : juce::String ("type another name"))
                         + ".";
        return result;
    }
    if (error != 0)
    {
        result.message = writeFailure (error, folder);
        return result;
    }

    result.ok = true;
    return result;
}
