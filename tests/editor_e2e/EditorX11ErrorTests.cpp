// X errors of the embedding. A plug-in runs under the host's X error handler (or Xlib's
// default one, which ends the process), and embedding another process's window makes JUCE
// send requests about windows that may already be gone.

#include <gtest/gtest.h> // before Xlib, whose None macro it would meet

#include <vector>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "editor/PluginEditor.h"
#include "support/FakeMidiDevices.h"

namespace
{
std::vector<Display*> seenByHost;
XErrorHandler belowTheLateHandler = nullptr;

int hostHandler (Display* display, XErrorEvent*)
{
    seenByHost.push_back (display);
    return 0;
}

/** Another library's handler, installed while an editor is open, that passes errors on. */
int lateHandler (Display* display, XErrorEvent* event)
{
    return belowTheLateHandler (display, event);
}

/** How many errors the host's handler got for a request that fails on `display`. */
int hostSeesErrorOf (Display* display)
{
    seenByHost.clear();
    XMapWindow (display, (Window) 0x7ffffff1); // no such window: BadWindow
    XSync (display, False);
    return (int) seenByHost.size();
}

class EditorX11Errors : public ::testing::Test
{
protected:
    EditorX11Errors()
    {
        // No helper is needed: the editor ignores its connection's errors from the start.
        setWebViewHelperExecutable (juce::File ("/nonexistent/overdeck-webview-helper"));
        hostsOwnConnection = XOpenDisplay (nullptr);
        original = XSetErrorHandler (hostHandler);
    }

    ~EditorX11Errors() override
    {
        XSetErrorHandler (original);
        if (hostsOwnConnection != nullptr)
            XCloseDisplay (hostsOwnConnection);
        setWebViewHelperExecutable (juce::File (OVERDECK_WEBVIEW_HELPER_PATH));
    }

    std::unique_ptr<VeltraneEditor> openEditor (VeltraneProcessor& processor)
    {
        return std::make_unique<VeltraneEditor> (processor);
    }

    Display* const juceDisplay = juce::XWindowSystem::getInstance()->getDisplay();
    Display* hostsOwnConnection = nullptr;
    XErrorHandler original = nullptr;
    VeltraneProcessor first { makeFakeDevices() }, second { makeFakeDevices() };
};
} // namespace

TEST_F (EditorX11Errors, ErrorsOnTheEditorsConnectionStayAwayFromTheHostWhileAnEditorIsOpen)
{
    ASSERT_NE (juceDisplay, nullptr);
    ASSERT_NE (hostsOwnConnection, nullptr);
    EXPECT_EQ (hostSeesErrorOf (juceDisplay), 1);

    auto a = openEditor (first);
    auto b = openEditor (second);
    EXPECT_EQ (hostSeesErrorOf (juceDisplay), 0);
    EXPECT_EQ (hostSeesErrorOf (hostsOwnConnection), 1) << "the host's own errors still reach its handler";

    a.reset();
    EXPECT_EQ (hostSeesErrorOf (juceDisplay), 0) << "another editor is still open";

    b.reset();
    EXPECT_EQ (XSetErrorHandler (hostHandler), hostHandler) << "the host's handler is back in place";
    EXPECT_EQ (hostSeesErrorOf (juceDisplay), 1);
}

TEST_F (EditorX11Errors, AHandlerInstalledOverTheEditorsStaysAndTheChainNeverLoops)
{
    auto a = openEditor (first);
    belowTheLateHandler = XSetErrorHandler (lateHandler);
    a.reset();
    EXPECT_EQ (XSetErrorHandler (lateHandler), lateHandler) << "the later handler was not removed";

    // A new editor joins the chain it is still part of instead of installing itself again.
    auto b = openEditor (second);
    EXPECT_EQ (hostSeesErrorOf (hostsOwnConnection), 1);
    EXPECT_EQ (hostSeesErrorOf (juceDisplay), 0);
    b.reset();
    EXPECT_EQ (hostSeesErrorOf (hostsOwnConnection), 1);
}
