/*
 * Tests how MIDI files are named, placed and written: name checks and the .mid ending, refusing or
 * replacing an existing file, modes from the umask and from a replaced file, the next free name,
 * folders that cannot take the file, the default folder from HOME and XDG settings, and failures
 * that leave the older file alone. Writes that need a changed umask, file size limit or user run
 * in a forked child, so the change never reaches the test process; the child's result message
 * returns through a pipe. Tests that touch the disk work in a temporary folder.
 */
#include "persistence/MidiFileExport.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Copies the UTF-8 bytes without the terminating zero, so file contents compare exactly with the
// text.
juce::MemoryBlock bytesOf (const juce::String& text) { return { text.toRawUTF8(), text.getNumBytesAsUTF8() }; }

juce::String contentsOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block.toString();
}

// Lists files and folders without recursing, sorted case-sensitively, so any leftover partial or
// temporary file appears in comparisons.
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());
    names.sort (false);
    return names;
}

/** Runs `write` (replacing "song.mid") in a child process that first applies `restrict`,
    and returns its message. */
template <typename Restrict>
juce::String messageOfWriteInChild (Restrict&& restrict, const juce::File& folder, const juce::MemoryBlock& bytes)
{
    // The message must return through a pipe because the child's memory is separate after fork.
    int pipeEnds[2];
    if (::pipe (pipeEnds) != 0)
        return "(no pipe)";

    const auto child = ::fork();
    if (child == 0)
    {
        ::close (pipeEnds[0]);
        // Applied only in the child after fork, so the test process keeps its umask, file size
        // limit and user.
        restrict();
        const auto result = MidiFileExport::write (folder.getFullPathName(), "song", bytes, false, MidiFileExport::Existing::replace);
        const auto text = (result.ok ? juce::String ("ok") : result.message).toStdString();
        // A short or failed write here just yields a shorter message in the parent.
        [[maybe_unused]] const auto written = ::write (pipeEnds[1], text.data(), text.size());
        ::_exit (0);
    }

    ::close (pipeEnds[1]);
    std::string text;
    char buffer[512];
    // The parent closed its own write end first; otherwise read would never see end of file after
    // the child exits. A child that exits without writing yields an empty message.
    for (ssize_t n; (n = ::read (pipeEnds[0], buffer, sizeof (buffer))) > 0;)
        text.append (buffer, (size_t) n);
    ::close (pipeEnds[0]);
    // `waitpid` reaps the child so it does not linger after the message is read.
    int status = 0;
    ::waitpid (child, &status, 0);
    return juce::String (text);
}
} // namespace

TEST (MidiFileExport, FileNamesAreCheckedAndGetTheirEnding)
{
    // Surrounding spaces are trimmed and a .mid ending in any case is kept, while any other ending
    // such as .1 gets .mid added. 200 bytes is the longest name allowed before the ending, and a
    // leading '~' stays part of the name.
    const std::vector<std::pair<juce::String, juce::String>> good {
        { "progression", "progression.mid" },
        { "  verse two  ", "verse two.mid" },
        { "Song.MID", "Song.MID" },
        { "take.1", "take.1.mid" },
        { "~home", "~home.mid" },
        { juce::String::fromUTF8 ("Ch\xc3\xb6re"), juce::String::fromUTF8 ("Ch\xc3\xb6re.mid") },
        { juce::String::repeatedString ("a", 200), juce::String::repeatedString ("a", 200) + ".mid" },
    };
    for (const auto& [name, expected] : good)
    {
        juce::String problem;
        EXPECT_EQ (MidiFileExport::fileNameFor (name, problem), expected) << name;
        EXPECT_TRUE (problem.isEmpty()) << name;
    }

    // Length counts UTF-8 bytes: 101 copies of the two-byte é make 202 bytes and fail, though only
    // 101 characters. Control characters include DEL 0x7f and the C1 character 0x85 as well as
    // ASCII ones.
    const std::vector<std::pair<juce::String, const char*>> bad {
        { "", "empty" },
        { "   ", "empty" },
        { ".", "names a folder" },
        { "..", "names a folder" },
        { "a/b", "'/'" },
        { "../escape", "'/'" },
        { "line\nbreak", "control character" },
        { juce::String ("bell") + juce::String::charToString (7), "control character" },
        { juce::String ("del") + juce::String::charToString (0x7f), "control character" },
        { juce::String ("c1") + juce::String::charToString (0x85), "control character" },
        { juce::String::repeatedString ("a", 201), "longer than 200 bytes" },
        { juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 101), "longer than 200 bytes" },
        { ".mid", "only the ending" },
    };
    for (const auto& [name, says] : bad)
    {
        juce::String problem;
        EXPECT_TRUE (MidiFileExport::fileNameFor (name, problem).isEmpty()) << name;
        EXPECT_TRUE (problem.contains (says)) << name << ": " << problem;
    }
}

TEST (MidiFileExport, AFileAlreadyThereIsReplacedOnlyWhenAskedAndKeepsItsMode)
{
    juce::TemporaryFile dir;
    const auto folder = dir.getFile();
    ASSERT_TRUE (folder.createDirectory());

    // With the existing-file choice left at its default, a first write succeeds and offers no free
    // name.
    const auto first = MidiFileExport::write (folder.getFullPathName(), "song", bytesOf ("first"), false);
    ASSERT_TRUE (first.ok) << first.message;
    EXPECT_EQ (first.path, folder.getChildFile ("song.mid").getFullPathName());
    EXPECT_EQ (contentsOf (folder.getChildFile ("song.mid")), "first");
    EXPECT_TRUE (first.freeName.isEmpty());

    // A trailing slash on the folder and a name already ending in .mid resolve to the same path,
    // so this write is refused. The old contents stay, nothing else is created and `freeName`
    // offers song-2.mid.
    const auto taken = MidiFileExport::write (folder.getFullPathName() + "/", "song.mid", bytesOf ("second, longer"), false);
    EXPECT_FALSE (taken.ok);
    EXPECT_TRUE (taken.taken);
    EXPECT_EQ (taken.path, first.path);
    EXPECT_EQ (taken.freeName, "song-2.mid");
    EXPECT_EQ (taken.message, "\"song.mid\" is already in \"" + folder.getFullPathName() + "\". Replace it, or save as \"song-2.mid\".");
    EXPECT_EQ (contentsOf (folder.getChildFile ("song.mid")), "first");
    EXPECT_EQ (namesIn (folder), juce::StringArray { "song.mid" });

    // The mode is set to 0604 before replacing, to show that replace keeps the existing file's
    // mode rather than deriving one from the umask.
    ASSERT_EQ (::chmod (first.path.toRawUTF8(), 0604), 0);
    const auto replaced = MidiFileExport::write (folder.getFullPathName(), "song", bytesOf ("third"), false, MidiFileExport::Existing::replace);
    ASSERT_TRUE (replaced.ok) << replaced.message;
    EXPECT_EQ (contentsOf (folder.getChildFile ("song.mid")), "third");
    EXPECT_EQ (namesIn (folder), juce::StringArray { "song.mid" });
    struct stat info
    {
    };
    ASSERT_EQ (::stat (replaced.path.toRawUTF8(), &info), 0);
    // Only the permission bits are compared; 07777 masks out the file type bits.
    EXPECT_EQ (info.st_mode & 07777, 0604u);

    // A link to nowhere is something there too.
    ASSERT_EQ (::symlink ("/nonexistent/target", folder.getChildFile ("dangling.mid").getFullPathName().toRawUTF8()), 0);
    // A dangling symbolic link counts as taken though its target does not exist, so a free name is
    // offered.
    EXPECT_EQ (MidiFileExport::write (folder.getFullPathName(), "dangling", bytesOf ("x"), false).freeName, "dangling-2.mid");

    // A name starting with '~' is a name in the folder, not a path from the home folder.
    const auto tilde = MidiFileExport::write (folder.getFullPathName(), "~tilde", bytesOf ("t"), false);
    ASSERT_TRUE (tilde.ok) << tilde.message;
    // The file name is joined to the folder as given, with no '~' expansion.
    EXPECT_EQ (tilde.path, folder.getFullPathName() + "/~tilde.mid");
    EXPECT_TRUE (juce::File (tilde.path).existsAsFile());
    EXPECT_FALSE (juce::File ("~/tilde.mid").exists());
}

TEST (MidiFileExport, ANewFileHasTheModeTheUmaskGives)
{
    juce::TemporaryFile dir;
    ASSERT_TRUE (dir.getFile().createDirectory());

    // Each new file gets 0666 with the umask bits removed: 022 gives 0644, 077 gives 0600, 002
    // gives 0664 and 0 gives 0666.
    for (const auto& [mask, mode] : { std::pair { 022u, 0644u }, { 077u, 0600u }, { 002u, 0664u }, { 0u, 0666u } })
    {
        const auto folder = dir.getFile().getChildFile ("umask-" + juce::String ((int) mask));
        ASSERT_TRUE (folder.createDirectory());
        const auto message = messageOfWriteInChild ([mask = mask]
                                                    { ::umask (mask); },
                                                    folder, bytesOf ("x"));
        ASSERT_EQ (message, "ok");
        struct stat info
        {
        };
        ASSERT_EQ (::stat (folder.getChildFile ("song.mid").getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 07777, mode) << "umask " << std::oct << mask;
    }
}

TEST (MidiFileExport, TheNextFreeNameCountsOnFromTheNameAsked)
{
    struct Case
    {
        std::vector<const char*> there;
        const char* name;
        juce::String expected;
    };
    // A name already at the byte limit leaves no room for a counter, so the expected free name is
    // empty.
    const auto longName = juce::String::repeatedString ("x", MidiFileExport::maxNameBytes) + ".mid";
    // song-7 counts on to song-8, but v-0 and -3 get a new -2: a zero, or a number with nothing
    // before its dash, is not read as a counter. Other dashes stay in the stem, and an upper-case
    // ending is kept.
    const std::vector<Case> cases {
        { { "song.mid" }, "song.mid", "song-2.mid" },
        { { "song.mid", "song-2.mid", "song-3.mid" }, "song.mid", "song-4.mid" },
        { { "song-7.mid" }, "song-7.mid", "song-8.mid" },
        { { "a-b.mid" }, "a-b.mid", "a-b-2.mid" },
        { { "v-0.mid" }, "v-0.mid", "v-0-2.mid" },
        { { "-3.mid" }, "-3.mid", "-3-2.mid" },
        { { "Take.MID" }, "Take.MID", "Take-2.MID" },
        { { longName.toRawUTF8() }, longName.toRawUTF8(), "" },
    };

    for (const auto& c : cases)
    {
        juce::TemporaryFile dir;
        const auto folder = dir.getFile();
        ASSERT_TRUE (folder.createDirectory());
        for (const auto* name : c.there)
            ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("x")) << name;
        EXPECT_EQ (MidiFileExport::nextFreeName (folder, c.name), c.expected) << c.name;
    }
}

TEST (MidiFileExport, FoldersThatCannotTakeTheFileAreExplained)
{
    juce::TemporaryFile dir;
    const auto root = dir.getFile();
    ASSERT_TRUE (root.createDirectory());
    const auto aFile = root.getChildFile ("plain.txt");
    ASSERT_TRUE (aFile.replaceWithText ("x"));
    // A plain file and a folder named taken.mid give the not-a-folder and folder-in-the-way cases.
    ASSERT_TRUE (root.getChildFile ("taken.mid").createDirectory());

    struct Case
    {
        juce::String folder;
        const char* name;
        const char* says;
    };
    // Only absolute folders are taken: an empty, relative or '~user' folder is refused, as is a
    // path over 4096 bytes. A folder already named like the target file is explained rather than
    // replaced.
    const std::vector<Case> cases {
        { "", "song", "No folder was given" },
        { "Music/Overdeck", "song", "not a full path" },
        { "~user/Music", "song", "not a full path" },
        { root.getChildFile ("missing").getFullPathName(), "song", "does not exist. Create it" },
        { aFile.getFullPathName(), "song", "is a file, not a folder" },
        { "/" + juce::String::repeatedString ("d", 4096), "song", "longer than 4096 bytes" },
        { root.getFullPathName(), "taken", "A folder named \"taken.mid\"" },
        { root.getFullPathName(), "a/b", "holds a '/'" },
    };
    for (const auto& c : cases)
    {
        const auto result = MidiFileExport::write (c.folder, c.name, bytesOf ("x"), false);
        EXPECT_FALSE (result.ok) << c.folder;
        EXPECT_TRUE (result.message.contains (c.says)) << c.folder << ": " << result.message;
    }
    EXPECT_FALSE (root.getChildFile ("missing").exists()) << "only the default folder is created";
    // The listing shows that no failed case left a file or folder behind.
    EXPECT_EQ (namesIn (root), (juce::StringArray { "plain.txt", "taken.mid" }));
}

TEST (MidiFileExport, AMissingDefaultFolderIsCreatedAndTildeMeansHome)
{
    juce::TemporaryFile dir;
    const auto home = dir.getFile();
    ASSERT_TRUE (home.createDirectory());
    // HOME points at the temporary folder for this test only, so '~/' expands into it.
    const ScopedEnvironment homeVariable ("HOME", home.getFullPathName());

    // Passing true as the fourth argument lets the missing folders on the way be created, unlike
    // the false used in the other tests.
    const auto result = MidiFileExport::write ("~/Music/Overdeck", "song", bytesOf ("x"), true);
    ASSERT_TRUE (result.ok) << result.message;
    EXPECT_EQ (result.path, home.getFullPathName() + "/Music/Overdeck/song.mid");
    EXPECT_EQ (contentsOf (juce::File (result.path)), "x");
}

TEST (MidiFileExport, AFullDiskOrAFolderWithoutWritePermissionLeavesTheOlderFileAndNoPart)
{
    juce::TemporaryFile dir;
    const auto folder = dir.getFile();
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (folder.getChildFile ("song.mid").replaceWithText ("older"));
    // 64 KiB of zeros, far past the 1000-byte file size limit set in the child.
    juce::MemoryBlock large (64 * 1024, true);

    const auto full = messageOfWriteInChild ([]
                                             {
        // The file size limit stands in for the disk: a write past it fails with EFBIG.
        std::signal (SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, passing this limit makes the write fail instead of killing the
        // child.
        const rlimit limit { 1000, 1000 };
        ::setrlimit (RLIMIT_FSIZE, &limit); },
                                             folder, large);
    EXPECT_TRUE (full.startsWith ("The disk is full")) << full;
    EXPECT_TRUE (full.contains ("Free some space")) << full;
    // The older contents survive, and no partial or temporary file is left beside them.
    EXPECT_EQ (contentsOf (folder.getChildFile ("song.mid")), "older");
    EXPECT_EQ (namesIn (folder), juce::StringArray { "song.mid" });

    // As root a folder's permissions do not stop a write: the child becomes "nobody".
    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0555), 0);
    const auto denied = messageOfWriteInChild ([]
                                               {
        // The group is changed before the user, since a process that is no longer root cannot
        // change its group. If either change fails, the child exits with no message and the checks
        // below fail.
        if (::geteuid() == 0 && (::setgid (65534) != 0 || ::setuid (65534) != 0))
            ::_exit (1); },
                                               folder, bytesOf ("new"));
    ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
    // The folder's mode was put back to 0755 before these checks, so a failing check still leaves
    // the temporary folder removable.
    EXPECT_TRUE (denied.startsWith ("Overdeck may not write into")) << denied;
    EXPECT_TRUE (denied.contains ("permissions")) << denied;
    EXPECT_EQ (contentsOf (folder.getChildFile ("song.mid")), "older");
    EXPECT_EQ (namesIn (folder), juce::StringArray { "song.mid" });
}

TEST (MidiFileExport, TheDefaultFolderIsOverdeckInTheUsersMusicFolder)
{
    juce::TemporaryFile dir;
    const auto home = dir.getFile();
    ASSERT_TRUE (home.createDirectory());
    const auto configHome = home.getChildFile ("elsewhere");
    ASSERT_TRUE (configHome.createDirectory());

    struct Case
    {
        const char* what;
        std::map<juce::String, juce::String> environment;
        const char* userDirsInConfig; // written to home/.config/user-dirs.dirs, or nothing
        const char* userDirsInConfigHome; // written to configHome/user-dirs.dirs, or nothing
        juce::String expected;
    };
    const auto homePath = home.getFullPathName();
    // XDG_MUSIC_DIR from the environment counts only when absolute. Otherwise user-dirs.dirs is
    // read from an absolute XDG_CONFIG_HOME, or else from the home's .config. An entry must be
    // quoted and start with $HOME or '/', escaped quotes are unescaped, and "$HOME/" alone means
    // no music folder. Anything rejected falls back to Music in the home.
    const std::vector<Case> cases {
        { "nothing set", {}, nullptr, nullptr, homePath + "/Music/Overdeck" },
        { "XDG_MUSIC_DIR", { { "XDG_MUSIC_DIR", "/srv/tunes" } }, "XDG_MUSIC_DIR=\"$HOME/Musik\"\n", nullptr, "/srv/tunes/Overdeck" },
        { "a relative XDG_MUSIC_DIR is passed over", { { "XDG_MUSIC_DIR", "tunes" } }, nullptr, nullptr, homePath + "/Music/Overdeck" },
        { "user-dirs.dirs under the home's .config", {}, "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n", nullptr, homePath + "/Musik/Overdeck" },
        { "an absolute entry", {}, "XDG_MUSIC_DIR=\"/data/music\"\n", nullptr, "/data/music/Overdeck" },
        { "an escaped quote in the entry", {}, "XDG_MUSIC_DIR=\"$HOME/My \\\"Music\\\"\"\n", nullptr, homePath + "/My \"Music\"/Overdeck" },
        { "XDG_CONFIG_HOME's file wins", { { "XDG_CONFIG_HOME", configHome.getFullPathName() } }, "XDG_MUSIC_DIR=\"$HOME/A\"\n", "XDG_MUSIC_DIR=\"$HOME/B\"\n", homePath + "/B/Overdeck" },
        { "a relative XDG_CONFIG_HOME is passed over", { { "XDG_CONFIG_HOME", "elsewhere" } }, "XDG_MUSIC_DIR=\"$HOME/A\"\n", "XDG_MUSIC_DIR=\"$HOME/B\"\n", homePath + "/A/Overdeck" },
        { "the music folder set to the home itself means none", {}, "XDG_MUSIC_DIR=\"$HOME/\"\n", nullptr, homePath + "/Music/Overdeck" },
        { "an entry without quotes", {}, "XDG_MUSIC_DIR=$HOME/Musik\n", nullptr, homePath + "/Music/Overdeck" },
        { "a relative entry", {}, "XDG_MUSIC_DIR=\"Musik\"\n", nullptr, homePath + "/Music/Overdeck" },
    };

    for (const auto& c : cases)
    {
        const auto userDirs = home.getChildFile (".config/user-dirs.dirs");
        const auto otherUserDirs = configHome.getChildFile ("user-dirs.dirs");
        // Both files are removed before each case, so one case's settings cannot reach the next.
        userDirs.deleteFile();
        otherUserDirs.deleteFile();
        if (c.userDirsInConfig != nullptr)
        {
            ASSERT_TRUE (userDirs.getParentDirectory().createDirectory() && userDirs.replaceWithText (c.userDirsInConfig, false, false, "\n"));
        }
        if (c.userDirsInConfigHome != nullptr)
        {
            ASSERT_TRUE (otherUserDirs.replaceWithText (c.userDirsInConfigHome, false, false, "\n"));
        }

        // Looks variables up only in the case's map, where an unset one reads as an empty string,
        // so the real environment never affects the result.
        const auto environment = [&c] (const char* name)
        {
            const auto found = c.environment.find (name);
            return found != c.environment.end() ? found->second : juce::String();
        };
        EXPECT_EQ (MidiFileExport::defaultFolder (environment, home).getFullPathName(), c.expected) << c.what;
    }
}
