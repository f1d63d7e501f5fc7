#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>

#include <unistd.h>

namespace
{
// ctest may run several test processes at once, and they would all append to the one
// trace under the shared test HOME. These tests compare a pass's trace line by line, so
// each process writes its own: HOME moves to a private folder before the first log line.
// A run with a failure keeps the folder for reading; a clean run removes it.
class PrivateTraceHome final : public ::testing::Environment
{
public:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("overdeck-processor-tests-" + juce::String ((int) getpid()));
        folder.getChildFile ("Desktop").createDirectory();
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        if (::testing::UnitTest::GetInstance()->Passed())
            folder.deleteRecursively();
        else
            std::printf ("Processor test trace kept in %s/Desktop\n", folder.getFullPathName().toRawUTF8());
    }

private:
    juce::File folder;
};

[[maybe_unused]] auto* const privateTraceHome = ::testing::AddGlobalTestEnvironment (new PrivateTraceHome);
} // namespace
