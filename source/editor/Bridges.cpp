/*
 * Each function here is a callback that the web view calls with one page text and the editor as
 * user data. It first turns the text into a juce::String through readPageText, which refuses null
 * or malformed UTF-8, then reads any JSON through UntrustedText and clamps numbers to their ranges
 * before calling into the editor's processor. The scale and chord bridges also publish what was
 * picked through SharedScaleState. The scale bridge reads and writes the editor's
 * initialScaleSynced, pushingScaleToPage, lastScaleRoot and lastScaleClass. The export and
 * open-folder bridges answer the page through pushToPage with scripts built by PageScripts.
 */
#include "editor/Bridges.h"

#include "common/UntrustedText.h"
#include "editor/PageScripts.h"
#include "editor/PluginEditor.h"
#include "engine/ScaleModel.h"
#include "persistence/DiagLog.h"
#include "persistence/MidiFileExport.h"
#include "persistence/SharedScaleState.h"
#include "processor/HostParameters.h"

#include <cstring>
#include <optional>

namespace
{
// A plain cast with no check on the type; a null user data stays null, and every bridge tests for
// that before using it.
VeltraneEditor* editorFrom (void* userData) { return static_cast<VeltraneEditor*> (userData); }

/** A page text as a juce::String; false for a null text or one that is not well-formed
    UTF-8, which the bridges ignore whole like a missing text. */
bool readPageText (const char* text, juce::String& out)
{
    // std::strlen needs a NUL-terminated text. When readUtf8 refuses the bytes, `out` keeps its
    // old value and the caller returns.
    return text != nullptr && UntrustedText::readUtf8 (text, std::strlen (text), out);
}

// The dynamic_cast gives null when the id names no parameter, or one that is not a choice, and the
// callers then skip that parameter.
juce::AudioParameterChoice* choiceParameter (VeltraneProcessor& p, const char* id)
{
    return dynamic_cast<juce::AudioParameterChoice*> (p.getParameterState().getParameter (id));
}

// One bit per pitch class from 0 to 11. Elements outside that range, or not numbers, are ignored,
// a repeated class sets the same bit again, and a value that is no array gives 0. For example, [0,
// 4, 7] sets bits 0, 4 and 7: 1 + 16 + 128 = 0x91.
unsigned short maskOf (const juce::var& pitchClasses)
{
    unsigned short mask = 0;
    if (const auto* elements = pitchClasses.getArray())
        for (const auto& element : *elements)
            if (const auto pc = UntrustedText::toInt (element); pc >= 0 && pc <= 11)
                mask = (unsigned short) (mask | (1u << pc));
    return mask;
}

/** The non-empty texts of a JSON array; nothing when the text is no array, which leaves
    the processor's list as it was. */
std::optional<juce::StringArray> readTextList (const juce::String& text)
{
    // A text past UntrustedText's nesting or number limits parses to a void var, so getArray gives
    // null and the list is kept as it was.
    const auto parsed = UntrustedText::parseJson (text);
    const auto* elements = parsed.getArray();
    if (elements == nullptr)
        return std::nullopt;

    juce::StringArray list;
    // Each element becomes text, so ["a", "", 3] gives "a" and "3", with the empty entry dropped.
    // An empty array still gives a list, which empties the processor's list.
    for (const auto& element : *elements)
        if (const auto entry = element.toString(); entry.isNotEmpty())
            list.add (entry);
    return list;
}

/** A text field of a page request, at most `maxBytes` long; false when it is missing, no
    text or longer. */
bool readRequestText (const juce::var& request, const char* field, int maxBytes, juce::String& out)
{
    // A missing field reads as a void var, which is not a string. The limit counts UTF-8 bytes,
    // not characters, so "é" counts as 2.
    const auto& value = request[field];
    if (! value.isString() || value.toString().getNumBytesAsUTF8() > (size_t) maxBytes)
        return false;
    out = value.toString();
    return true;
}

// With no web view open, the script is dropped and the page never gets this answer.
void pushToPage (VeltraneEditor& editor, const juce::String& script)
{
    if (editor.webView != nullptr)
        executeJavaScript (editor.webView, script.toRawUTF8());
}
} // namespace

// The port id must be readable UTF-8, and a null or empty byte buffer is ignored. The message is
// built from `count` bytes and given timestamp 0.
void midiOutputCallbackBridge (const char* portId, const unsigned char* bytes, int count, void* userData)
{
    auto* editor = editorFrom (userData);
    juce::String port;
    if (editor == nullptr || ! readPageText (portId, port) || bytes == nullptr || count <= 0)
        return;

    editor->audioProcessor.playPageMidi (port, juce::MidiMessage (bytes, count, 0.0));
}

void scaleChangedCallbackBridge (const char* text, void* userData)
{
    auto* editor = editorFrom (userData);
    juce::String scaleId;
    if (editor == nullptr || ! readPageText (text, scaleId))
        return;

    auto& p = editor->audioProcessor;
    // classIndexOfToken gives a negative index when the name's class token is unknown; that case
    // is handled below.
    const auto root = VeltraneProcessor::parseRootFromScaleName (scaleId);
    const auto classIndex = ScaleModel::classIndexOfToken (VeltraneProcessor::parseScaleClassFromScaleName (scaleId));
    // Parameters move only after the first scale sync and never while the editor is itself pushing
    // a scale to the page, so the page's reply to that push does not turn into a host automation
    // change.
    const auto mayMoveParameters = editor->initialScaleSynced && ! editor->pushingScaleToPage;

    // When the parameters move to the pick, the block that follows them sends its markers:
    // queued here too, the host would get the pair twice.
    auto* rootNow = choiceParameter (p, HostParameters::scaleRoot);
    auto* classNow = choiceParameter (p, HostParameters::scaleClass);
    // This is true only when a parameter will really change. For example, a pick of root 2 while
    // the root parameter is at 0 passes false to handleScaleChange; a pick equal to both current
    // indices passes true.
    const auto parametersMove = mayMoveParameters && classIndex >= 0 && root >= 0 && root <= ScaleModel::lastRoot
                                && rootNow != nullptr && classNow != nullptr
                                && (root != rootNow->getIndex() || classIndex != classNow->getIndex());
    p.handleScaleChange (scaleId, ! parametersMove);

    if (auto* rootParam = choiceParameter (p, HostParameters::scaleRoot); rootParam != nullptr && root >= 0 && root <= ScaleModel::lastRoot)
    {
        if (mayMoveParameters && root != rootParam->getIndex())
            rootParam->setValueNotifyingHost ((float) root / (float) ScaleModel::lastRoot);
        // The editor records the root even when the parameter is left alone, such as before the
        // initial sync.
        editor->lastScaleRoot = root;
    }

    // An unknown class ends the bridge before anything is published, although the root parameter
    // above may already have moved.
    if (classIndex < 0)
        return;

    if (auto* classParam = choiceParameter (p, HostParameters::scaleClass))
    {
        if (mayMoveParameters && classIndex != classParam->getIndex())
            classParam->setValueNotifyingHost ((float) classIndex / (float) ScaleModel::lastClass);
        editor->lastScaleClass = classIndex;
    }

    SharedScaleState::getInstance().publishScale (root, classIndex);
}

void chordChangedCallbackBridge (const char* text, void* userData)
{
    auto* editor = editorFrom (userData);
    juce::String chordText;
    if (editor == nullptr || ! readPageText (text, chordText))
        return;

    DiagLogEditor::log ("[D] handleChordChanged() called from WebView");

    const auto chord = UntrustedText::parseJson (chordText);
    // isJsonObject also accepts an array. An array has no properties, so it reads root as -1 and
    // stops at the root check below.
    if (! UntrustedText::isJsonObject (chord))
    {
        DiagLogEditor::log ("[D] handleChordChanged: INVALID JSON");
        return;
    }

    // The page answers the plug-in's own chord push with the chord it was told: the block
    // decided that chord already, and its answer must not change the host's stream late.
    if (chord.hasProperty ("echoOf"))
    {
        DiagLogEditor::log ("[D] handleChordChanged: the page's answer to the plug-in's chord push "
                            + std::to_string (UntrustedText::toInt (chord.getProperty ("echoOf", 0))) + ": nothing changes");
        return;
    }

    // Defaulting to -1 lets a missing root fail the range check.
    const auto root = UntrustedText::toInt (chord.getProperty ("root", -1));
    const auto pitchClasses = chord.getProperty ("pitchClasses", {});
    if (root < 0 || root > 11 || ! pitchClasses.isArray())
        return;

    const auto mask = maskOf (pitchClasses);
    const auto name = chord.getProperty ("name", {}).toString();

    std::vector<int> voicing;
    // Only in-range notes are kept, in the page's order: [60, 200, 64] gives 60 and 64.
    if (const auto* notes = chord.getProperty ("original_voicing", {}).getArray())
        for (const auto& note : *notes)
            if (const auto n = UntrustedText::toInt (note); n >= 0 && n <= 127)
                voicing.push_back (n);

    DiagLogEditor::log (("[D] handleChordChanged: name=" + name + " root=" + juce::String (root) + " bitmask=0x"
                         + ScaleModel::maskToHex (mask) + " voicing=" + ScaleModel::noteListText (voicing))
                            .toStdString());
    DiagLogEditor::log ("[D] handleChordChanged -> calling setCurrentChord with voicing");

    // The processor gets the chord before it is published to the shared state.
    editor->audioProcessor.setCurrentChord (name, root, mask, voicing);
    SharedScaleState::getInstance().publishChord (root, mask, name);
}

void midiOutputsChangedCallbackBridge (const char* text, void* userData)
{
    auto* editor = editorFrom (userData);
    juce::String settings;
    if (editor == nullptr || ! readPageText (text, settings))
        return;

    // The text is handed on unparsed; reading it is the processor's job.
    editor->audioProcessor.applyOutputSettings (settings);
}

void availableChordsChangedCallbackBridge (const char* text, void* userData)
{
    auto* editor = editorFrom (userData);
    juce::String chordsText;
    if (editor == nullptr || ! readPageText (text, chordsText))
        return;

    // Only an array replaces the list. An empty array clears it, while a text that is no array
    // leaves the old list in place.
    const auto parsed = UntrustedText::parseJson (chordsText);
    const auto* elements = parsed.getArray();
    if (elements == nullptr)
        return;

    juce::Array<VeltraneProcessor::ChordOption> chords;
    // Elements that are no object are skipped. Each kept entry takes name, root (via toInt) and a
    // pitch-class mask, defaulting to an empty name, root 0 and mask 0.
    for (const auto& element : *elements)
        if (UntrustedText::isJsonObject (element))
            chords.add ({ element.getProperty ("name", {}).toString(), UntrustedText::toInt (element.getProperty ("root", 0)),
                          maskOf (element.getProperty ("pitchClasses", {})) });

    editor->audioProcessor.replaceAvailableChords (std::move (chords));
}

void availableScalesChangedCallbackBridge (const char* text, void* userData)
{
    juce::String listText;
    if (auto* editor = editorFrom (userData); editor != nullptr && readPageText (text, listText))
        if (auto list = readTextList (listText))
            editor->audioProcessor.replaceAvailableScales (std::move (*list));
}

void availablePivotModulationsChangedCallbackBridge (const char* text, void* userData)
{
    juce::String listText;
    if (auto* editor = editorFrom (userData); editor != nullptr && readPageText (text, listText))
        if (auto list = readTextList (listText))
            editor->audioProcessor.replaceAvailablePivotModulations (std::move (*list));
}

void nextChordSettingsChangedCallbackBridge (const char* text, void* userData)
{
    juce::String settings;
    if (auto* editor = editorFrom (userData); editor != nullptr && readPageText (text, settings))
        editor->audioProcessor.storeNextChordSettings (settings);
}

void playSettingsChangedCallbackBridge (const char* text, void* userData)
{
    juce::String settings;
    if (auto* editor = editorFrom (userData); editor != nullptr && readPageText (text, settings))
        editor->audioProcessor.storePlaySettings (settings);
}

void tablatureChangedCallbackBridge (const char* text, void* userData)
{
    juce::String tab;
    if (auto* editor = editorFrom (userData); editor != nullptr && readPageText (text, tab))
        editor->audioProcessor.storeTablature (tab);
}

void sketchpadNodesChangedCallbackBridge (const char* text, void* userData)
{
    juce::String nodes;
    if (auto* editor = editorFrom (userData); editor != nullptr && readPageText (text, nodes))
        editor->audioProcessor.setSketchpadNodes (nodes);
}

void sketchpadNodeSelectedCallbackBridge (const char* text, void* userData)
{
    juce::String nodeId;
    if (auto* editor = editorFrom (userData); editor != nullptr && readPageText (text, nodeId))
        editor->audioProcessor.selectSketchpadNodeFromPage (nodeId);
}

// The text is never read, so any text or none triggers the call.
void allNotesOffCallbackBridge (const char*, void* userData)
{
    if (auto* editor = editorFrom (userData))
        editor->audioProcessor.allNotesOff();
}

void exportMidiCallbackBridge (const char* text, void* userData)
{
    auto* editor = editorFrom (userData);
    juce::String requestText;
    if (editor == nullptr || ! readPageText (text, requestText))
        return;

    // Longer than any path or name the export takes, so the export's own checks say what is wrong.
    constexpr int maxFieldBytes = 2 * MidiFileExport::maxFolderBytes;
    const auto request = UntrustedText::parseJson (requestText);
    juce::String folder, fileName;
    // isArray is tested separately because isJsonObject also reports arrays as objects.
    if (! UntrustedText::isJsonObject (request) || request.isArray()
        || ! readRequestText (request, "folder", maxFieldBytes, folder) || ! readRequestText (request, "fileName", maxFieldBytes, fileName))
    {
        DiagLogEditor::log ("[X] export request refused: not an object with a text folder and file name");
        // An unreadable request still gets a failure answer, carrying the message shown to the
        // user.
        pushToPage (*editor, PageScripts::midiExported (false, {}, {}, "The export could not be read: it needs a folder and a file name as texts. Reload the page and try again."));
        return;
    }

    // Only a true "replace" replaces a file that is there: the user chose it in the dialog.
    const auto replace = request["replace"].isBool() && (bool) request["replace"];
    const auto result = editor->audioProcessor.exportTablatureMidi (folder, fileName, replace);
    // This is the parent folder of the written file, so "/tmp/out/song.mid" gives "/tmp/out". When
    // the result has no path, the folder from the request is reported instead.
    const auto writtenTo = result.path.isNotEmpty() ? juce::File (result.path).getParentDirectory().getFullPathName() : folder;
    pushToPage (*editor, PageScripts::midiExported (result.ok, result.path, writtenTo, result.message, result.taken, result.freeName));
}

void openExportFolderCallbackBridge (const char* text, void* userData)
{
    auto* editor = editorFrom (userData);
    juce::String requestText;
    if (editor == nullptr || ! readPageText (text, requestText))
        return;

    const auto request = UntrustedText::parseJson (requestText);
    juce::String folder;
    if (! UntrustedText::isJsonObject (request) || request.isArray()
        || ! readRequestText (request, "folder", MidiFileExport::maxFolderBytes, folder))
    {
        DiagLogEditor::log ("[X] open folder refused: not an object with a text folder");
        return;
    }

    const auto outcome = editor->folderOpener.open (folder);
    // quoted() wraps the folder in quotes, so leading or trailing spaces can be seen in the log.
    DiagLogEditor::log (("[X] open folder " + folder.quoted() + ": " + (outcome.ok ? juce::String ("started") : outcome.message)).toStdString());
    pushToPage (*editor, PageScripts::exportFolderOpened (outcome.ok, folder, outcome.message));
}
