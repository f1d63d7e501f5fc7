#include "../processor/HostParameters.h"
#include "../processor/PluginProcessor.h"
#include "../processor/SketchpadJson.h"
#include "StateStream.h"
#include "common/UntrustedText.h"

#include <map>
#include <optional>
#include <set>

namespace
{
namespace Keys = StateStream::Keys;

juce::String numberedKey (const char* stem, int index)
{
    return juce::String (stem) + juce::String (index);
}

/** The saved output settings with every port identifier whose device now goes by another
    identifier (same name) replaced, re-formatted; the text unchanged when it is no array. */
juce::String translateOutputSettings (const juce::String& settings, const StateStream::SavedProperties& saved,
                                      const juce::Array<juce::MidiDeviceInfo>& presentDevices)
{
    const auto deviceMapCount = saved.getInt (Keys::midiDeviceMapCount, 0);

    std::map<juce::String, juce::String> savedNames; // saved identifier -> name
    const auto ids = saved.getNumbered (StateStream::Numbered::midiDeviceId, deviceMapCount);
    const auto names = saved.getNumbered (StateStream::Numbered::midiDeviceName, deviceMapCount);
    auto name = names.begin();
    for (const auto& [index, idValue] : ids)
    {
        while (name != names.end() && name->first < index)
            ++name;
        if (name == names.end() || name->first != index)
            continue;

        const auto identifier = UntrustedText::toText (idValue);
        const auto deviceName = UntrustedText::toText (name->second);
        if (identifier.isNotEmpty() && deviceName.isNotEmpty())
            savedNames[identifier] = deviceName;
    }

    std::map<juce::String, juce::String> currentIds; // name -> identifier; the later device wins
    for (const auto& device : presentDevices)
        currentIds[device.name] = device.identifier;

    auto parsed = juce::JSON::parse (settings);
    auto* outputs = parsed.getArray();
    if (outputs == nullptr)
        return settings;

    for (auto& output : *outputs)
    {
        auto* object = output.getDynamicObject();
        if (object == nullptr)
            continue;

        const auto savedId = UntrustedText::toText (object->getProperty ("outputPortId"));
        if (savedId.isEmpty())
            continue;

        const auto savedName = savedNames.find (savedId);
        if (savedName == savedNames.end())
            continue;

        const auto currentId = currentIds.find (savedName->second);
        if (currentId != currentIds.end() && currentId->second != savedId)
            object->setProperty ("outputPortId", currentId->second);
    }

    return juce::JSON::toString (parsed);
}

/** Moves a choice parameter's value to an index without telling the host yet. Returns
    the normalised value it was given, or nothing when the index is out of range or
    already current. The caller tells the host afterwards, outside any spin lock. */
std::optional<float> moveChoiceSilently (juce::AudioParameterChoice* parameter, int index, int maxIndex)
{
    if (parameter == nullptr || index < 0 || index > maxIndex || index == parameter->getIndex())
        return std::nullopt;

    // setValueNotifyingHost is setValue followed by the listeners' notification; the two
    // halves are split so the value moves inside the same lock as the scale fields.
    const auto normalised = parameter->convertTo0to1 ((float) index);
    static_cast<juce::AudioProcessorParameter*> (parameter)->setValue (normalised);
    return normalised;
}

void notifyHost (juce::AudioParameterChoice* parameter, std::optional<float> normalised)
{
    if (normalised.has_value())
        parameter->sendValueChangedMessageToListeners (*normalised);
}
} // namespace

//==============================================================================
void VeltraneProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::String savedScaleName;
    int savedRoot = 0;
    {
        const juce::SpinLock::ScopedLockType lock (scaleLock);
        savedScaleName = scaleName;
        savedRoot = root;
    }

    juce::ValueTree state (Keys::treeType);
    state.setProperty (Keys::scaleName, savedScaleName, nullptr);
    state.setProperty (Keys::root, savedRoot, nullptr);

    if (scaleRootParam != nullptr)
        state.setProperty (Keys::paramScaleRoot, scaleRootParam->getIndex(), nullptr);
    if (scaleClassParam != nullptr)
        state.setProperty (Keys::paramScaleClass, scaleClassParam->getIndex(), nullptr);

    juce::StringArray openPorts;
    {
        const juce::ScopedLock lock (midiOutputLock);
        for (const auto& entry : openMidiOutputs)
            openPorts.add (entry.first);
    }

    state.setProperty (Keys::midiOutputCount, openPorts.size(), nullptr);
    for (int i = 0; i < openPorts.size(); ++i)
        state.setProperty (numberedKey (Keys::midiOutput, i), openPorts[i], nullptr);

    const auto devices = getMidiDevices().getAvailableDevices();
    state.setProperty (Keys::midiDeviceMapCount, devices.size(), nullptr);
    for (int i = 0; i < devices.size(); ++i)
    {
        state.setProperty (numberedKey (Keys::midiDeviceId, i), devices[i].identifier, nullptr);
        state.setProperty (numberedKey (Keys::midiDeviceName, i), devices[i].name, nullptr);
    }

    {
        const juce::ScopedLock lock (engineLock);

        if (midiOutputsSettings.isNotEmpty())
            state.setProperty (Keys::midiOutputsSettings, midiOutputsSettings, nullptr);

        if (chordName.isNotEmpty())
        {
            state.setProperty (Keys::chordName, chordName, nullptr);
            state.setProperty (Keys::chordRoot, chordRoot, nullptr);
            state.setProperty (Keys::chordPitchClasses, (int) chordPitchClasses, nullptr);
        }

        if (nextChordSettings.isNotEmpty())
            state.setProperty (Keys::nextChordSettings, nextChordSettings, nullptr);
        if (tablature.isNotEmpty())
            state.setProperty (Keys::tablature, tablature, nullptr);

        if (! sketchpadNodes.isEmpty())
            state.setProperty (Keys::sketchpadNodes, sketchpadNodesToJson (sketchpadNodes), nullptr);
    }

    if (sketchpadNodeParam != nullptr)
        state.setProperty (Keys::sketchpadNodeIndex, sketchpadNodeParam->getIndex(), nullptr);

    juce::MemoryOutputStream stream (destData, false);
    state.writeToStream (stream);
}

void VeltraneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0)
        return;

    const auto saved = StateStream::SavedProperties::read (data, (size_t) sizeInBytes);
    if (! saved.has_value())
        return;

    // Scale fields and the three choice parameters move together under scaleLock, so a
    // block that compares them under that lock never sees the restored scale with the
    // old parameters or the other way round.
    const auto restoredScaleName = saved->getText (Keys::scaleName, "major");
    const auto restoredRoot = saved->getInt (Keys::root, 0);
    const auto savedParamRoot = saved->getInt (Keys::paramScaleRoot, 0);
    const auto savedParamClass = saved->getInt (Keys::paramScaleClass, 1);
    const auto savedSlot = saved->getInt (Keys::sketchpadNodeIndex, 0);
    const auto slotValid = sketchpadNodeParam != nullptr && savedSlot >= 0 && savedSlot <= HostParameters::numSketchpadSlots;

    std::optional<float> rootMoved, classMoved, slotMoved;
    juce::String releasedOutsideLock;
    {
        const juce::SpinLock::ScopedLockType lock (scaleLock);
        releasedOutsideLock = std::move (scaleNameKeepAlive);
        scaleName = restoredScaleName;
        scaleNameKeepAlive = scaleName;
        root = restoredRoot;

        rootMoved = moveChoiceSilently (scaleRootParam, savedParamRoot, 11);
        classMoved = moveChoiceSilently (scaleClassParam, savedParamClass, 6);

        if (slotValid)
        {
            // The page did not choose this slot, but like a page choice it must not be
            // announced back: the next block skips the parameter once.
            sketchpadSelectionFromPage.store (true);
            slotMoved = moveChoiceSilently (sketchpadNodeParam, savedSlot, HostParameters::numSketchpadSlots);
            sketchpadNodeIndex.store (savedSlot);
        }

        // Tells the next block that its last scale comparison no longer holds.
        ++scaleGeneration;
    }

    notifyHost (scaleRootParam, rootMoved);
    notifyHost (scaleClassParam, classMoved);
    notifyHost (sketchpadNodeParam, slotMoved);

    // Ports: only identifiers of present devices can open, so absent ones are not tried
    // one by one (a hostile count would make that unbounded).
    const auto presentDevices = getMidiDevices().getAvailableDevices();
    std::set<juce::String> presentIds;
    for (const auto& device : presentDevices)
        presentIds.insert (device.identifier);

    const auto outputCount = saved->getInt (Keys::midiOutputCount, 0);
    for (const auto& [index, value] : saved->getNumbered (StateStream::Numbered::midiOutput, outputCount))
    {
        juce::ignoreUnused (index);
        const auto identifier = UntrustedText::toText (value);
        if (identifier.isNotEmpty() && presentIds.count (identifier) != 0)
            openMidiOutput (identifier);
    }

    auto settings = saved->getText (Keys::midiOutputsSettings);
    if (! UntrustedText::isJsonWithinLimits (settings))
        settings = {}; // not safe for juce::JSON: kept out like a missing property
    if (settings.isNotEmpty())
        settings = translateOutputSettings (settings, *saved, presentDevices);

    const auto restoredChordName = saved->getText (Keys::chordName);
    const auto restoredChordRoot = saved->getInt (Keys::chordRoot, 0);
    const auto restoredPitchClasses = (unsigned short) (saved->getInt (Keys::chordPitchClasses, 0) & 0xffff);
    const auto restoredNextChordSettings = saved->getText (Keys::nextChordSettings);
    const auto restoredTablature = saved->getText (Keys::tablature);
    auto restoredNodes = saved->getText (Keys::sketchpadNodes);
    if (! UntrustedText::isJsonWithinLimits (restoredNodes))
        restoredNodes = {};

    const juce::ScopedLock lock (engineLock);

    if (settings.isNotEmpty())
    {
        midiOutputsSettings = settings;
        parseMidiOutputsSettings();
    }

    if (restoredChordName.isNotEmpty())
    {
        chordName = restoredChordName;
        chordRoot = restoredChordRoot;
        chordPitchClasses = restoredPitchClasses;
    }

    if (restoredNextChordSettings.isNotEmpty())
        nextChordSettings = restoredNextChordSettings;
    if (restoredTablature.isNotEmpty())
        tablature = restoredTablature;

    if (restoredNodes.isNotEmpty())
        setSketchpadNodes (restoredNodes);
}
