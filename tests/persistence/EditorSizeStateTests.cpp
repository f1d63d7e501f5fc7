/*
 * Checks how the editor's size is chosen on opening and how it is saved with and restored from the
 * processor's state. `openingSize` takes an optional saved size and the work area and returns the
 * size to open at. The processor holds an optional size that `setEditorSize` clamps into range and
 * that a restore replaces or clears. State blocks are built with StateBytes and passed through the
 * fixture's `restore` and `save`, including values of other types from `doubleVar`.
 */
#include "StateBytes.h"
#include "StateTestFixture.h"

#include "persistence/EditorSize.h"

#include <cstring>
#include <string>
#include <optional>

namespace EditorSize
{
// How gtest prints a size in a failure.
void PrintTo (const Size& size, std::ostream* out)
{
    *out << size.width << " x " << size.height;
}
} // namespace EditorSize

namespace
{
using EditorSize::Size;

// Builds a raw property value: three fixed leading bytes, then the double's eight bytes least
// significant first, whatever the machine's byte order.
Bytes doubleVar (double value)
{
    Bytes out { 1, 9, 4 };
    std::uint64_t bits;
    std::memcpy (&bits, &value, 8);
    for (int i = 0; i < 8; ++i)
        out.push_back ((std::uint8_t) (bits >> (8 * i)));
    return out;
}

// `saved` is empty for a project without a size, and a 0 x 0 work area means no display is known.
struct OpeningCase
{
    const char* what;
    std::optional<Size> saved;
    int workAreaWidth, workAreaHeight;
    Size expected;
};
} // namespace

TEST (EditorSizeOpening, DefaultOrSavedSizeShrunkToNinetyPercentOfTheWorkAreaNeverBelowTheMinimum)
{
    // The default here is 1440 x 900 and the minimum 960 x 600. On 1280 x 720, 90 % of the height
    // is 648, and keeping the 1.6 aspect gives 1036.8 wide, cut to 1036. A saved 2400 x 1500 on
    // 1920 x 1080 is held to 972 high and 1555 wide. 5000 x 100 is first clamped to 2560 x 600,
    // which then fits.
    const OpeningCase cases[] = {
        { "a large screen: the default", std::nullopt, 1920, 1200, { 1440, 900 } },
        { "exactly 90 % of the work area", std::nullopt, 1600, 1000, { 1440, 900 } },
        { "1280 x 720: the default's aspect, 648 high", std::nullopt, 1280, 720, { 1036, 648 } },
        { "1366 x 768 less a panel", std::nullopt, 1366, 740, { 1065, 666 } },
        { "a screen too small for the minimum", std::nullopt, 800, 480, { 960, 600 } },
        { "no display known", std::nullopt, 0, 0, { 1440, 900 } },
        { "a saved size that fits", Size { 1200, 1000 }, 1920, 1200, { 1200, 1000 } },
        { "a saved size larger than the default that fits", Size { 2400, 1500 }, 2880, 1800, { 2400, 1500 } },
        { "a saved size shrunk with its aspect", Size { 2400, 1500 }, 1920, 1080, { 1555, 972 } },
        { "a saved size out of range is clamped first", Size { 5000, 100 }, 3840, 2160, { 2560, 600 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (EditorSize::openingSize (c.saved, c.workAreaWidth, c.workAreaHeight), c.expected) << c.what;
}

//==============================================================================
class EditorSizeState : public StateTestFixture
{
};

TEST_F (EditorSizeState, SavedWithTheProjectAndRestoredIntoANewInstance)
{
    EXPECT_EQ (processor.getEditorSize(), std::nullopt) << "a fresh instance has no size of its own";

    processor.setEditorSize ({ 1200, 750 });
    const auto saved = save();

    // A second processor on the same fake devices reopens the saved project.
    VeltraneProcessor second (devices);
    second.setStateInformation (saved.data(), (int) saved.size());
    EXPECT_EQ (second.getEditorSize(), std::make_optional (Size { 1200, 750 }));

    // Sizes outside the range are kept at its edge.
    processor.setEditorSize ({ 100, 5000 });
    EXPECT_EQ (processor.getEditorSize(), std::make_optional (Size { 960, 1600 }));
}

TEST_F (EditorSizeState, AProjectSavedWithoutASizeOpensAtTheDefault)
{
    processor.setEditorSize ({ 2000, 1200 });
    // Restoring a block without `editorWidth` and `editorHeight` clears the size set just before
    // instead of keeping it.
    restore (StateBytes().count (1).textProperty ("scaleName", "major").finish());
    EXPECT_EQ (processor.getEditorSize(), std::nullopt);

    // Without a size nothing is written.
    const auto saved = save();
    // Searches the saved bytes as text for either property name, so no width or height is written.
    const std::string text (saved.begin(), saved.end());
    EXPECT_EQ (text.find ("editorWidth"), std::string::npos);
    EXPECT_EQ (text.find ("editorHeight"), std::string::npos);
}

TEST_F (EditorSizeState, SavedValuesAreClampedOrIgnored)
{
    struct Case
    {
        const char* what;
        Bytes block;
        std::optional<Size> expected;
    };

    // Out-of-range sides clamp to 960..2560 by 600..1600, but a side of zero or below, a missing
    // side or text with no number drops the size. Text is read the way JUCE reads numbers, so "
    // 820px" gives 820. Doubles are truncated, 1500.9 to 1500, and 1e300 clamps to 1600.
    const Case cases[] = {
        { "in range", StateBytes().count (2).intProperty ("editorWidth", 1234).intProperty ("editorHeight", 777).finish(), Size { 1234, 777 } },
        { "the range's corners", StateBytes().count (2).intProperty ("editorWidth", 960).intProperty ("editorHeight", 1600).finish(), Size { 960, 1600 } },
        { "too small", StateBytes().count (2).intProperty ("editorWidth", 10).intProperty ("editorHeight", 1).finish(), Size { 960, 600 } },
        { "too large", StateBytes().count (2).intProperty ("editorWidth", 2147483647).intProperty ("editorHeight", 99999).finish(), Size { 2560, 1600 } },
        { "a negative side", StateBytes().count (2).intProperty ("editorWidth", -1200).intProperty ("editorHeight", 800).finish(), std::nullopt },
        { "zero", StateBytes().count (2).intProperty ("editorWidth", 0).intProperty ("editorHeight", 0).finish(), std::nullopt },
        { "only a width", StateBytes().count (1).intProperty ("editorWidth", 1200).finish(), std::nullopt },
        { "only a height", StateBytes().count (1).intProperty ("editorHeight", 800).finish(), std::nullopt },
        { "text that is no number", StateBytes().count (2).textProperty ("editorWidth", "wide").textProperty ("editorHeight", "tall").finish(), std::nullopt },
        { "numbers as text, as JUCE reads them", StateBytes().count (2).textProperty ("editorWidth", "1300").textProperty ("editorHeight", " 820px").finish(), Size { 1300, 820 } },
        { "doubles", StateBytes().count (2).rawProperty ("editorWidth", doubleVar (1500.9)).rawProperty ("editorHeight", doubleVar (1e300)).finish(), Size { 1500, 1600 } },
        { "not a number", StateBytes().count (2).rawProperty ("editorWidth", doubleVar (std::nan (""))).intProperty ("editorHeight", 800).finish(), std::nullopt },
        { "binary values", StateBytes().count (2).rawProperty ("editorWidth", { 1, 4, 8, 1, 2, 3 }).intProperty ("editorHeight", 800).finish(), std::nullopt },
    };

    for (const auto& c : cases)
    {
        // A size is set before each restore, so a case expecting none shows the restore cleared
        // it.
        processor.setEditorSize ({ 1111, 666 });
        restore (c.block);
        EXPECT_EQ (processor.getEditorSize(), c.expected) << c.what;
    }
}
