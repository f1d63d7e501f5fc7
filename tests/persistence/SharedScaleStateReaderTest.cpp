// The reader tool, run as a second process, sees what this process publishes.

#include "persistence/SharedScaleState.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <chrono>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef OVERDECK_SHARED_STATE_READER
#error "OVERDECK_SHARED_STATE_READER must name the overdeck-shared-state executable"
#endif

namespace
{
// The result of one reader run. exitCode stays -1 if the process could not be started, and json is
// void when the output does not parse.
struct ReaderRun
{
    int exitCode = -1;
    juce::String output;
    juce::var json;
};

ReaderRun runReaderOnce (juce::StringArray arguments)
{
    // The executable path becomes argv[0], so callers pass only the options.
    arguments.insert (0, OVERDECK_SHARED_STATE_READER);
    juce::ChildProcess process;
    ReaderRun run;
    if (! process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;

    // Standard error is captured too, so the failure tests can find the reader's messages in
    // output.
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (5000);
    run.exitCode = (int) process.getExitCode();
    // The whole output is parsed as one JSON value. A failing run prints plain text, which leaves
    // json void.
    run.json = juce::JSON::parse (run.output);
    return run;
}

/** The reader in --watch mode, started here and stopped by its own process id. */
class WatchingReader
{
public:
    // The reader is forked and exec'd directly, not through ChildProcess, because this test must
    // read its output line by line while it keeps running. If pipe fails, pid and readEnd stay -1,
    // so nextLine returns empty at once and the destructor does nothing.
    explicit WatchingReader (const std::string& objectName)
    {
        int fds[2];
        if (pipe (fds) != 0)
            return;

        pid = fork();
        if (pid == 0)
        {
            // The child's standard output becomes the pipe's write end. Both original descriptors
            // are then closed so that only stdout refers to the pipe.
            dup2 (fds[1], STDOUT_FILENO);
            close (fds[0]);
            close (fds[1]);
            execl (OVERDECK_SHARED_STATE_READER, OVERDECK_SHARED_STATE_READER, "--watch", "--name",
                   objectName.c_str(), (char*) nullptr);
            // _exit runs no atexit handlers and flushes no inherited stdio buffers, so a failed
            // exec does not repeat the test process's shutdown. The code 127 marks the exec
            // failure.
            _exit (127);
        }

        // The parent must drop its write end. Otherwise read never sees end of file after the
        // reader exits, and nextLine would wait out its timeout.
        close (fds[1]);
        readEnd = fds[0];
    }

    ~WatchingReader()
    {
        if (pid > 0)
        {
            // The reader is stopped by signal, and waitpid then reaps it so that no zombie
            // outlives the test.
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
        }
        if (readEnd >= 0)
            close (readEnd);
    }

    /** The next line the reader prints, or an empty text after the timeout. */
    std::string nextLine (std::chrono::milliseconds timeout = std::chrono::milliseconds (5000))
    {
        // The deadline is fixed once, so repeated short reads together never wait longer than the
        // timeout.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;)
        {
            // A complete line already buffered is returned before anything is read. A trailing
            // partial line stays in pending for the next call.
            if (const auto newline = pending.find ('\n'); newline != std::string::npos)
            {
                auto line = pending.substr (0, newline);
                pending.erase (0, newline + 1);
                return line;
            }

            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
            pollfd waitFor { readEnd, POLLIN, 0 };
            // The remaining time goes to poll each round. Timeout, a poll error or a closed
            // descriptor all return an empty string, which callers treat as no line.
            if (readEnd < 0 || left.count() <= 0 || poll (&waitFor, 1, (int) left.count()) <= 0)
                return {};

            char chunk[512];
            const auto got = read (readEnd, chunk, sizeof (chunk));
            // Zero means the reader closed its output and negative means an error; both end the
            // wait with an empty string.
            if (got <= 0)
                return {};
            pending.append (chunk, (size_t) got);
        }
    }

private:
    pid_t pid = -1;
    int readEnd = -1;
    // Holds bytes read past the last returned newline.
    std::string pending;
};

class SharedScaleReaderTest : public ::testing::Test
{
protected:
    // Unlinking before the test removes an object left by an earlier crashed run. Unlinking after
    // keeps /dev/shm from filling with test objects.
    void SetUp() override { shm_unlink (name.c_str()); }
    void TearDown() override { shm_unlink (name.c_str()); }

    ReaderRun read() { return runReaderOnce ({ "--name", juce::String (name) }); }

    // The pid and the test name make the object name unique per process and per test, so parallel
    // runs and different tests never share a record.
    const std::string name = "/VeltraneSharedState-reader-" + std::to_string (getpid()) + "-"
                             + ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

// changeCounter is read as a 64-bit integer so large counter values survive the conversion from
// var.
juce::int64 counterOf (const juce::var& json) { return (juce::int64) json["changeCounter"]; }
} // namespace

TEST_F (SharedScaleReaderTest, SeesScaleChordAndTempoPublications)
{
    SharedScaleState state (name);
    ASSERT_TRUE (state.isAvailable());

    auto run = read();
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // A fresh record has counter 0 and tempoTimes100 12000. The raw output is also searched
    // because JSON parsing would lose the two-decimal "120.00" formatting the reader prints.
    EXPECT_EQ (counterOf (run.json), 0);
    EXPECT_EQ ((int) run.json["tempoTimes100"], 12000);
    EXPECT_TRUE (run.output.contains ("\"tempo\":120.00,")) << run.output;
    EXPECT_EQ (run.json["chordName"].toString(), "");

    state.publishScale (2, 6);
    const auto afterScale = read();
    // publishScale and publishTempo advance the counter by one, while publishChord advances it by
    // two, as the +2 below requires.
    EXPECT_EQ (counterOf (afterScale.json), counterOf (run.json) + 1);
    EXPECT_EQ ((int) afterScale.json["scaleRoot"], 2);
    EXPECT_EQ ((int) afterScale.json["scaleClass"], 6);

    const juce::String fortyBytes ("Cmaj7#11add9sus4omit5-with-a-long-tail!!");
    ASSERT_EQ (fortyBytes.getNumBytesAsUTF8(), 40u);
    state.publishChord (11, 0x8a1, fortyBytes);
    const auto afterChord = read();
    EXPECT_EQ (counterOf (afterChord.json), counterOf (afterScale.json) + 2);
    EXPECT_EQ ((int) afterChord.json["chordRoot"], 11);
    EXPECT_EQ ((int) afterChord.json["chordPitchClasses"], 0x8a1);
    // The 40-byte ASCII name comes back cut to its first 31 bytes. Since every character is one
    // byte, substring (0, 31) gives the same text.
    EXPECT_EQ (afterChord.json["chordName"].toString(), fortyBytes.substring (0, 31));

    state.publishTempo (128.5);
    const auto afterTempo = read();
    EXPECT_EQ (counterOf (afterTempo.json), counterOf (afterChord.json) + 1);
    EXPECT_EQ ((int) afterTempo.json["tempoTimes100"], 12850);
    EXPECT_TRUE (afterTempo.output.contains ("\"tempo\":128.50,")) << afterTempo.output;
    // Each publish rewrites only its own group, so fields from earlier groups are still reported.
    EXPECT_EQ ((int) afterTempo.json["scaleRoot"], 2); // earlier groups stay
}

TEST_F (SharedScaleReaderTest, EscapesTheNameAndReplacesBadBytes)
{
    SharedScaleState state (name);
    ASSERT_TRUE (state.isAvailable());

    struct Case
    {
        const char* label;
        juce::String published;
        juce::String expected;
    };
    // Each case must round-trip through the reader's JSON. The quote, backslash, tab and 0x01
    // therefore have to be escaped, and valid multi-byte text passes through unchanged.
    const Case cases[] = {
        { "quote, backslash, control", juce::String::fromUTF8 ("A\"b\\c\td\x01"), juce::String::fromUTF8 ("A\"b\\c\td\x01") },
        { "multi-byte", juce::String::fromUTF8 ("F\xe2\x99\xaf"
                                                "m"),
          juce::String::fromUTF8 ("F\xe2\x99\xaf"
                                  "m") },
        { "cut inside a character", juce::String::fromUTF8 ((std::string (30, 'a') + "\xc3\xa9").c_str()),
          juce::String (std::string (30, 'a')) + juce::String::charToString ((juce::juce_wchar) 0xfffd) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        state.publishChord (0, 0, c.published);
        const auto run = read();
        ASSERT_EQ (run.exitCode, 0);
        ASSERT_TRUE (run.json.isObject()) << run.output;
        EXPECT_EQ (run.json["chordName"].toString(), c.expected);
    }
}

TEST_F (SharedScaleReaderTest, StaysWithinAnUnterminatedNameFieldOfGarbage)
{
    SharedScaleState state (name);
    ASSERT_TRUE (state.isAvailable());

    // Another process may write anything: fill the whole field without a terminator.
    const auto fd = shm_open (name.c_str(), O_RDWR, 0);
    ASSERT_GE (fd, 0);
    // Closing the descriptor right after mmap is fine, because the mapping stays valid until
    // munmap.
    auto* mapping = static_cast<unsigned char*> (mmap (nullptr, 80, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    close (fd);
    ASSERT_NE (mapping, MAP_FAILED);
    // This writes 32 bytes of 0xff, starting at offset 22, over the region the expectation below
    // reads back as the name. The field then has no terminator, and each byte is invalid UTF-8.
    std::memset (mapping + 22, 0xff, 32);
    munmap (mapping, 80);

    const auto run = read();
    ASSERT_EQ (run.exitCode, 0);
    juce::String expected;
    // The result must be exactly 32 replacement characters: one per invalid byte, and none from
    // beyond the field.
    for (int i = 0; i < 32; ++i)
        expected += juce::String::charToString ((juce::juce_wchar) 0xfffd);
    EXPECT_EQ (run.json["chordName"].toString(), expected);
}

TEST_F (SharedScaleReaderTest, WatchPrintsALineOnEveryChange)
{
    SharedScaleState state (name);
    ASSERT_TRUE (state.isAvailable());

    WatchingReader watcher (name);
    // The reader prints the current record once at start, before any change, so the first line
    // carries counter 0.
    const auto first = juce::JSON::parse (juce::String (watcher.nextLine()));
    ASSERT_TRUE (first.isObject());
    EXPECT_EQ (counterOf (first), 0);

    state.publishScale (4, 1);
    const auto second = juce::JSON::parse (juce::String (watcher.nextLine()));
    EXPECT_EQ (counterOf (second), 1);
    EXPECT_EQ ((int) second["scaleRoot"], 4);

    state.publishTempo (90.0);
    const auto third = juce::JSON::parse (juce::String (watcher.nextLine()));
    EXPECT_EQ (counterOf (third), 2);
    EXPECT_EQ ((int) third["tempoTimes100"], 9000);

    // Nothing changes, nothing is printed.
    EXPECT_EQ (watcher.nextLine (std::chrono::milliseconds (100)), "");
}

TEST_F (SharedScaleReaderTest, MissingOrShortObjectAndBadUsageFail)
{
    const auto missing = read();
    // SetUp unlinked the name, so the object is surely absent and the reader exits 1.
    EXPECT_EQ (missing.exitCode, 1);
    EXPECT_TRUE (missing.output.contains ("cannot open")) << missing.output;

    const auto fd = shm_open (name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE (fd, 0);
    // A 40-byte object exists but is smaller than the 80-byte record, which is the reader's second
    // exit-1 case.
    ASSERT_EQ (ftruncate (fd, 40), 0);
    close (fd);

    const auto shortObject = read();
    EXPECT_EQ (shortObject.exitCode, 1);
    EXPECT_TRUE (shortObject.output.contains ("shorter than 80 bytes")) << shortObject.output;

    // Usage errors use exit code 2, which sets them apart from the exit-1 errors about the object
    // itself.
    EXPECT_EQ (runReaderOnce ({ "--frobnicate" }).exitCode, 2);
    EXPECT_EQ (runReaderOnce ({ "--name" }).exitCode, 2);
}

// As the suite runs it (tests/support/private-shm.sh), a test's record under the product's
// own name is the test's alone: nothing another program's instances published is there,
// and the reader, started by the test as the Ardour scenarios start it, reads it.
TEST (SharedRecordIsolation, TheProductsRecordIsThisTestsOwnAndTheReaderReadsIt)
{
    auto& shared = SharedScaleState::getInstance();
    ASSERT_TRUE (shared.isAvailable());
    // If the product's object already existed, this process did not create it, and other instances
    // could publish into it during the test.
    ASSERT_TRUE (shared.wasCreatedHere()) << SharedScaleLayout::objectName
                                          << " was there before this test: it does not run with a /dev/shm of its own";

    // Without --name the reader opens the product's default object, the same one getInstance
    // publishes to.
    const auto before = runReaderOnce ({});
    ASSERT_EQ (before.exitCode, 0) << before.output;
    shared.publishScale (7, 4);
    shared.publishChord (7, 0x0484, "private");

    const auto run = runReaderOnce ({});
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // One scale publish (+1) and one chord publish (+2) account for exactly +3. Any other
    // difference means another writer touched the record between the two reads.
    EXPECT_EQ (counterOf (run.json), counterOf (before.json) + 3) << "someone else published meanwhile";
    EXPECT_EQ ((int) run.json["scaleRoot"], 7);
    EXPECT_EQ ((int) run.json["scaleClass"], 4);
    EXPECT_EQ (run.json["chordName"].toString(), "private");
}
