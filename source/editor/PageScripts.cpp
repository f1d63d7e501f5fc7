/*
 * Builds the JavaScript snippets the editor runs in the page. Each snippet dispatches a
 * CustomEvent on window, with its data in the event's detail. Every string goes through
 * toJavaScriptStringLiteral, while numbers and booleans are written straight into the script text.
 * The event helper and flag below are shared by the export and timeline scripts.
 */
#include "editor/PageScripts.h"

#include "processor/SketchpadJson.h"
#include "webview/client/JavaScriptLiteral.h"

juce::String PageScripts::setChord (const juce::String& chordName, int pushSerial)
{
    // The pushSerial field is added only when the serial is above zero, so setChord(name, 3) gives
    // detail { chordName: <literal>, pushSerial: 3 } and setChord(name) gives { chordName:
    // <literal> }.
    return "window.dispatchEvent(new CustomEvent('setChord', { detail: { chordName: "
           + toJavaScriptStringLiteral (chordName) + (pushSerial > 0 ? ", pushSerial: " + juce::String (pushSerial) : juce::String())
           + " }}));";
}

juce::String PageScripts::setScale (const juce::String& scaleId)
{
    return "window.dispatchEvent(new CustomEvent('setScale', { detail: { scale: "
           + toJavaScriptStringLiteral (scaleId) + " }}));";
}

juce::String PageScripts::setScaleWithPending (const juce::String& scaleId)
{
    // The name is encoded once, and that one literal is both stored in window.__pendingScale and
    // sent in the event.
    const auto literal = toJavaScriptStringLiteral (scaleId);
    return "window.__pendingScale = " + literal + "; window.dispatchEvent(new CustomEvent('setScale', { detail: { scale: "
           + literal + " }}));";
}

juce::String PageScripts::setBpm (double bpm)
{
    // Written with two decimals, so a bpm of 120 becomes "120.00".
    return "window.dispatchEvent(new CustomEvent('setBpm', { detail: { bpm: " + juce::String (bpm, 2) + " } }));";
}

juce::String PageScripts::selectSketchpadNode (const juce::String& nodeId, int slot)
{
    return "window.dispatchEvent(new CustomEvent('selectSketchpadNode', { detail: { nodeId: "
           + toJavaScriptStringLiteral (nodeId) + ", index: " + juce::String (slot) + " } }));";
}

juce::String PageScripts::setSketchpadNodes (const juce::String& nodesJson)
{
    // The JSON text arrives in the page as a string literal and is parsed there by JSON.parse, so
    // it is never run as script code.
    return "window.dispatchEvent(new CustomEvent('setSketchpadNodes', { detail: { nodes: JSON.parse("
           + toJavaScriptStringLiteral (nodesJson) + ") } }));";
}

juce::String PageScripts::sketchpadNodesJson (const VeltraneProcessor::SketchpadNodeList& nodes)
{
    return toStrictJson (sketchpadNodesToVar (nodes));
}

namespace
{
juce::String event (const char* name, const juce::String& detail)
{
    // The name goes into the quotes unencoded and the detail is inserted raw. Callers pass
    // constant names and encode each string inside detail themselves.
    return "window.dispatchEvent(new CustomEvent('" + juce::String (name) + "', { detail: " + detail + " }));";
}

juce::String flag (bool value) { return value ? "true" : "false"; }
} // namespace

juce::String PageScripts::midiExported (bool ok, const juce::String& path, const juce::String& folder, const juce::String& message,
                                        bool taken, const juce::String& freeName)
{
    return event ("midiExported", "{ ok: " + flag (ok) + ", path: " + toJavaScriptStringLiteral (path) + ", folder: "
                                      + toJavaScriptStringLiteral (folder) + ", message: " + toJavaScriptStringLiteral (message)
                                      + ", taken: " + flag (taken) + ", freeName: " + toJavaScriptStringLiteral (freeName) + " }");
}

juce::String PageScripts::exportFolderOpened (bool ok, const juce::String& folder, const juce::String& message)
{
    return event ("exportFolderOpened", "{ ok: " + flag (ok) + ", folder: " + toJavaScriptStringLiteral (folder)
                                            + ", message: " + toJavaScriptStringLiteral (message) + " }");
}

juce::String PageScripts::setExportFolder (const juce::String& folder, const juce::String& fileName)
{
    return event ("setExportFolder", "{ folder: " + toJavaScriptStringLiteral (folder) + ", fileName: "
                                         + toJavaScriptStringLiteral (fileName) + " }");
}

juce::String PageScripts::setTimelineStep (int step, const juce::String& scaleId, const juce::String& chordName)
{
    // The step is written as a plain integer, so -1 reaches the page as -1.
    return event ("setTimelineStep", "{ step: " + juce::String (step) + ", scale: " + toJavaScriptStringLiteral (scaleId)
                                         + ", chordName: " + toJavaScriptStringLiteral (chordName) + " }");
}
