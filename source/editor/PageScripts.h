#pragma once

#include "processor/PluginProcessor.h"

#include <juce_core/juce_core.h>

// Scripts the editor pushes into the page. Every inserted text goes through one safe
// string-literal encoder, so names with quotes or backslashes arrive intact.
namespace PageScripts
{
/** `pushSerial` (when above 0) tags the push: the page's answer carries it back as
    "echoOf", and an answer to the plug-in's own push changes nothing. */
juce::String setChord (const juce::String& chordName, int pushSerial = 0);
juce::String setScale (const juce::String& scaleId);
juce::String setScaleWithPending (const juce::String& scaleId);
juce::String setBpm (double bpm);
juce::String selectSketchpadNode (const juce::String& nodeId, int slot);

/** Hands the stored nodes (a JSON array text) back to the page without an answer. */
juce::String setSketchpadNodes (const juce::String& nodesJson);

/** What an export came to: {ok, path, folder, message, taken, freeName} in a
    "midiExported" event; taken when a file of the name asked for was there, with the
    next free name offered instead. */
juce::String midiExported (bool ok, const juce::String& path, const juce::String& folder, const juce::String& message,
                           bool taken = false, const juce::String& freeName = {});

/** Whether the file manager could be started on a folder: an "exportFolderOpened" event. */
juce::String exportFolderOpened (bool ok, const juce::String& folder, const juce::String& message);

/** The folder exports go to unless the user names another, and the file name the
    project's last export used (empty: the page's default): a "setExportFolder" event. */
juce::String setExportFolder (const juce::String& folder, const juce::String& fileName);

/** The step the host's transport plays (-1 for none), with its scale and chord: a
    "setTimelineStep" event {step, scale, chordName}. */
juce::String setTimelineStep (int step, const juce::String& scaleId, const juce::String& chordName);

/** The nodes as strict, compact JSON that the page's JSON.parse reads whatever the names hold. */
juce::String sketchpadNodesJson (const VeltraneProcessor::SketchpadNodeList& nodes);
} // namespace PageScripts
