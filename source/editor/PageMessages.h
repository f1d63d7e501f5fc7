#pragma once

// The messages the page posts to the plug-in (window.webkit.messageHandlers.<name>), one
// callback per message name and web view, and the watcher scripts that post them. The
// table in PageMessages.cpp is the only place that names them: adding a message touches
// these two files and its script, not the web view host.

#include "webview/client/WebViewHandle.h"

#include <juce_core/juce_core.h>

/** A text message from the page: UTF-8 text (never null) and the registered user data. */
using WebViewTextCallback = void (*) (const char* utf8, void* userData);

/** Raw MIDI from the page's Web MIDI shim: port id, bytes, byte count, user data. */
using WebViewMidiCallback = void (*) (const char* portUtf8, const unsigned char* bytes, int count, void* userData);

//==============================================================================
// Callbacks. Registering again replaces the earlier callback and user data. The two
// sketchpad registrations also install their message handlers in the page.

void setMidiOutputCallback (WebViewHandle webView, WebViewMidiCallback callback, void* userData);
void setScaleChangedCallback (WebViewHandle webView, WebViewTextCallback callback, void* userData);
void setChordChangedCallback (WebViewHandle webView, WebViewTextCallback callback, void* userData);
void setMidiOutputsChangedCallback (WebViewHandle webView, WebViewTextCallback callback, void* userData);
void setNextChordSettingsChangedCallback (WebViewHandle webView, WebViewTextCallback callback, void* userData);
void setTablatureChangedCallback (WebViewHandle webView, WebViewTextCallback callback, void* userData);
void setAvailableChordsChangedCallback (WebViewHandle webView, WebViewTextCallback callback, void* userData);
void setAvailableScalesChangedCallback (WebViewHandle webView, WebViewTextCallback callback, void* userData);
void setAvailablePivotModulationsChangedCallback (WebViewHandle webView, WebViewTextCallback callback, void* userData);
void setSketchpadNodesChangedCallback (WebViewHandle webView, WebViewTextCallback callback, void* userData);
void setSketchpadNodeSelectedCallback (WebViewHandle webView, WebViewTextCallback callback, void* userData);
/** "All notes off" from the page; the text is empty when the page sent no body. */
void setAllNotesOffCallback (WebViewHandle webView, WebViewTextCallback callback, void* userData);
void setPlaySettingsChangedCallback (WebViewHandle webView, WebViewTextCallback callback, void* userData);
/** "Export MIDI": the text is the JSON object {"folder", "fileName"} as the page sent it. */
void setExportMidiCallback (WebViewHandle webView, WebViewTextCallback callback, void* userData);
/** "Open folder" after an export: the text is the JSON object {"folder"}. */
void setOpenExportFolderCallback (WebViewHandle webView, WebViewTextCallback callback, void* userData);

//==============================================================================
// Watchers: each injects the script (source/editor/scripts/) that posts one message.

void injectScaleWatcher (WebViewHandle webView);
void injectChordWatcher (WebViewHandle webView);
void injectMidiOutputsWatcher (WebViewHandle webView);
void injectAvailableChordsWatcher (WebViewHandle webView);
void injectAvailableScalesWatcher (WebViewHandle webView);
void injectAvailablePivotModulationsWatcher (WebViewHandle webView);
void injectNextChordSettingsWatcher (WebViewHandle webView);
void injectTablatureWatcher (WebViewHandle webView);
void injectSketchpadNodesWatcher (WebViewHandle webView);
void injectSketchpadSelectionWatcher (WebViewHandle webView);
void injectAllNotesOffWatcher (WebViewHandle webView);
void injectPlaySettingsWatcher (WebViewHandle webView);
void injectExportMidiWatcher (WebViewHandle webView);
void injectOpenExportFolderWatcher (WebViewHandle webView);

namespace overdeck::page
{
/** Names of the messages whose handlers every web view gets when it is built. */
juce::StringArray pageMessageHandlersAtCreation();
} // namespace overdeck::page
