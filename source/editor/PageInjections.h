#pragma once

// What the editor puts into the page besides its pushes (PageScripts.h): the setup every
// page gets when its web view is built, the port list, the restores of saved settings and
// the version. Every inserted text goes through the one string-literal encoder.

#include "webview/client/WebViewHandle.h"
#include "webview/client/WebViewTypes.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_core/juce_core.h>

namespace overdeck::page
{
/** The page setup of this plug-in's web views: the user agent, the plug-in-mode script and
    the Web MIDI shim at document start, the handlers of the page messages installed at
    creation, and after every load the two probes and the script that enables Web MIDI. */
WebViewPageSetup makePageSetup();

/** Makes makePageSetup() the setup of every web view created from now on. */
void usePageSetup();

/** Logs logText and sends the embedded script of that name, its outcome logged as
    "operation success" or "operation error: ...". */
void injectPageScript (WebViewHandle view, const char* scriptName, const char* operation, const char* logText);
} // namespace overdeck::page

/** The port list: portListJsonUtf8 is the JSON array of { "id", "name" } (see
    makeMidiPortListJson); it reaches the page as a string literal. */
void injectMidiPorts (WebViewHandle webView, const char* portListJsonUtf8);

/** Restores: the saved JSON text is checked and sent as a string literal that the page
    parses. A text that is not valid JSON is logged and not sent. */
void injectMidiOutputsSettings (WebViewHandle webView, const char* savedJsonUtf8);
void injectNextChordSettings (WebViewHandle webView, const char* savedJsonUtf8);
void injectTablature (WebViewHandle webView, const char* savedJsonUtf8);
void injectPlaySettings (WebViewHandle webView, const char* savedJsonUtf8);

/** The version globals script ("__pluginVersion", "__pluginBuild") and the build badge
    script, with their texts as safe literals; run them with executeJavaScript. */
juce::String makeVersionGlobalsScript (const juce::String& version, const juce::String& build);
juce::String makeBuildBadgeScript (const juce::String& badgeText);

/** The port list text for injectMidiPorts: a JSON array without whitespace of
    {"id": identifier, "name": name} per device, in the given order. */
juce::String makeMidiPortListJson (const juce::Array<juce::MidiDeviceInfo>& devices);
