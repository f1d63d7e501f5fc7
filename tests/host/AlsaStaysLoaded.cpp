// Restoring a state with open ports makes the plug-in open the ALSA sequencer, and ALSA
// keeps its parsed configuration in a global of libasound for the rest of the process.
// A host process that does not link ALSA itself loads libasound only as the plug-in's
// dependency and unloads it with the plug-in, which leaves that configuration unreachable
// and LeakSanitizer reports it. Real hosts keep libasound loaded, so the tests do too.

#include <dlfcn.h>

namespace
{
const bool alsaStaysLoaded = dlopen ("libasound.so.2", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE) != nullptr;
}
