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

/** "Export MIDI": {"folder": text (empty for the default folder), "fileName": text,
    "replace": true when the user chose to replace a file of that name}. Writes the
    tablature as a MIDI file and answers the page with "midiExported" (with the next free
    name when the name was taken); a body that is no such object is answered with what was
    wrong with it. */
void exportMidiCallbackBridge (const char* text, void* userData);

/** "Open folder": {"folder": an absolute path}. Starts the file manager on it and answers
    the page with "exportFolderOpened". */
void openExportFolderCallbackBridge (const char* text, void* userData);
