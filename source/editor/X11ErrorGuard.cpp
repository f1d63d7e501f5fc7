#include "editor/X11ErrorGuard.h"

// JUCE's X11 declarations, with Xlib's macros undone where they clash with JUCE's names.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

namespace
{
// Message thread only, like the guards; the handler runs there too (Xlib calls it while
// JUCE reads events or waits for a reply).
int guards = 0;
Display* juceDisplay = nullptr;
XErrorHandler previousHandler = nullptr;
bool handlerInChain = false;

int ignoreErrorsOfJuceDisplay (Display* display, XErrorEvent* event)
{
    if (display == juceDisplay)
        return 0;
    return previousHandler != nullptr ? previousHandler (display, event) : 0;
}

void keepThisLibraryLoaded()
{
    Dl_info info {};
    if (dladdr (reinterpret_cast<void*> (&ignoreErrorsOfJuceDisplay), &info) != 0 && info.dli_fname != nullptr)
        dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE); // a reference never given back
}
} // namespace

X11EmbeddingErrorsIgnored::X11EmbeddingErrorsIgnored()
{
    if (guards++ > 0)
        return;

    juceDisplay = juce::XWindowSystem::getInstance()->getDisplay();
    if (juceDisplay == nullptr || handlerInChain)
        return;

    previousHandler = XSetErrorHandler (ignoreErrorsOfJuceDisplay);
    handlerInChain = true;
}

X11EmbeddingErrorsIgnored::~X11EmbeddingErrorsIgnored()
{
    if (--guards > 0 || juceDisplay == nullptr)
        return;

    XSync (juceDisplay, False);

    const auto current = XSetErrorHandler (previousHandler);
    if (current == ignoreErrorsOfJuceDisplay)
    {
        handlerInChain = false;
        previousHandler = nullptr;
        juceDisplay = nullptr;
        return;
    }

    // Installed over ours: theirs stays, still chained to this one.
    XSetErrorHandler (current);
    keepThisLibraryLoaded();
}
