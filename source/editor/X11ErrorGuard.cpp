#include "editor/X11ErrorGuard.h"

// Kept apart from JUCE's headers: Xlib's macros clash with its names.
#include <X11/Xlib.h>

namespace
{
int ignoreError (Display*, XErrorEvent*) { return 0; }
} // namespace

ScopedX11ErrorsIgnored::ScopedX11ErrorsIgnored() :
    previousHandler (reinterpret_cast<void*> (XSetErrorHandler (ignoreError)))
{
}

ScopedX11ErrorsIgnored::~ScopedX11ErrorsIgnored()
{
    XSetErrorHandler (reinterpret_cast<XErrorHandler> (previousHandler));
}
