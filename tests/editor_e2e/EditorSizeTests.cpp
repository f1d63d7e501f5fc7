#include "EditorSession.h"

namespace
{
const juce::String windowSize = "[innerWidth, innerHeight]";
const juce::String noScrolling = "[document.documentElement.scrollWidth, document.documentElement.scrollHeight]";
const juce::String pageScale = "Math.round(1000 * parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--page-scale')))";
const juce::String chordsPanel = "(() => { const r = document.getElementById('chords-panel').getBoundingClientRect(); "
                                 "return [r.left, r.top, r.width, r.height].map(Math.round); })()";

/** A host's window around the editor, as the plug-in wrappers make it: it takes the
    editor's size with the editor's transform (the host's scale factor) applied. */
class HostWindow final : public juce::Component, private juce::ComponentListener
{
public:
    explicit HostWindow (juce::Component& editorIn) :
        editor (editorIn)
    {
        addAndMakeVisible (editor);
        editor.addComponentListener (this);
        follow();
        addToDesktop (0);
        setVisible (true);
    }

    ~HostWindow() override { editor.removeComponentListener (this); }

    void follow()
    {
        const auto area = getLocalArea (&editor, editor.getLocalBounds());
        setSize (area.getWidth(), area.getHeight());
    }

private:
    void componentMovedOrResized (juce::Component&, bool, bool) override { follow(); }

    juce::Component& editor;
};

juce::String pair (int a, int b) { return "[" + juce::String (a) + "," + juce::String (b) + "]"; }

/** The editor's area of the screen, as the X server shows it, into the test's folder. */
void screenshot (const VeltraneEditor& editor, const juce::String& name, int pixelsPerUnit)
{
    const auto file = juce::File (OVERDECK_WEBVIEW_SCREENSHOT_DIR).getChildFile ("screen-" + name + ".png");
    const auto screen = webviewtest::takeScreenshot (file);
    if (screen.isValid())
    {
        const auto area = juce::Rectangle<int> (editor.getWidth() * pixelsPerUnit, editor.getHeight() * pixelsPerUnit).getIntersection (screen.getBounds());
        juce::PNGImageFormat png;
        juce::FileOutputStream out (file.getSiblingFile ("editor-" + name + ".png"));
        if (out.openedOk())
        {
            out.setPosition (0);
            out.truncate();
            png.writeImageToStream (screen.getClippedImage (area), out);
        }
    }
}
} // namespace

TEST (EditorSize, OpensWithinTheScreenAndThePageFollowsEverySizeAndTheHostScale)
{
    EditorSession session;
    session.editor = std::make_unique<VeltraneEditor> (session.processor);
    HostWindow window (*session.editor);
    ASSERT_TRUE (webviewtest::runUntil ([&]
                                        { return session.editor->webViewAttached && session.editor->versionInjected; },
                                        60000));

    // The test's screen is 1280 x 1024: 90 % of it holds 1152 x 720 of the default's shape.
    EXPECT_EQ (session.editor->getLocalBounds(), juce::Rectangle<int> (1152, 720));
    ASSERT_TRUE (session.waitForPage (windowSize, pair (1152, 720)));
    EXPECT_EQ (session.page (pageScale), "800");

    // Each size reaches the page at once, which fills it without scrolling; below
    // 1440 x 900 it is scaled as a whole.
    const std::array<std::array<int, 3>, 3> sizes { {
        { 960, 600, 667 },
        { 1280, 1000, 889 },
        { 1200, 750, 833 },
    } };
    for (const auto& [width, height, scale] : sizes)
    {
        session.editor->setSize (width, height);
        ASSERT_TRUE (session.waitForPage (windowSize, pair (width, height))) << width << " x " << height;
        EXPECT_EQ (session.page (pageScale), juce::String (scale));
        EXPECT_EQ (session.page (noScrolling), pair (width, height));
    }
    webviewtest::runFor (1000);
    screenshot (*session.editor, "scale-1", 1);
    const auto layoutAtScale1 = session.page (chordsPanel);

    // The host's scale factor doubles the window, the page keeps its layout: the same size
    // in CSS pixels, the same boxes, drawn at twice the pixels.
    session.editor->setScaleFactor (2.0f);
    window.follow();
    EXPECT_EQ (window.getLocalBounds(), juce::Rectangle<int> (2400, 1500));
    ASSERT_TRUE (session.waitForPage (windowSize, pair (1200, 750)));
    EXPECT_EQ (session.page (chordsPanel), layoutAtScale1);
    EXPECT_EQ (session.page (noScrolling), pair (1200, 750));
    EXPECT_EQ (session.processor.getEditorSize(), std::make_optional (EditorSize::Size { 1200, 750 }));
    webviewtest::runFor (1000);
    screenshot (*session.editor, "scale-2", 2);

    session.editor->setScaleFactor (1.0f);
    window.follow();
    ASSERT_TRUE (session.waitForPage (windowSize, pair (1200, 750)));
    EXPECT_EQ (session.page (chordsPanel), layoutAtScale1);
}
