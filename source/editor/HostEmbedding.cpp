// JUCE's X11 declarations, with Xlib's macros undone where they clash with JUCE's names;
// before any other JUCE header includes the module without them.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/HostEmbedding.h"

#include <optional>

namespace
{
constexpr int maximumLogicalScale = 4;

struct WindowSizes
{
    juce::Point<int> own, parent;
};

/** The sizes of <window> and of its parent window, unless that is the root (a top-level
    window) or either is gone. */
std::optional<WindowSizes> sizesInParent (Display* display, Window window)
{
    const juce::XWindowSystemUtilities::ScopedXLock lock;

    Window root = 0, parent = 0, *children = nullptr;
    unsigned int numChildren = 0;
    if (XQueryTree (display, window, &root, &parent, &children, &numChildren) == 0)
        return std::nullopt;
    if (children != nullptr)
        XFree (children);
    if (parent == 0 || parent == root)
        return std::nullopt;

    const auto sizeOf = [display] (Window w) -> std::optional<juce::Point<int>>
    {
        Window geometryRoot = 0;
        int x = 0, y = 0;
        unsigned int width = 0, height = 0, border = 0, depth = 0;
        if (XGetGeometry (display, w, &geometryRoot, &x, &y, &width, &height, &border, &depth) == 0)
            return std::nullopt;
        return juce::Point<int> ((int) width, (int) height);
    };

    const auto own = sizeOf (window);
    const auto outer = sizeOf (parent);
    if (! own || ! outer)
        return std::nullopt;
    return WindowSizes { *own, *outer };
}

/** The integer by which <outer> is larger than <inner> in both directions, 1 if none. */
int wholeRatio (juce::Point<int> inner, juce::Point<int> outer)
{
    for (int ratio = 2; ratio <= maximumLogicalScale; ++ratio)
        if (inner.x > 0 && inner.y > 0 && outer.x == ratio * inner.x && outer.y == ratio * inner.y)
            return ratio;
    return 1;
}
} // namespace

HostEmbedding::HostEmbedding (juce::AudioProcessorEditor& e, std::function<void()> onScaleChanged) :
    editor (e), onLogicalScaleChanged (std::move (onScaleChanged))
{
    startTimer (100);
}

HostEmbedding::~HostEmbedding()
{
    stopTimer();
}

namespace
{
/** <editor>'s size and resize limits in the host's pixels, as WM_NORMAL_HINTS. */
std::optional<XSizeHints> sizeRangeInHostPixels (juce::AudioProcessorEditor& editor, int logicalScale)
{
    auto* peer = editor.getPeer();
    auto* limits = editor.getConstrainer();
    if (peer == nullptr || limits == nullptr)
        return std::nullopt;

    // The editor's units in the host's pixels.
    const auto scale = (double) juce::Component::getApproximateScaleFactorForComponent (&editor)
                       * (double) juce::Desktop::getInstance().getGlobalScaleFactor()
                       * peer->getPlatformScaleFactor() / logicalScale;
    const auto inHostPixels = [scale] (int units) { return juce::jmax (1, juce::roundToInt (units * scale)); };

    // suil takes the base size for the one the window would have, in the place of the last
    // size the plug-in asked for, which JUCE gives in screen pixels.
    XSizeHints hints {};
    hints.flags = PMinSize | PMaxSize | PBaseSize;
    hints.base_width = inHostPixels (editor.getWidth());
    hints.base_height = inHostPixels (editor.getHeight());
    hints.min_width = inHostPixels (limits->getMinimumWidth());
    hints.min_height = inHostPixels (limits->getMinimumHeight());
    hints.max_width = inHostPixels (limits->getMaximumWidth());
    hints.max_height = inHostPixels (limits->getMaximumHeight());
    return hints;
}
} // namespace

void HostEmbedding::applySizeRange()
{
    auto* peer = editor.getPeer();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    auto hints = sizeRangeInHostPixels (editor, logicalScale);
    if (peer == nullptr || display == nullptr || ! hints)
        return;

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    XSetWMNormalHints (display, (Window) peer->getNativeHandle(), &*hints);
}

void HostEmbedding::editorPainted()
{
    if (! painted)
        applySizeRange();
    painted = true;
}

void HostEmbedding::askHostForSize()
{
    // The plug-in format's window tells the host the editor's size whenever the editor's
    // own bounds change (JUCE's LV2 wrapper through ui:resize, after which suil asks for the
    // range), and on the way places its window, which drops the range again: it goes back
    // on at once, before the host can ask.
    const auto bounds = editor.getBounds();
    editor.setBounds (bounds.withHeight (bounds.getHeight() + 1));
    editor.setBounds (bounds);
    applySizeRange();
}

bool HostEmbedding::sizeRangeIsOn() const
{
    auto* peer = editor.getPeer();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const auto wanted = sizeRangeInHostPixels (editor, logicalScale);
    if (peer == nullptr || display == nullptr || ! wanted)
        return true;

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    XSizeHints hints {};
    long supplied = 0;
    if (XGetWMNormalHints (display, (Window) peer->getNativeHandle(), &hints, &supplied) == 0)
        return false;
    return (hints.flags & (PMinSize | PMaxSize | PBaseSize)) == (PMinSize | PMaxSize | PBaseSize)
           && hints.base_width == wanted->base_width && hints.base_height == wanted->base_height
           && hints.min_width == wanted->min_width && hints.min_height == wanted->min_height
           && hints.max_width == wanted->max_width && hints.max_height == wanted->max_height;
}

void HostEmbedding::timerCallback()
{
    auto* peer = editor.getPeer();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (peer == nullptr || display == nullptr)
        return;

    const auto sizes = sizesInParent (display, (Window) peer->getNativeHandle());
    if (! sizes)
        return;

    // JUCE replaces the hints whenever it places its window, also where its bounds stay.
    if (! hostAskedForSize || ! sizeRangeIsOn())
    {
        applySizeRange();
        // The size the plug-in format's window asks for is in screen pixels, which a host
        // drawn at a scale would take for its own.
        if (logicalScale == 1)
            askHostForSize();
        hostAskedForSize = true;
    }

    if (logicalScale == 1)
    {
        const auto ratio = wholeRatio (sizes->own, sizes->parent);
        if (ratio > 1)
        {
            logicalScale = ratio;
            if (onLogicalScaleChanged != nullptr)
                onLogicalScaleChanged();
        }
    }

    // Shrunk to the host's logical size again: back to the room the host gave.
    if (logicalScale > 1 && sizes->own != sizes->parent && wholeRatio (sizes->own, sizes->parent) == logicalScale)
    {
        auto& window = peer->getComponent();
        const auto platformScale = peer->getPlatformScaleFactor();
        window.setSize (juce::roundToInt (sizes->parent.x / platformScale), juce::roundToInt (sizes->parent.y / platformScale));
    }
}
