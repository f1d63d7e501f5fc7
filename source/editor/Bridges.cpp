#include "Bridges.h"

#include "PluginEditor.h"
#include "common/UntrustedText.h"
#include "persistence/DiagLog.h"
#include "persistence/SharedScaleState.h"
#include "processor/HostParameters.h"
#include "processor/ScaleModel.h"

#include <cstring>

namespace
{
VeltraneEditor* editorFrom (void* userData) { return static_cast<VeltraneEditor*> (userData); }

/** A page text as a juce::String; false for a null text or one that is not well-formed
    UTF-8, which the bridges ignore whole like a missing text. */
bool readPageText (const char* text, juce::String& out)
{
    return text != nullptr && UntrustedText::readUtf8 (text, std::strlen (text), out);
}

juce::AudioParameterChoice* choiceParameter (VeltraneProcessor& p, const char* id)
{
    return dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter (id));
}

unsigned short maskOf (const juce::var& pitchClasses)
{
    unsigned short mask = 0;
    if (const auto* elements = pitchClasses.getArray())
        for (const auto& element : *elements)
            if (const auto pc = UntrustedText::toInt (element); pc >= 0 && pc <= 11)
                mask = (unsigned short) (mask | (1u << pc));
    return mask;
}

// Rebuilds a list of texts from a JSON array; anything else leaves the list as it was.
void replaceTextList (VeltraneProcessor& p, juce::StringArray& list, const juce::String& text)
{
    const auto parsed = UntrustedText::parseJson (text);
    const auto* elements = parsed.getArray();
    if (elements == nullptr)
        return;

    juce::StringArray fresh;
    for (const auto& element : *elements)
        if (const auto entry = element.toString(); entry.isNotEmpty())
            fresh.add (entry);

    const juce::ScopedLock lock (p.engineLock);
    list.swapWith (fresh);
}
} // namespace

void midiOutputCallbackBridge (const char* portId, const unsigned char* bytes, int count, void* userData)
{
    auto* editor = editorFrom (userData);
    juce::String port;
    if (editor == nullptr || ! readPageText (portId, port) || bytes == nullptr || count <= 0)
        return;

    auto& p = editor->audioProcessor;
    {
        const juce::ScopedLock lock (p.engineLock);
        if (! p.midiOutputConfigs.isEmpty())
            return; // configured outputs own the ports
    }

    p.sendToOpenPort (port, juce::MidiMessage (bytes, count, 0.0));
}

void scaleChangedCallbackBridge (const char* text, void* userData)
{
    auto* editor = editorFrom (userData);
    juce::String scaleId;
    if (editor == nullptr || ! readPageText (text, scaleId))
        return;

    auto& p = editor->audioProcessor;
    p.handleScaleChange (scaleId);

    const auto root = VeltraneProcessor::parseRootFromScaleName (scaleId);
    const auto classIndex = ScaleModel::classIndexOfToken (VeltraneProcessor::parseScaleClassFromScaleName (scaleId));
    const auto mayMoveParameters = editor->initialScaleSynced && ! editor->pushingScaleToPage;

    if (auto* rootParam = choiceParameter (p, HostParameters::scaleRoot); rootParam != nullptr && root >= 0 && root <= 11)
    {
        if (mayMoveParameters && root != rootParam->getIndex())
            rootParam->setValueNotifyingHost ((float) root / 11.0f);
        editor->lastScaleRoot = root;
    }

    if (classIndex < 0)
        return;

    if (auto* classParam = choiceParameter (p, HostParameters::scaleClass))
    {
        if (mayMoveParameters && classIndex != classParam->getIndex())
            classParam->setValueNotifyingHost ((float) classIndex / 6.0f);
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
    if (! UntrustedText::isJsonObject (chord))
    {
        DiagLogEditor::log ("[D] handleChordChanged: INVALID JSON");
        return;
    }

    const auto root = UntrustedText::toInt (chord.getProperty ("root", -1));
    const auto pitchClasses = chord.getProperty ("pitchClasses", {});
    if (root < 0 || root > 11 || ! pitchClasses.isArray())
        return;

    const auto mask = maskOf (pitchClasses);
    const auto name = chord.getProperty ("name", {}).toString();

    std::vector<int> voicing;
    if (const auto* notes = chord.getProperty ("original_voicing", {}).getArray())
        for (const auto& note : *notes)
            if (const auto n = UntrustedText::toInt (note); n >= 0 && n <= 127)
                voicing.push_back (n);

    DiagLogEditor::log (("[D] handleChordChanged: name=" + name + " root=" + juce::String (root) + " bitmask=0x"
                         + ScaleModel::maskToHex (mask) + " voicing=" + ScaleModel::noteListText (voicing))
                            .toStdString());
    DiagLogEditor::log ("[D] handleChordChanged -> calling setCurrentChord with voicing");

    auto& p = editor->audioProcessor;
    {
        const juce::ScopedLock lock (p.engineLock);
        p.setCurrentChord (name, root, mask, voicing);
    }
    SharedScaleState::getInstance().publishChord (root, mask, name);
}

void midiOutputsChangedCallbackBridge (const char* text, void* userData)
{
    auto* editor = editorFrom (userData);
    juce::String settings;
    if (editor == nullptr || ! readPageText (text, settings))
        return;

    auto& p = editor->audioProcessor;
    const juce::ScopedLock lock (p.engineLock);
    p.midiOutputsSettings = settings;
    p.parseMidiOutputsSettings();
}

void availableChordsChangedCallbackBridge (const char* text, void* userData)
{
    auto* editor = editorFrom (userData);
    juce::String chordsText;
    if (editor == nullptr || ! readPageText (text, chordsText))
        return;

    const auto parsed = UntrustedText::parseJson (chordsText);
    const auto* elements = parsed.getArray();
    if (elements == nullptr)
        return;

    juce::Array<VeltraneProcessor::ChordOption> chords;
    for (const auto& element : *elements)
        if (UntrustedText::isJsonObject (element))
            chords.add ({ element.getProperty ("name", {}).toString(), UntrustedText::toInt (element.getProperty ("root", 0)),
                          maskOf (element.getProperty ("pitchClasses", {})) });

    auto& p = editor->audioProcessor;
    const juce::ScopedLock lock (p.engineLock);
    p.availableChords.swapWith (chords);
}

void availableScalesChangedCallbackBridge (const char* text, void* userData)
{
    juce::String list;
    if (auto* editor = editorFrom (userData); editor != nullptr && readPageText (text, list))
        replaceTextList (editor->audioProcessor, editor->audioProcessor.availableScales, list);
}

void availablePivotModulationsChangedCallbackBridge (const char* text, void* userData)
{
    juce::String list;
    if (auto* editor = editorFrom (userData); editor != nullptr && readPageText (text, list))
        replaceTextList (editor->audioProcessor, editor->audioProcessor.availablePivotModulations, list);
}

void nextChordSettingsChangedCallbackBridge (const char* text, void* userData)
{
    juce::String settings;
    if (auto* editor = editorFrom (userData); editor != nullptr && readPageText (text, settings))
    {
        const juce::ScopedLock lock (editor->audioProcessor.engineLock);
        editor->audioProcessor.nextChordSettings = settings;
    }
}

void tablatureChangedCallbackBridge (const char* text, void* userData)
{
    juce::String tab;
    if (auto* editor = editorFrom (userData); editor != nullptr && readPageText (text, tab))
    {
        const juce::ScopedLock lock (editor->audioProcessor.engineLock);
        editor->audioProcessor.tablature = tab;
    }
}

void sketchpadNodesChangedCallbackBridge (const char* text, void* userData)
{
    juce::String nodes;
    if (auto* editor = editorFrom (userData); editor != nullptr && readPageText (text, nodes))
    {
        const juce::ScopedLock lock (editor->audioProcessor.engineLock);
        editor->audioProcessor.setSketchpadNodes (nodes);
    }
}

void sketchpadNodeSelectedCallbackBridge (const char* text, void* userData)
{
    auto* editor = editorFrom (userData);
    juce::String nodeId;
    if (editor == nullptr || ! readPageText (text, nodeId))
        return;

    auto& p = editor->audioProcessor;

    int position = -1;
    {
        const juce::ScopedLock lock (p.engineLock);
        for (int i = 0; i < p.sketchpadNodes.size() && position < 0; ++i)
            if (p.sketchpadNodes.getReference (i).id == nodeId)
                position = i;
    }

    if (position < 0 && nodeId.isNotEmpty())
        return; // no stored node has this id

    p.sketchpadSelectionFromPage = true;

    auto* param = choiceParameter (p, HostParameters::sketchpadNode);
    if (param == nullptr)
        return;

    const auto slot = position < 0 ? 0 : position + 1;
    if (slot > HostParameters::numSketchpadSlots)
        return;

    if (slot != param->getIndex())
        param->setValueNotifyingHost (param->convertTo0to1 ((float) slot));
    p.sketchpadNodeIndex = slot;
}
