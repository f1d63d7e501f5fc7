#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Which copy of the web app the editor loads.
namespace WebAppAddress
{
/** The build's remote base address (no trailing slash), or the one set with setBaseUrl;
    empty when there is no remote app. Message thread only. */
juce::String getBaseUrl();

/** Replaces the remote base address for this process. */
void setBaseUrl (const juce::String& baseUrl);

/** index.html of the local copy for a plug-in binary: the VST3 contents folder two levels
    above the binary, else the folder of the binary itself (LV2 bundle, Standalone). */
juce::File findLocalWebApp (const juce::File& pluginBinary);

/** "file://" + the local copy's path; otherwise the remote fallback page, or (with no
    remote base) a small built-in page that says the web app is missing. */
juce::String getLocalWebAppUrl (const juce::String& baseUrl, const juce::File& pluginBinary, juce::int64 timeMillis);

/** Whether the remote page is probed before an address is chosen: a base is set and
    "VT_LOCAL_UI" is not exactly "1". */
bool shouldProbe (const juce::String& baseUrl, const juce::String& localUiSetting);

/** The address once the probe is over: the remote page when it answered, else the local copy. */
juce::String addressAfterProbe (const juce::String& baseUrl, const juce::File& pluginBinary, bool answered, juce::int64 timeMillis);

/** The address the editor opens: the local copy when "VT_LOCAL_UI" is exactly "1" or no
    base is set; otherwise the remote page when its probe answers, else the local copy. */
juce::String chooseAddress (const juce::String& baseUrl, const juce::File& pluginBinary,
                            const juce::String& localUiSetting, juce::int64 timeMillis);

/** Whether anything answers at base + "/favicon.ico" within two seconds. */
bool probeRemote (const juce::String& baseUrl);

/** probeRemote on a thread of its own, never the caller's: onAnswer gets whether the remote
    app answered, on the message thread. Callers that ask while a probe of the same base is
    out share its answer. */
void probeRemoteInBackground (const juce::String& baseUrl, std::function<void (bool answered)> onAnswer);
} // namespace WebAppAddress
