// The web view embedded into a JUCE window through XEmbed, checked on a screenshot.

#include "WebViewTestSupport.h"

#include <gtest/gtest.h>

#include <juce_gui_extra/juce_gui_extra.h>

#include <X11/Xlib.h>

using namespace webviewtest;

namespace
{
struct HostWindow : juce::Component
{
    HostWindow()
    {
        setOpaque (true);
        addAndMakeVisible (socket);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0x30, 0x30, 0x30)); }
    void resized() override { socket.setBounds (getLocalBounds().reduced (40)); }

    juce::XEmbedComponent socket { true, false };
};

bool isColour (juce::Colour pixel, juce::uint8 r, juce::uint8 g, juce::uint8 b)
{
    return std::abs (pixel.getRed() - r) <= 2 && std::abs (pixel.getGreen() - g) <= 2 && std::abs (pixel.getBlue() - b) <= 2;
}
} // namespace

TEST (WebViewEmbedding, PageAppearsInsideTheJuceWindow)
{
    // A bare X server has no window manager, so some atoms JUCE asks for do not exist
    // and Xlib's default handler would end the process on the resulting errors.
    XSetErrorHandler ([] (Display*, XErrorEvent*)
                      { return 0; });
    HostWindow window;
    window.setBounds (60, 50, 480, 360);
    window.addToDesktop (0);
    window.setVisible (true);
    ASSERT_TRUE (runUntil ([&]
                           { return window.getPeer() != nullptr && window.isShowing(); },
                           10000));

    ScopedWebView view (createLoaded (fixtureFileUrl ("page.html"), 400, 280));
    ASSERT_NE (view.handle, nullptr);
    ASSERT_TRUE (attachWebViewToWindow (view.handle, window.socket.getHostWindowID()));

    const auto file = juce::File (OVERDECK_WEBVIEW_SCREENSHOT_DIR).getChildFile ("webview-embedded.png");
    const auto screen = window.getScreenBounds();
    const auto inside = screen.reduced (40);
    juce::Image shot;

    // Software rendering takes a moment after embedding.
    const bool pageShown = runUntil ([&]
                                     {
        shot = takeScreenshot (file);
        return shot.isValid() && isColour (shot.getPixelAt (inside.getCentreX(), inside.getCentreY()), 0, 170, 85); },
                                     30000);

    ASSERT_TRUE (shot.isValid()) << "no screenshot at " << file.getFullPathName();
    EXPECT_TRUE (pageShown) << "screenshot: " << file.getFullPathName();

    // The page fills the socket and stays inside it; the rest is the window's own grey.
    EXPECT_TRUE (isColour (shot.getPixelAt (inside.getX() + 3, inside.getY() + 3), 0, 170, 85));
    EXPECT_TRUE (isColour (shot.getPixelAt (inside.getRight() - 4, inside.getBottom() - 4), 0, 170, 85));
    EXPECT_TRUE (isColour (shot.getPixelAt (screen.getX() + 10, screen.getY() + 10), 0x30, 0x30, 0x30));
    EXPECT_TRUE (isColour (shot.getPixelAt (screen.getRight() - 10, screen.getBottom() - 10), 0x30, 0x30, 0x30));
}

TEST (WebViewEmbedding, TheViewFillsAWindowWhoseOwnerNeverSizesIt)
{
    // A plain X window, not an XEmbed socket: nothing resizes what is embedded into it.
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    XSetErrorHandler ([] (Display*, XErrorEvent*)
                      { return 0; });
    const auto socket = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 400, 280, 0, 0, 0);
    XMapWindow (display, socket);
    XSync (display, False);

    ScopedWebView view (createLoaded (fixtureFileUrl ("page.html"), 120, 90));
    ASSERT_NE (view.handle, nullptr);
    const auto unembedded = getWebViewPlugWindowId (view.handle);
    ASSERT_TRUE (attachWebViewToWindow (view.handle, socket));

    unsigned int width = 0, height = 0;
    const bool filled = runUntil ([&]
                                  {
        const auto plug = getWebViewPlugWindowId (view.handle);
        Window root;
        int x, y;
        unsigned int border, depth;
        return plug != unembedded
               && XGetGeometry (display, (Window) plug, &root, &x, &y, &width, &height, &border, &depth) != 0
               && width == 400 && height == 280; },
                                  10000);
    EXPECT_TRUE (filled) << "the embedded view is " << width << "x" << height;

    view.handle = (destroyWebView (view.handle), nullptr);
    XDestroyWindow (display, socket);
    XCloseDisplay (display);
}
