/*
 * Tests for opening a folder in the file manager, for the editor's MIDI-export and open-folder
 * bridges, and for the scripts the editor pushes to its page. Each test builds a fake xdg-open in
 * a temporary folder and points a search path at it. The fake records the arguments it got, so the
 * tests can check that the opener passed the folder as one argument and reported the exit code.
 * The ExportBridges fixture rebuilds the editor with PATH set to that folder. It then sends JSON
 * bodies through the bridges and checks which requests write a file or start the fake.
 */
#include "EditorFixture.h"
#include "editor/FolderOpener.h"
#include "editor/PageScripts.h"
#include "support/ScopedEnvironment.h"

#include <cstdlib>
#include <optional>
#include <sys/stat.h>

namespace
{
// One G7 step of four beats, stored in the fixture so that an export has something to write; its
// events are counted after the "groove" export.
constexpr const char* tablature = R"([{"scaleId": "c_diatonic", "chordName": "G7", "beats": 4}])";

/** A folder holding a stand-in xdg-open that writes its arguments, one a line, to "args"
    beside itself and ends with `exitCode`. */
juce::File makeFakeOpener (const juce::File& bin, int exitCode)
{
    bin.createDirectory();
    const auto program = bin.getChildFile ("xdg-open");
    // The script writes to args.part and then renames it to args, so a reader never sees a
    // half-written args file; each quoted "$@" item goes on its own line.
    program.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.part\"\n"
                             "mv \"$(dirname \"$0\")/args.part\" \"$(dirname \"$0\")/args\"\nexit "
                                 + juce::String (exitCode) + "\n",
                             false, false, "\n");
    ::chmod (program.getFullPathName().toRawUTF8(), 0755);
    // Returns the script itself; the fixture takes its parent directory to use as a PATH entry.
    return program;
}

/** Polls until every started program has ended; the failure one of them reported. A
    program that never ends fails the test after a minute instead of hanging it. */
std::optional<FolderOpener::Outcome> waitForPrograms (FolderOpener& opener)
{
    std::optional<FolderOpener::Outcome> failure;
    // 6000 rounds of 10 ms bound the wait at one minute. If more than one poll reports a failure,
    // the last one is kept.
    for (int i = 0; i < 6000 && opener.getNumRunning() > 0; ++i)
    {
        if (auto polled = opener.poll())
            failure = polled;
        juce::Thread::sleep (10);
    }
    // After a timeout this only records a failure and still returns, so the caller's checks run
    // too.
    EXPECT_EQ (opener.getNumRunning(), 0);
    return failure;
}

juce::StringArray argumentsSeenBy (const juce::File& bin)
{
    juce::StringArray lines;
    bin.getChildFile ("args").readLines (lines);
    // Drops empty lines, so an empty argument is not counted.
    lines.removeEmptyStrings();
    return lines;
}
} // namespace

TEST (FolderOpener, PassesTheFolderAsOneArgumentWithoutAShell)
{
    juce::TemporaryFile dir;
    const auto root = dir.getFile();
    const auto bin = root.getChildFile ("bin");
    makeFakeOpener (bin, 0);
    const auto pwned = root.getChildFile ("pwned");
    // A name a shell would run: if any shell read it, touch would create pwned, which is checked
    // at the end.
    const auto folder = root.getChildFile ("my \"songs\" 'n' $(touch " + pwned.getFullPathName() + "); ls");
    ASSERT_TRUE (folder.createDirectory());

    // The fake is still found while it sits between a relative entry and a directory that does not
    // exist.
    FolderOpener opener ("relative/bin:" + bin.getFullPathName() + ":/nonexistent");
    const auto outcome = opener.open (folder.getFullPathName());
    ASSERT_TRUE (outcome.ok) << outcome.message;
    EXPECT_EQ (outcome.folder, folder.getFullPathName());
    // No outcome from polling means the program ended without a failure being reported.
    EXPECT_FALSE (waitForPrograms (opener).has_value());
    EXPECT_EQ (argumentsSeenBy (bin), juce::StringArray { folder.getFullPathName() });
    EXPECT_FALSE (pwned.exists());
}

TEST (FolderOpener, SaysWhenNoFileManagerCouldOpenTheFolder)
{
    juce::TemporaryFile dir;
    const auto root = dir.getFile();
    const auto folder = root.getChildFile ("songs");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (root.getChildFile ("a-file").replaceWithText ("x"));

    // xdg-open ends with 3 when it finds no tool to open the folder with.
    const auto failingBin = root.getChildFile ("failing");
    makeFakeOpener (failingBin, 3);
    FolderOpener failing (failingBin.getFullPathName());
    // open succeeds once the program starts; the exit code only arrives later through poll.
    ASSERT_TRUE (failing.open (folder.getFullPathName()).ok);
    const auto failure = waitForPrograms (failing);
    ASSERT_TRUE (failure.has_value());
    EXPECT_FALSE (failure->ok);
    EXPECT_EQ (failure->folder, folder.getFullPathName());
    EXPECT_TRUE (failure->message.contains ("code 3")) << failure->message;

    // empty-bin is never created, so no xdg-open can be found and open fails at once.
    FolderOpener withoutProgram (root.getChildFile ("empty-bin").getFullPathName());
    const auto missingProgram = withoutProgram.open (folder.getFullPathName());
    EXPECT_FALSE (missingProgram.ok);
    EXPECT_TRUE (missingProgram.message.contains ("xdg-utils")) << missingProgram.message;

    const auto workingBin = root.getChildFile ("working");
    makeFakeOpener (workingBin, 0);
    FolderOpener opener (workingBin.getFullPathName());
    // A missing path, a regular file, a relative name and an empty string are each refused, and no
    // program is started for any of them.
    for (const auto& notAFolder : { root.getChildFile ("gone").getFullPathName(), root.getChildFile ("a-file").getFullPathName(), juce::String ("songs"), juce::String() })
    {
        const auto outcome = opener.open (notAFolder);
        EXPECT_FALSE (outcome.ok) << notAFolder;
        EXPECT_TRUE (outcome.message.contains ("is not there any more")) << outcome.message;
    }
    EXPECT_EQ (opener.getNumRunning(), 0);
    EXPECT_FALSE (workingBin.getChildFile ("args").exists());
}

class ExportBridges : public EditorFixture
{
protected:
    // Order matters here: the folder and tablature are ready first, then the editor is remade
    // while PATH holds only the fake's directory.
    ExportBridges()
    {
        folder.createDirectory();
        processor->storeTablature (tablature);
        // The editor's opener looks for xdg-open where the environment says when it is made.
        editor.reset();
        const ScopedEnvironment path ("PATH", bin.getFullPathName());
        editor = std::make_unique<VeltraneEditor> (*processor);
    }

    juce::String request (const juce::String& folderText, const juce::String& name)
    {
        juce::DynamicObject::Ptr object (new juce::DynamicObject());
        object->setProperty ("folder", folderText);
        object->setProperty ("fileName", name);
        // The body is written on one line ending in "}", which withReplace relies on when it
        // appends a field.
        return juce::JSON::toString (juce::var (object.get()), true);
    }

    juce::TemporaryFile dir;
    juce::File folder = dir.getFile().getChildFile ("out");
    // Members are set up in declaration order, so dir exists before folder and bin are derived
    // from it.
    juce::File bin = makeFakeOpener (dir.getFile().getChildFile ("bin"), 0).getParentDirectory();
};

TEST_F (ExportBridges, AnExportRequestWritesTheFileAndHostileOnesWriteNothing)
{
    const auto path = folder.getFullPathName();
    // Refused bodies: text that is not JSON, values that are not objects, fields of the wrong
    // type, a missing fileName, a 9000-character name or folder, names that leave the folder, and
    // a relative folder.
    const std::vector<juce::String> refused {
        "not json",
        "[]",
        "null",
        R"("a text")",
        "{\"folder\": 5, \"fileName\": \"x\"}",
        "{\"folder\": \"" + path + "\"}",
        "{\"folder\": \"" + path + "\", \"fileName\": [\"x\"]}",
        "{\"folder\": \"" + path + "\", \"fileName\": null}",
        request (path, juce::String::repeatedString ("x", 9000)),
        request (path + "/" + juce::String::repeatedString ("d", 9000), "x"),
        request (path, "../x"),
        request (path, "."),
        request ("relative", "x"),
    };
    for (const auto& body : refused)
        send (exportMidiCallbackBridge, body);
    // These calls go straight to the bridge: bytes that are not valid UTF-8, a null body, and a
    // null editor must all write nothing.
    exportMidiCallbackBridge ("{\"folder\": \"\xff\xfe\", \"fileName\": \"x\"}", editor.get());
    exportMidiCallbackBridge (nullptr, editor.get());
    exportMidiCallbackBridge (request (path, "x").toRawUTF8(), nullptr);

    juce::Array<juce::File> written;
    folder.findChildFiles (written, juce::File::findFilesAndDirectories, true, "*");
    EXPECT_TRUE (written.isEmpty()) << written[0].getFullPathName();
    // Checks that "../x" did not write into the folder's parent.
    EXPECT_FALSE (dir.getFile().getChildFile ("x.mid").exists());

    send (exportMidiCallbackBridge, request (path, "groove"));
    juce::MidiFile file;
    juce::FileInputStream in (folder.getChildFile ("groove.mid"));
    ASSERT_TRUE (in.openedOk());
    ASSERT_TRUE (file.readFrom (in));
    EXPECT_EQ (file.getTrack (0)->getNumEvents(), 1 + 1 + 8 + 1); // tempo, marker, G7's four notes on and off, end
}

TEST_F (ExportBridges, AFileAlreadyThereIsReplacedOnlyWhenTheRequestSaysSoAndKeepsItsMode)
{
    const auto path = folder.getFullPathName();
    const auto target = folder.getChildFile ("groove.mid");
    send (exportMidiCallbackBridge, request (path, "groove"));
    ASSERT_TRUE (target.existsAsFile());
    // The file's mode is set to 0640 so that a later replacement can be checked for keeping it.
    ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0640), 0);
    const auto bytesOf = [&target]
    {
        juce::MemoryBlock bytes;
        target.loadFileAsData (bytes);
        return bytes;
    };
    const auto older = bytesOf();

    // Different chords make the replaced file's bytes differ from the older ones.
    processor->storeTablature (R"([{"scaleId": "c_diatonic", "chordName": "C", "beats": 2}, {"scaleId": "c_diatonic", "chordName": "F", "beats": 2}])");
    const auto withReplace = [&] (const juce::String& value)
    {
        // For example, the result is {"folder": "...", "fileName": "groove", "replace": true}.
        auto body = request (path, "groove").trimCharactersAtEnd ("}");
        return body + ", \"replace\": " + value + "}";
    };
    // Only JSON true replaces the file. With the field missing, false, a string, a number or null,
    // the bytes stay the same and no file under a second name appears.
    for (const auto& body : { request (path, "groove"), withReplace ("false"), withReplace ("\"yes\""), withReplace ("1"), withReplace ("null") })
    {
        send (exportMidiCallbackBridge, body);
        EXPECT_EQ (bytesOf(), older) << body;
        juce::Array<juce::File> files;
        folder.findChildFiles (files, juce::File::findFilesAndDirectories, false, "*");
        EXPECT_EQ (files.size(), 1) << body;
    }

    send (exportMidiCallbackBridge, withReplace ("true"));
    EXPECT_NE (bytesOf(), older);
    struct stat info
    {
    };
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0640u);
    // A successful export also records its name among the texts the page is restored from.
    EXPECT_EQ (processor->getPageRestoreTexts().exportName, "groove");
}

TEST_F (ExportBridges, OpenFolderStartsTheFileManagerOnlyOnAFolderThatIsThere)
{
    // Refused: text that is not JSON, an array, a non-string folder, no folder, a subfolder that
    // is not there, a relative path and a 5000-character path.
    const std::vector<juce::String> refused {
        "not json",
        "[\"" + folder.getFullPathName() + "\"]",
        "{\"folder\": 7}",
        "{}",
        "{\"folder\": \"" + folder.getFullPathName() + "/missing\"}",
        "{\"folder\": \"relative\"}",
        "{\"folder\": \"/" + juce::String::repeatedString ("d", 5000) + "\"}",
    };
    for (const auto& body : refused)
        send (openExportFolderCallbackBridge, body);
    // None of these started the fake or made it write args.
    EXPECT_EQ (editor->folderOpener.getNumRunning(), 0);
    EXPECT_FALSE (bin.getChildFile ("args").exists());

    send (openExportFolderCallbackBridge, "{\"folder\": \"" + folder.getFullPathName() + "\"}");
    EXPECT_FALSE (waitForPrograms (editor->folderOpener).has_value());
    EXPECT_EQ (argumentsSeenBy (bin), juce::StringArray { folder.getFullPathName() });
}

TEST (PageScripts, ExportAndTimelinePushesCarryTheirTextsAsLiterals)
{
    EXPECT_EQ (PageScripts::setTimelineStep (3, "a_harmonic_minor", "E7"),
               "window.dispatchEvent(new CustomEvent('setTimelineStep', { detail: { step: 3, scale: \"a_harmonic_minor\", chordName: \"E7\" } }));");
    // A negative step and empty texts still give quoted empty strings.
    EXPECT_EQ (PageScripts::setTimelineStep (-1, {}, {}),
               "window.dispatchEvent(new CustomEvent('setTimelineStep', { detail: { step: -1, scale: \"\", chordName: \"\" } }));");
    EXPECT_EQ (PageScripts::midiExported (true, "/home/u/Music/Overdeck/a.mid", "/home/u/Music/Overdeck", {}),
               "window.dispatchEvent(new CustomEvent('midiExported', { detail: { ok: true, path: \"/home/u/Music/Overdeck/a.mid\", "
               "folder: \"/home/u/Music/Overdeck\", message: \"\", taken: false, freeName: \"\" } }));");
    EXPECT_EQ (PageScripts::setExportFolder ("/home/u/Music/Overdeck", "verse"),
               "window.dispatchEvent(new CustomEvent('setExportFolder', { detail: { folder: \"/home/u/Music/Overdeck\", fileName: \"verse\" } }));");
    // The quotes inside the message are escaped within the script's string literal.
    EXPECT_EQ (PageScripts::exportFolderOpened (false, "/x", "No \"file manager\""),
               "window.dispatchEvent(new CustomEvent('exportFolderOpened', { detail: { ok: false, folder: \"/x\", "
               "message: \"No \\\"file manager\\\"\" } }));");

    // A folder name can hold anything a script could be broken out with.
    const auto hostile = juce::String::fromUTF8 ("/tmp/'\"\\\n</script><b>\xe2\x80\xa8");
    for (const auto& script : { PageScripts::setExportFolder (hostile, hostile), PageScripts::midiExported (false, hostile, hostile, hostile, true, hostile),
                                PageScripts::setTimelineStep (0, hostile, hostile) })
    {
        // Each script must keep the newline escaped, never spell out a closing script tag, never
        // let a quote close its literal early, and still end in its intended closing brackets.
        EXPECT_FALSE (script.contains ("\n")) << script;
        EXPECT_FALSE (script.contains ("</script")) << script;
        EXPECT_FALSE (script.contains ("'\"")) << script;
        EXPECT_TRUE (script.endsWith (" } }));")) << script;
    }
}
