#include "editor/X11ErrorGuard.h"

// JUCE's X11 declarations, with Xlib's macros undone where they clash with JUCE's names.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
int ignoreError (Display*, XErrorEvent*) { return 0; }

/** Waits until the X server has answered every request sent so far, so that their errors
    reach the handler in force now rather than whichever handler follows. */
void syncWithServer()
{
    if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
        if (auto* display = windowSystem->getDisplay())
            XSync (display, False);
}
} // namespace

ScopedX11ErrorsIgnored::ScopedX11ErrorsIgnored()
{
    syncWithServer();
    previousHandler = reinterpret_cast<void*> (XSetErrorHandler (ignoreError));
}

ScopedX11ErrorsIgnored::~ScopedX11ErrorsIgnored()
{
    syncWithServer();
    XSetErrorHandler (reinterpret_cast<XErrorHandler> (previousHandler));
}
