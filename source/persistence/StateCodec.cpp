/*
 * Turns a SavedState into JUCE's binary value-tree stream and turns saved bytes back into a
 * RestoredState checked against the MIDI devices present now. write stores optionals only when set
 * and texts only when non-empty, and numbers ports and device pairs under a count property. read
 * parses through StateStream::SavedProperties, applies defaults to missing values, keeps only
 * ports whose device is present, screens JSON texts before they are parsed, and rewrites port
 * identifiers in the output settings through the saved device map. Nothing here keeps state
 * between calls.
 */
#include "persistence/StateCodec.h"

#include "persistence/MidiFileExport.h"
#include "persistence/StateStream.h"
#include "common/UntrustedText.h"
#include "engine/MidiDevices.h"

#include <juce_data_structures/juce_data_structures.h>

#include <map>
#include <set>

namespace
{
namespace Keys = StateStream::Keys;

// For example, stem "x" and index 3 give "x3".
juce::String numberedKey (const char* stem, int index)
{
    return juce::String (stem) + juce::String (index);
}

/** The saved output settings with every port identifier whose device now goes by another
    identifier (same name) replaced, re-formatted; the text unchanged when it is no array. */
juce::String translateOutputSettings (const juce::String& settings, const StateStream::SavedProperties& saved,
                                      const juce::Array<juce::MidiDeviceInfo>& presentDevices)
{
    // The saved count bounds how many numbered id and name entries are looked at.
    const auto deviceMapCount = saved.getInt (Keys::midiDeviceMapCount, 0);

    std::map<juce::String, juce::String> savedNames; // saved identifier -> name
    const auto ids = saved.getNumbered (StateStream::Numbered::midiDeviceId, deviceMapCount);
    const auto names = saved.getNumbered (StateStream::Numbered::midiDeviceName, deviceMapCount);
    // name only moves forward, pairing each id with the name of the same index; with ids at 0 and
    // 2 and names at 0 and 1, index 0 pairs and index 2 finds no name and is skipped.
    auto name = names.begin();
    for (const auto& [index, idValue] : ids)
    {
        while (name != names.end() && name->first < index)
            ++name;
        if (name == names.end() || name->first != index)
            continue;

        const auto identifier = UntrustedText::toText (idValue);
        const auto deviceName = UntrustedText::toText (name->second);
        // When two indices save the same identifier, the later index's name replaces the earlier
        // one.
        if (identifier.isNotEmpty() && deviceName.isNotEmpty())
            savedNames[identifier] = deviceName;
    }

    // The host port is the same port in every session: it is never translated, and no
    // other port is translated onto it.
    std::map<juce::String, juce::String> currentIds; // name -> identifier; the later device wins
    for (const auto& device : presentDevices)
        if (device.identifier != HostMidiPort::identifier)
            currentIds[device.name] = device.identifier;

    // The text was checked by isJsonWithinLimits in read before reaching this parse.
    auto parsed = juce::JSON::parse (settings);
    auto* outputs = parsed.getArray();
    if (outputs == nullptr)
        return settings;

    for (auto& output : *outputs)
    {
        // Entries that are not objects, and objects without a non-empty outputPortId, are left
        // unchanged.
        auto* object = output.getDynamicObject();
        if (object == nullptr)
            continue;

        const auto savedId = UntrustedText::toText (object->getProperty ("outputPortId"));
        if (savedId.isEmpty() || savedId == HostMidiPort::identifier)
            continue;

        const auto savedName = savedNames.find (savedId);
        if (savedName == savedNames.end())
            continue;

        const auto currentId = currentIds.find (savedName->second);
        // With "A" saved as the identifier of "Synth", and "Synth" present now as "B", the entry
        // becomes "B"; a name with no present device keeps its saved identifier.
        if (currentId != currentIds.end() && currentId->second != savedId)
            object->setProperty ("outputPortId", currentId->second);
    }

    // The text is re-serialised even when nothing was replaced, so its formatting can differ from
    // the saved text.
    return juce::JSON::toString (parsed);
}
} // namespace

void StateCodec::write (const SavedState& saved, juce::MemoryBlock& destination)
{
    juce::ValueTree state (Keys::treeType);
    state.setProperty (Keys::scaleName, saved.scaleName, nullptr);
    state.setProperty (Keys::root, saved.root, nullptr);

    if (saved.paramScaleRoot.has_value())
        state.setProperty (Keys::paramScaleRoot, *saved.paramScaleRoot, nullptr);
    if (saved.paramScaleClass.has_value())
        state.setProperty (Keys::paramScaleClass, *saved.paramScaleClass, nullptr);

    // Each count is written before its numbered entries, and read uses it to bound what it reads.
    state.setProperty (Keys::midiOutputCount, saved.openPorts.size(), nullptr);
    for (int i = 0; i < saved.openPorts.size(); ++i)
        state.setProperty (numberedKey (Keys::midiOutput, i), saved.openPorts[i], nullptr);

    state.setProperty (Keys::midiDeviceMapCount, saved.devices.size(), nullptr);
    for (int i = 0; i < saved.devices.size(); ++i)
    {
        state.setProperty (numberedKey (Keys::midiDeviceId, i), saved.devices[i].identifier, nullptr);
        state.setProperty (numberedKey (Keys::midiDeviceName, i), saved.devices[i].name, nullptr);
    }

    if (saved.midiOutputsSettings.isNotEmpty())
        state.setProperty (Keys::midiOutputsSettings, saved.midiOutputsSettings, nullptr);

    if (saved.chordName.isNotEmpty())
    {
        state.setProperty (Keys::chordName, saved.chordName, nullptr);
        // Root and mask are written only with a chord name, so a state without a name restores
        // them as 0.
        state.setProperty (Keys::chordRoot, saved.chordRoot, nullptr);
        state.setProperty (Keys::chordPitchClasses, saved.chordPitchClasses, nullptr);
    }

    if (saved.nextChordSettings.isNotEmpty())
        state.setProperty (Keys::nextChordSettings, saved.nextChordSettings, nullptr);
    if (saved.tablature.isNotEmpty())
        state.setProperty (Keys::tablature, saved.tablature, nullptr);
    if (saved.sketchpadNodesJson.isNotEmpty())
        state.setProperty (Keys::sketchpadNodes, saved.sketchpadNodesJson, nullptr);

    if (saved.sketchpadNodeIndex.has_value())
        state.setProperty (Keys::sketchpadNodeIndex, *saved.sketchpadNodeIndex, nullptr);
    if (saved.playSettings.isNotEmpty())
        state.setProperty (Keys::playSettings, saved.playSettings, nullptr);
    if (saved.editorSize.has_value())
    {
        state.setProperty (Keys::editorWidth, saved.editorSize->width, nullptr);
        state.setProperty (Keys::editorHeight, saved.editorSize->height, nullptr);
    }
    if (saved.lastExportName.isNotEmpty())
        state.setProperty (Keys::lastExportName, saved.lastExportName, nullptr);

    // With false, the stream writes from the block's start instead of appending to its existing
    // content.
    juce::MemoryOutputStream stream (destination, false);
    state.writeToStream (stream);
}

std::optional<StateCodec::RestoredState> StateCodec::read (const void* data, size_t numBytes,
                                                           const juce::Array<juce::MidiDeviceInfo>& presentDevices)
{
    const auto saved = StateStream::SavedProperties::read (data, numBytes);
    if (! saved.has_value())
        return std::nullopt;

    RestoredState restored;
    // An empty text, whether missing or saved empty, becomes "major".
    restored.scaleName = saved->getText (Keys::scaleName);
    if (restored.scaleName.isEmpty())
        restored.scaleName = "major";
    restored.root = saved->getInt (Keys::root, 0);
    // These defaults apply only to missing keys; a saved value is passed on without a range check.
    restored.paramScaleRoot = saved->getInt (Keys::paramScaleRoot, 0);
    restored.paramScaleClass = saved->getInt (Keys::paramScaleClass, 1);
    restored.sketchpadNodeIndex = saved->getInt (Keys::sketchpadNodeIndex, 0);

    // Only identifiers of present devices can open, so absent ones are not listed one by
    // one (a hostile count would make that unbounded).
    std::set<juce::String> presentIds;
    for (const auto& device : presentDevices)
        presentIds.insert (device.identifier);

    const auto outputCount = saved->getInt (Keys::midiOutputCount, 0);
    for (const auto& [index, value] : saved->getNumbered (StateStream::Numbered::midiOutput, outputCount))
    {
        juce::ignoreUnused (index);
        const auto identifier = UntrustedText::toText (value);
        // Identifiers are added in saved order, and one whose device is absent is dropped.
        if (identifier.isNotEmpty() && presentIds.count (identifier) != 0)
            restored.portsToOpen.add (identifier);
    }

    auto settings = saved->getText (Keys::midiOutputsSettings);
    if (! UntrustedText::isJsonWithinLimits (settings))
        settings = {}; // not safe for juce::JSON: kept out like a missing property
    if (settings.isNotEmpty())
        settings = translateOutputSettings (settings, *saved, presentDevices);
    restored.midiOutputsSettings = settings;

    restored.chordName = saved->getText (Keys::chordName);
    restored.chordRoot = saved->getInt (Keys::chordRoot, 0);
    // Only the low 16 bits survive, so a saved 0x10091 becomes 0x0091.
    restored.chordPitchClasses = (unsigned short) (saved->getInt (Keys::chordPitchClasses, 0) & 0xffff);
    restored.nextChordSettings = saved->getText (Keys::nextChordSettings);
    restored.tablature = saved->getText (Keys::tablature);

    restored.sketchpadNodesJson = saved->getText (Keys::sketchpadNodes);
    // Anything that does not parse as a JSON array, the empty text included, is stored as empty.
    if (! UntrustedText::parseJson (restored.sketchpadNodesJson).isArray())
        restored.sketchpadNodesJson = {};

    restored.playSettings = saved->getText (Keys::playSettings);
    if (! UntrustedText::isJsonWithinLimits (restored.playSettings))
        restored.playSettings = {};

    // Returns nothing for a missing key instead of 0, so that EditorSize::fromSaved can tell a
    // project saved without a size from one with a zero width.
    const auto savedInt = [&saved] (const char* key) -> std::optional<int>
    {
        if (! saved->contains (key))
            return std::nullopt;
        return saved->getInt (key, 0);
    };
    restored.editorSize = EditorSize::fromSaved (savedInt (Keys::editorWidth), savedInt (Keys::editorHeight));

    juce::String refusal;
    // The trimmed name is the one kept; the refusal text from fileNameFor is not used, and only a
    // name that yields a non-empty file name is kept.
    const auto exportName = saved->getText (Keys::lastExportName).trim();
    if (MidiFileExport::fileNameFor (exportName, refusal).isNotEmpty())
        restored.lastExportName = exportName;

    return restored;
}
