#pragma once

// The helper process: where its executable is, starting it on one end of a socket pair,
// ending it, and the folders its web view keeps website data in. See
// source/webview/PROTOCOL.md for what travels over the socket.

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace overdeck::webview
{
struct StartedHelper
{
    pid_t pid = -1;
    int fd = -1; // the plug-in's end of the connection
};

/** Starts the executable with the other end of a new socket pair as its connection.
        On failure logs why and returns pid -1 and fd -1. */
StartedHelper startHelper (const juce::File& executable);

/** Waits briefly for a helper whose connection has been closed, then kills it. */
void endHelperProcess (pid_t pid);

/** Persistent website data and cache, below $XDG_DATA_HOME and $XDG_CACHE_HOME. */
juce::String websiteDataFolder();
juce::String websiteCacheFolder();
} // namespace overdeck::webview
