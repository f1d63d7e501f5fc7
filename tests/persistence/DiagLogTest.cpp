/*
 * Tests the diagnostic log's line format, elapsed time, whole lines under concurrent writers, size
 * limit with one previous file, cutting of long messages, and behaviour with and without HOME.
 * Each test takes `DiagLogReader::lineCount` as a mark before writing and reads only later lines,
 * so earlier content of the shared log does not matter. `DiagLog` and `DiagLogEditor` write the
 * same file, and the concurrency and rotation tests mix both. Cases that need another environment
 * run this executable again as a child on the DiagLogChild test, which skips itself unless a
 * marker variable is set.
 */
#include "persistence/DiagLog.h"
#include "processor/PluginProcessor.h"
#include "support/DiagLogReader.h"
#include "support/FakeMidiDevices.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace
{
// Reads the whole log, drops empty lines, then drops the first `fromLine` lines; the mark is
// assumed to count non-empty lines the same way.
juce::StringArray rawLinesSince (int fromLine)
{
    juce::StringArray lines;
    lines.addLines (DiagLogReader::logFile().loadFileAsString());
    lines.removeEmptyStrings();
    lines.removeRange (0, fromLine);
    return lines;
}

// Runs one test of this executable in a child process with the given environment.
int runIsolated (const char* testName, juce::StringPairArray environment)
{
    // Reruns this test binary filtered to one test, so the child is a new process with its own
    // first log line.
    juce::StringArray command { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                juce::String ("--gtest_filter=") + testName };
    juce::StringArray env;
    for (auto& key : environment.getAllKeys())
        env.add (key + "=" + environment[key]);

    // `env -i` starts from an empty environment and adds only the given pairs, so leaving HOME out
    // really removes it for the child.
    juce::StringArray args { "/usr/bin/env", "-i" };
    args.addArray (env);
    args.addArray (command);

    juce::ChildProcess child;
    // -1 differs from any gtest exit code, so a failed start makes the caller's comparison with 0
    // fail.
    if (! child.start (args))
        return -1;
    // Draining the output lets the child run to its end without blocking on a full pipe before the
    // exit code is read.
    child.readAllProcessOutput();
    return (int) child.getExitCode();
}
} // namespace

TEST (DiagLog, NewInstanceWritesItsBannerInTheLineFormat)
{
    const auto mark = DiagLogReader::lineCount();
    // Constructing the processor alone must write the three banner lines.
    VeltraneProcessor p (makeFakeDevices());

    const auto lines = rawLinesSince (mark);
    ASSERT_GE (lines.size(), 3);
    // Raw lines start with T=, a millisecond count, ms and two spaces; `messagesSince` gives the
    // text after that prefix.
    const std::regex format (R"(T=\d+ms  .*)");
    const std::string rule (40, '=');
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (std::regex_match (lines[i].toStdString(), format)) << lines[i];

    const auto messages = DiagLogReader::messagesSince (mark);
    EXPECT_EQ (messages[0].toStdString(), rule);
    EXPECT_EQ (messages[1], "PLUGIN INSTANCE CREATED - NEW SESSION");
    EXPECT_EQ (messages[2].toStdString(), rule);
}

TEST (DiagLog, ElapsedTimeCountsFromTheFirstLineOfTheProcess)
{
    // A line before the pause ensures the process clock started at least 30 ms before the next
    // line, whichever test ran first.
    DiagLog::log ("first line of this test");
    std::this_thread::sleep_for (std::chrono::milliseconds (30));
    const auto mark = DiagLogReader::lineCount();
    DiagLog::log ("later line");
    const auto line = rawLinesSince (mark)[0];
    // `getIntValue` stops at "ms", so this reads the elapsed count, which must be at least 30
    // after the sleep.
    EXPECT_GE (line.fromFirstOccurrenceOf ("T=", false, false).getIntValue(), 30) << line;
}

TEST (DiagLog, ConcurrentWritersNeverSplitALine)
{
    const auto mark = DiagLogReader::lineCount();
    // Two threads each write 400 lines of over 300 bytes, giving many chances to interleave.
    constexpr int linesPerWriter = 400;
    const std::string payload (300, 'x');

    std::thread processorSide ([&]
                               {
        for (int i = 0; i < linesPerWriter; ++i)
            DiagLog::log ("[P] " + std::to_string (i) + " " + payload); });
    std::thread editorSide ([&]
                            {
        for (int i = 0; i < linesPerWriter; ++i)
            DiagLogEditor::log ("[Q] " + std::to_string (i) + " " + payload); });
    processorSide.join();
    editorSide.join();

    const std::regex whole (R"(T=\d+ms  \[[PQ]\] \d+ x{300})");
    const auto lines = rawLinesSince (mark);
    // Exactly 800 lines, each matching the whole pattern: a torn or mixed write would break the
    // count or the match.
    ASSERT_EQ (lines.size(), 2 * linesPerWriter);
    for (const auto& line : lines)
        ASSERT_TRUE (std::regex_match (line.toStdString(), whole)) << line;
}

TEST (DiagLog, StaysBoundedKeepingOnePreviousFile)
{
    const auto current = DiagLogReader::logFile();
    // Only a previous file with suffix .1 may exist next to the current one.
    const auto previous = current.getSiblingFile ("overdeck-diag.log.1");

    // Two and a half times the limit, in lines of 10 kB: two moves to the previous file.
    const std::string payload (10000, 'x');
    // Integer division rounds the count down. Even and odd lines alternate between the two
    // writers, so the limit must hold across both.
    const auto lines = (int) (DiagLog::maxFileBytes * 5 / 2 / payload.size());
    for (int i = 0; i < lines; ++i)
        (i % 2 == 0 ? DiagLog::log : DiagLogEditor::log) ("line " + std::to_string (i) + " " + payload);

    ASSERT_TRUE (previous.existsAsFile());
    EXPECT_FALSE (current.getSiblingFile ("overdeck-diag.log.2").exists());
    EXPECT_LE (current.getSize(), (juce::int64) DiagLog::maxFileBytes);
    EXPECT_LE (previous.getSize(), (juce::int64) DiagLog::maxFileBytes);
    // The previous file must be nearly full, within one line plus 100 bytes of the limit, so a
    // move happens only when the next line would not fit.
    EXPECT_GT (previous.getSize(), (juce::int64) (DiagLog::maxFileBytes - payload.size() - 100));

    // Nothing lost at the seam: the previous file ends where the current one starts.
    juce::StringArray before, after;
    before.addLines (previous.loadFileAsString());
    before.removeEmptyStrings();
    after.addLines (current.loadFileAsString());
    after.removeEmptyStrings();
    ASSERT_FALSE (before.isEmpty());
    ASSERT_FALSE (after.isEmpty());
    const auto numberOf = [] (const juce::String& line)
    { return line.fromFirstOccurrenceOf ("ms  line ", false, false).getIntValue(); };
    // Line numbers continue by one across the two files, and the current file ends with the last
    // line written.
    EXPECT_EQ (numberOf (before[before.size() - 1]) + 1, numberOf (after[0]));
    EXPECT_EQ (numberOf (after[after.size() - 1]), lines - 1);
}

TEST (DiagLog, CutsAHugeMessageSayingHowMuchWasLeftOut)
{
    const auto mark = DiagLogReader::lineCount();
    // The 4-byte prefix plus `maxMessageBytes` + 1000 bytes makes `maxMessageBytes` + 1004 in all.
    // Cutting to `maxMessageBytes` leaves 1004 bytes out, which the suffix must state.
    DiagLog::log ("[L] " + std::string (DiagLog::maxMessageBytes + 1000, 'y'));

    const auto messages = DiagLogReader::messagesSince (mark);
    ASSERT_EQ (messages.size(), 1);
    EXPECT_TRUE (messages[0].startsWith ("[L] yyyy"));
    EXPECT_TRUE (messages[0].endsWith (" ... (1004 more bytes)")) << messages[0].getLastCharacters (40);
    // The kept part is exactly `maxMessageBytes` long before the suffix is added.
    EXPECT_EQ (messages[0].length(), (int) DiagLog::maxMessageBytes + (int) juce::String (" ... (1004 more bytes)").length());
}

TEST (DiagLog, KeepsEarlierContentAndWritesNothingWithoutHome)
{
    // A temporary file name used as a folder; creating Desktop below also creates it.
    const auto home = juce::File::createTempFile ("overdeck-home");
    ASSERT_TRUE (home.getChildFile ("Desktop").createDirectory());
    const auto file = home.getChildFile ("Desktop/overdeck-diag.log");
    ASSERT_TRUE (file.replaceWithText ("earlier session\n"));

    juce::StringPairArray env;
    env.set ("HOME", home.getFullPathName());
    env.set ("OVERDECK_DIAG_CHILD", "1");
    // The child appends under this HOME, and its only line shows T=0ms because it is the first
    // line of a new process.
    EXPECT_EQ (runIsolated ("DiagLogChild.WriteOneLine", env), 0);

    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    lines.removeEmptyStrings();
    ASSERT_EQ (lines.size(), 2);
    EXPECT_EQ (lines[0], "earlier session");
    EXPECT_EQ (lines[1], "T=0ms  child line");

    // Without HOME nothing is created and logging still returns normally.
    ASSERT_TRUE (file.deleteFile());
    juce::StringPairArray noHome;
    noHome.set ("OVERDECK_DIAG_CHILD", "1");
    // Exit code 0 shows logging returned normally with no HOME to resolve.
    EXPECT_EQ (runIsolated ("DiagLogChild.WriteOneLine", noHome), 0);
    EXPECT_FALSE (file.exists());

    home.deleteRecursively();
}

TEST (DiagLogChild, WriteOneLine)
{
    // Skipped in normal runs, so this line never lands in the parent's log.
    if (juce::SystemStats::getEnvironmentVariable ("OVERDECK_DIAG_CHILD", {}) != "1")
        GTEST_SKIP() << "runs only as the child of another test";
    DiagLog::log ("child line");
}
