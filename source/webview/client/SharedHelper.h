#pragma once

// One helper process serves every web view of this process that uses the same executable
// and display. Its views are named by their serial in each request and report
// (source/webview/PROTOCOL.md). A helper whose last view ended stays running for the warm
// time, so that the next editor does not wait for WebKitGTK to start again.
// Message thread only.

#include "webview/client/HelperConnection.h"
#include "webview/client/HelperProcess.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <vector>

#include <sys/types.h>

namespace overdeck::webview
{
struct SharedHelper
{
    juce::uint64 serial = 0;
    juce::String key; // executable and display
    juce::String path;
    pid_t pid = -1;
    HelperConnection connection;
    HelperOutput output;
    std::vector<juce::uint64> views; // serials of the web views it serves
    std::unique_ptr<juce::Timer> warmTimer;

    bool ended = false; // its connection ended or it was ended here
    bool exitPending = false; // its connection ended; its views wait to learn how it ended
    HelperExit exit;
};

/** The running helper of this executable and display, or a newly started one
        (startedNow true). nullptr, with the system's reason in error, when none could be
        started. */
std::shared_ptr<SharedHelper> acquireHelper (const juce::File& executable, bool& startedNow, juce::String& error);

/** The helper with this serial while new views may still join it. */
std::shared_ptr<SharedHelper> findHelper (juce::uint64 serial);

/** The view no longer uses the helper. The last view leaves the helper warm, or ends it
        when the warm time is zero or its connection is gone. */
void releaseHelper (SharedHelper& helper, juce::uint64 viewSerial);

/** No new view joins the helper any more (its connection ended or it failed). */
void retireHelper (SharedHelper& helper);

/** Closes the connection (the helper leaves at end of file) and hands the process to the
        reaper: a second to leave, then it is killed. */
void endHelper (SharedHelper& helper);

/** How long a helper without views stays running, in milliseconds. */
void setSharedHelperWarmTime (int milliseconds);
} // namespace overdeck::webview
