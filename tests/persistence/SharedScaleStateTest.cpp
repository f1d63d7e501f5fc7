/*
 * Exercises SharedScaleState, which maps an 80-byte shared-memory record under a given name and
 * publishes scale, chord and tempo groups into it, each publish advancing changeCounter. A fixture
 * gives each test its own object name, unlinks it before and after, and can create the object from
 * outside, as another process would, with a chosen size and mode. Tests inspect the record through
 * getRecord and the object itself through shm_open and fstat. They cover the fresh record, the
 * write groups, the chord-name cut, tempo conversion, a second attach, objects that are too short,
 * too long or not writable, and a bad name.
 */
#include "persistence/SharedScaleState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
/** A shared-memory name of its own per test, removed before and after. */
class SharedScaleStateTest : public ::testing::Test
{
protected:
    // Unlinking first clears an object a crashed earlier run left behind, since the tests expect
    // to be the creator.
    void SetUp() override { shm_unlink (name.c_str()); }
    void TearDown() override { shm_unlink (name.c_str()); }

    /** Creates the object from outside, as another process would, with a given size and mode. */
    void createForeignObject (off_t size, mode_t mode = 0644)
    {
        // O_EXCL makes creation fail if the name already exists, so the loop below has to unlink
        // before each call.
        const auto fd = shm_open (name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE (fd, 0);
        ASSERT_EQ (ftruncate (fd, size), 0);
        // fchmod sets the exact mode afterwards, because the mode given to shm_open is reduced by
        // the process umask.
        ASSERT_EQ (fchmod (fd, mode), 0);
        close (fd);
    }

    // Returns -1 when the object does not exist. status is zero-initialised, so a failed fstat
    // reports size 0.
    off_t objectSize() const
    {
        const auto fd = shm_open (name.c_str(), O_RDONLY, 0);
        if (fd < 0)
            return -1;
        struct stat status
        {
        };
        fstat (fd, &status);
        close (fd);
        return status.st_size;
    }

    // The pid and the test name make the name unique per process and per test, so tests never
    // share an object.
    const std::string name = "/VeltraneSharedState-test-" + std::to_string (getpid()) + "-"
                             + ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

std::string chordNameOf (const SharedScaleRecord& record)
{
    // strnlen is bounded by the field size, so a name that fills the field without a terminator is
    // never read past its end.
    return std::string (record.chordName, strnlen (record.chordName, sizeof (record.chordName)));
}

// Checks padding, reserved space and the tail of the name field byte by byte.
bool bytesAreZero (const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*> (data);
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}
} // namespace

TEST_F (SharedScaleStateTest, CreatesAFreshRecordReadableByAllWritableByOwner)
{
    SharedScaleState state (name);
    ASSERT_TRUE (state.isAvailable());
    EXPECT_TRUE (state.wasCreatedHere());

    const auto& record = *state.getRecord();
    EXPECT_EQ (record.changeCounter.load(), 0u);
    EXPECT_EQ (record.scaleRoot, 0);
    EXPECT_EQ (record.scaleClass, 0);
    EXPECT_EQ (record.chordRoot, 0);
    EXPECT_EQ (record.chordPitchClasses, 0);
    EXPECT_TRUE (bytesAreZero (record.chordName, sizeof (record.chordName)));
    EXPECT_TRUE (bytesAreZero (record.padding, sizeof (record.padding)));
    // Every field starts at zero except tempoTimes100, which starts at 12000.
    EXPECT_EQ (record.tempoTimes100, 12000);
    EXPECT_TRUE (bytesAreZero (record.reserved, sizeof (record.reserved)));

    EXPECT_EQ (objectSize(), 80);

    const auto fd = shm_open (name.c_str(), O_RDONLY, 0);
    ASSERT_GE (fd, 0);
    struct stat status
    {
    };
    ASSERT_EQ (fstat (fd, &status), 0);
    close (fd);
    // Other users must be able to read the object but not write it; only the owner writes.
    EXPECT_EQ (status.st_mode & 0600, 0600u); // owner reads and writes
    EXPECT_EQ (status.st_mode & 0022, 0u); // nobody else writes
}

TEST_F (SharedScaleStateTest, WriteGroupsStoreTheirFieldsAndAdvanceTheCounter)
{
    SharedScaleState state (name);
    ASSERT_TRUE (state.isAvailable());
    const auto& record = *state.getRecord();

    state.publishScale (9, 4);
    EXPECT_EQ (record.changeCounter.load(), 1u);
    EXPECT_EQ (record.scaleRoot, 9);
    EXPECT_EQ (record.scaleClass, 4);

    state.publishChord (7, 0x891, "G7");
    // The counter goes 0, 1, 3, 4: publishChord adds two, while the scale and tempo groups add one
    // each.
    EXPECT_EQ (record.changeCounter.load(), 3u);
    EXPECT_EQ (record.chordRoot, 7);
    EXPECT_EQ (record.chordPitchClasses, 0x891);
    EXPECT_EQ (chordNameOf (record), "G7");

    state.publishTempo (128.5);
    EXPECT_EQ (record.changeCounter.load(), 4u);
    EXPECT_EQ (record.tempoTimes100, 12850);

    // Each group leaves the others' fields alone.
    EXPECT_EQ (record.scaleRoot, 9);
    EXPECT_EQ (record.chordRoot, 7);
    EXPECT_TRUE (bytesAreZero (record.padding, sizeof (record.padding)));
    EXPECT_TRUE (bytesAreZero (record.reserved, sizeof (record.reserved)));
}

TEST_F (SharedScaleStateTest, ChordNameIsCutToThirtyOneBytesAndAlwaysTerminated)
{
    const std::string forty (40, 'x');
    const std::string thirtyAsciiThenTwoByte = std::string (30, 'a') + "\xc3\xa9"; // cut inside the é

    struct Case
    {
        const char* label;
        juce::String name;
        std::string stored;
    };
    const Case cases[] = {
        { "40 bytes", juce::String (forty), std::string (31, 'x') },
        { "exactly 31", juce::String (std::string (31, 'y')), std::string (31, 'y') },
        { "32 bytes", juce::String (std::string (32, 'z')), std::string (31, 'z') },
        { "cut inside a character", juce::String::fromUTF8 (thirtyAsciiThenTwoByte.c_str()), std::string (30, 'a') + "\xc3" },
        { "multi-byte kept whole", juce::String::fromUTF8 ("C\xe2\x99\xaf"
                                                           "m7"),
          "C\xe2\x99\xaf"
          "m7" },
        { "empty", juce::String(), "" },
    };

    SharedScaleState state (name);
    ASSERT_TRUE (state.isAvailable());
    const auto& record = *state.getRecord();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Before each case the field is filled with 31 '#' characters, so the zero check below
        // proves the shorter name's tail was cleared, not just left untouched.
        state.publishChord (1, 2, juce::String (std::string (31, '#'))); // a long name to overwrite
        state.publishChord (1, 2, c.name);

        EXPECT_EQ (chordNameOf (record), c.stored);
        // Every byte after the stored name, through the end of the field, must be zero, so the
        // name is always terminated.
        EXPECT_TRUE (bytesAreZero (record.chordName + c.stored.size(), sizeof (record.chordName) - c.stored.size()));
    }
}

TEST_F (SharedScaleStateTest, TempoIsHundredthsComputedInSinglePrecisionAndTruncated)
{
    struct Case
    {
        double bpm;
        std::int32_t stored;
    };
    // 99.999 gives 9999, not 10000, so the value is truncated rather than rounded; 0.009 gives 0
    // and -0.5 gives -50. NaN stores 0, and values outside the int32 range clamp to its limits.
    const Case cases[] = {
        { 120.0, 12000 },
        { 128.5, 12850 },
        { 120.2, 12020 },
        { 120.05, 12005 },
        { 99.999, 9999 },
        { 0.009, 0 },
        { -0.5, -50 },
        { std::numeric_limits<double>::quiet_NaN(), 0 },
        { 1.0e30, std::numeric_limits<std::int32_t>::max() },
        { -std::numeric_limits<double>::infinity(), std::numeric_limits<std::int32_t>::min() },
    };

    SharedScaleState state (name);
    ASSERT_TRUE (state.isAvailable());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bpm);
        // The static conversion and the stored field are checked against the same number, so
        // publishTempo stores exactly what tempoToHundredths returns.
        EXPECT_EQ (SharedScaleState::tempoToHundredths (c.bpm), c.stored);
        state.publishTempo (c.bpm);
        EXPECT_EQ (state.getRecord()->tempoTimes100, c.stored);
    }
}

TEST_F (SharedScaleStateTest, SecondAttachKeepsValuesAndWritesOnlyItsGroup)
{
    SharedScaleState first (name);
    ASSERT_TRUE (first.isAvailable());
    first.publishScale (5, 2);
    first.publishChord (9, 0x211, "Am");
    first.publishTempo (90.0);

    SharedScaleState second (name);
    ASSERT_TRUE (second.isAvailable());
    EXPECT_FALSE (second.wasCreatedHere());

    const auto& record = *second.getRecord();
    // Counter 4 is 1 for the scale, 2 for the chord and 1 for the tempo. A second attach neither
    // resets it nor reinitialises the fields.
    EXPECT_EQ (record.changeCounter.load(), 4u);
    EXPECT_EQ (record.scaleRoot, 5);
    EXPECT_EQ (chordNameOf (record), "Am");
    EXPECT_EQ (record.tempoTimes100, 9000);

    second.publishScale (11, 6);
    EXPECT_EQ (record.changeCounter.load(), 5u);
    EXPECT_EQ (record.scaleRoot, 11);
    EXPECT_EQ (record.scaleClass, 6);
    // The second instance's scale publish leaves the chord and tempo groups as the first instance
    // wrote them.
    EXPECT_EQ (record.chordRoot, 9);
    EXPECT_EQ (record.chordPitchClasses, 0x211);
    EXPECT_EQ (record.tempoTimes100, 9000);

    // Both mappings are the same memory.
    EXPECT_EQ (first.getRecord()->scaleRoot, 11);
}

TEST_F (SharedScaleStateTest, TeardownLeavesTheObjectWithItsLastValues)
{
    {
        SharedScaleState state (name);
        ASSERT_TRUE (state.isAvailable());
        state.publishChord (4, 0x10, "E");
    }

    // Destroying the instance does not unlink the object, so it keeps both its 80-byte size and
    // the chord publish's counter of 2.
    ASSERT_EQ (objectSize(), 80);
    SharedScaleState again (name);
    ASSERT_TRUE (again.isAvailable());
    EXPECT_FALSE (again.wasCreatedHere());
    EXPECT_EQ (again.getRecord()->changeCounter.load(), 2u);
    EXPECT_EQ (chordNameOf (*again.getRecord()), "E");
}

TEST_F (SharedScaleStateTest, ShortObjectCountsAsUnavailableAndIsLeftAlone)
{
    // Every size below 80 makes the object unavailable, including 79, one byte short.
    for (const off_t size : { (off_t) 0, (off_t) 40, (off_t) 79 })
    {
        SCOPED_TRACE (size);
        // createForeignObject uses O_EXCL, so each iteration removes the previous object first.
        shm_unlink (name.c_str());
        createForeignObject (size);

        SharedScaleState state (name);
        EXPECT_FALSE (state.isAvailable());
        EXPECT_EQ (state.getRecord(), nullptr);

        // Publishing is skipped: nothing is written past the short object's end.
        state.publishScale (1, 1);
        state.publishChord (1, 1, "C");
        state.publishTempo (100.0);

        // The instance neither grows the short object to 80 bytes nor removes it.
        EXPECT_EQ (objectSize(), size); // neither resized nor removed
    }
}

TEST_F (SharedScaleStateTest, LongerObjectIsUsedWithoutResizing)
{
    // A larger object is accepted as is: the record uses its first 80 bytes and the size stays
    // 4096.
    createForeignObject (4096);

    SharedScaleState state (name);
    ASSERT_TRUE (state.isAvailable());
    EXPECT_FALSE (state.wasCreatedHere());
    state.publishScale (3, 3);
    EXPECT_EQ (state.getRecord()->scaleRoot, 3);
    EXPECT_EQ (objectSize(), 4096);
}

TEST_F (SharedScaleStateTest, ObjectThisProcessMayNotWriteIsUnavailable)
{
    // The root user bypasses the permission checks, so a 0444 object proves nothing there. In that
    // case the test instead runs a second, unprivileged user in a forked child.
    if (geteuid() != 0)
    {
        createForeignObject (80, 0444);

        SharedScaleState state (name);
        EXPECT_FALSE (state.isAvailable());
        state.publishTempo (140.0);
        EXPECT_EQ (objectSize(), 80);
        return;
    }

    // Running as root, which may write anything: let another user attach to root's object.
    SharedScaleState owner (name);
    ASSERT_TRUE (owner.isAvailable());
    owner.publishScale (6, 5);

    const auto child = fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        // setgid must come before setuid, because after dropping the user id the process may no
        // longer change its group. Exit codes 10, 11 and 12 show which step failed, and the parent
        // expects 0.
        if (setgid (65534) != 0 || setuid (65534) != 0)
            _exit (10);

        const auto readOnly = shm_open (name.c_str(), O_RDONLY, 0);
        if (readOnly < 0)
            _exit (11); // every local user must be able to read

        SharedScaleState other (name);
        if (other.isAvailable())
            _exit (12);

        // Publishing from the unavailable instance must be a silent no-op. _exit leaves the child
        // without running the test framework's shutdown a second time.
        other.publishScale (1, 1);
        _exit (0);
    }

    int status = 0;
    ASSERT_EQ (waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0);
    // The owner's scale value is unchanged, so the other user's instance wrote nothing.
    EXPECT_EQ (owner.getRecord()->scaleRoot, 6);
    EXPECT_EQ (objectSize(), 80); // the other user's failed attach removed nothing
}

TEST_F (SharedScaleStateTest, InvalidNameLeavesItUnavailable)
{
    // A name with slashes after the first is rejected by shm_open, which leaves the instance
    // unavailable, and the publish after it must then do nothing.
    SharedScaleState state ("/no/slashes/allowed/inside");
    EXPECT_FALSE (state.isAvailable());
    state.publishChord (0, 0, "C");
}
