#pragma once

// The page's messages applied to the processor. Each bridge runs on the message thread,
// inside the delivery of one script message; its user data is the VeltraneEditor that
// owns the web view. Null user data, and a null text or one that is not well-formed
// UTF-8, are ignored.

void midiOutputCallbackBridge (const char* portId, const unsigned char* bytes, int count, void* userData);
void scaleChangedCallbackBridge (const char* text, void* userData);
void chordChangedCallbackBridge (const char* text, void* userData);
void midiOutputsChangedCallbackBridge (const char* text, void* userData);
void availableChordsChangedCallbackBridge (const char* text, void* userData);
void availableScalesChangedCallbackBridge (const char* text, void* userData);
void availablePivotModulationsChangedCallbackBridge (const char* text, void* userData);
void nextChordSettingsChangedCallbackBridge (const char* text, void* userData);
void playSettingsChangedCallbackBridge (const char* text, void* userData);
void tablatureChangedCallbackBridge (const char* text, void* userData);
void sketchpadNodesChangedCallbackBridge (const char* text, void* userData);
void sketchpadNodeSelectedCallbackBridge (const char* text, void* userData);

/** "All notes off": silences every note the processor holds on its open ports. The text
    carries nothing, so any text or none acts; only null user data is ignored. */
void allNotesOffCallbackBridge (const char* text, void* userData);
