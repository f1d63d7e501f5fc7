#include "processor/HostParameters.h"
#include "processor/PluginProcessor.h"
#include "processor/SketchpadJson.h"

#include "engine/ScaleModel.h"
#include "persistence/StateCodec.h"

#include <optional>

// The host's save and restore: the fields are gathered and applied here, under the
// processor's locks; the format itself is StateCodec's.

namespace
{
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

void VeltraneProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The chord the blocks played is current once the worker has taken their commands: the
    // project saves what the host heard, however far the worker had got.
    worker.waitUntilIdle();

    StateCodec::SavedState state;
    {
        const auto scaleNow = scale.read();
        state.scaleName = scaleNow.name;
        state.root = scaleNow.root;
    }

    if (scaleRootParam != nullptr)
        state.paramScaleRoot = scaleRootParam->getIndex();
    if (scaleClassParam != nullptr)
        state.paramScaleClass = scaleClassParam->getIndex();

    for (const auto& identifier : deviceOutputs.getOpenIdentifiers())
        if (identifier != HostMidiPort::identifier)
            state.openPorts.add (identifier);

    // The host port is open in every session and never translated: it needs no entry.
    for (const auto& device : getMidiDevices().getAvailableDevices())
        if (device.identifier != HostMidiPort::identifier)
            state.devices.add (device);

    {
        const juce::ScopedLock lock (engineLock);
        const auto& current = chord.get();
        state.midiOutputsSettings = pageLists.outputsSettings;
        state.chordName = current.name;
        state.chordRoot = current.root;
        state.chordPitchClasses = (int) current.pitchClasses;
        state.nextChordSettings = pageLists.nextChordSettings;
        state.tablature = pageLists.tablature;
        state.playSettings = pageLists.playSettings;
        if (! sketchpadNodes.isEmpty())
            state.sketchpadNodesJson = sketchpadNodesToJson (sketchpadNodes);
    }

    if (sketchpadNodeParam != nullptr)
        state.sketchpadNodeIndex = sketchpadNodeParam->getIndex();
    state.editorSize = getEditorSize();

    StateCodec::write (state, destData);
}

void VeltraneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0)
        return;

    const auto restored = StateCodec::read (data, (size_t) sizeInBytes, getMidiDevices().getAvailableDevices());
    if (! restored.has_value())
        return;

    // A project saved without a size opens the editor at its default, whatever the last
    // editor of this instance was left at.
    if (restored->editorSize.has_value())
        setEditorSize (*restored->editorSize);
    else
        editorSize.store (0);

    // The scale and the three choice parameters move together under the scale's lock, so a
    // block that compares them under that lock never sees the restored scale with the
    // old parameters or the other way round.
    const auto savedSlot = restored->sketchpadNodeIndex;
    const auto slotValid = sketchpadNodeParam != nullptr && savedSlot >= 0 && savedSlot <= HostParameters::numSketchpadSlots;

    std::optional<float> rootMoved, classMoved, slotMoved;
    scale.write (restored->scaleName, restored->root, [&]
                 {
        rootMoved = moveChoiceSilently (scaleRootParam, restored->paramScaleRoot, ScaleModel::lastRoot);
        classMoved = moveChoiceSilently (scaleClassParam, restored->paramScaleClass, ScaleModel::lastClass);

        if (slotValid)
        {
            // The page did not choose this slot, but like a page choice it must not be
            // announced back: the next block skips the parameter once.
            engine.selectSlotFromPage (savedSlot);
            slotMoved = moveChoiceSilently (sketchpadNodeParam, savedSlot, HostParameters::numSketchpadSlots);
        } });

    // What the previous project left sounding ends in the next block, before anything of
    // this one.
    engine.requestEndAll();

    notifyHost (scaleRootParam, rootMoved);
    notifyHost (scaleClassParam, classMoved);
    notifyHost (sketchpadNodeParam, slotMoved);

    for (const auto& identifier : restored->portsToOpen)
        openMidiOutput (identifier);

    const juce::ScopedLock lock (engineLock);

    if (restored->midiOutputsSettings.isNotEmpty())
        pageLists.outputsSettings = restored->midiOutputsSettings;

    // The project's chord, or none: nothing of the previous project's chord stays, or what
    // the restored outputs play would depend on it.
    chord.restore ({ restored->chordName, restored->chordRoot, (unsigned short) restored->chordPitchClasses, {} });

    // After the chord, so that what the outputs would not play with it ends too. Nothing
    // new starts here: a reopened project plays nothing by itself.
    takeOutputSettings (true);

    if (restored->nextChordSettings.isNotEmpty())
        pageLists.nextChordSettings = restored->nextChordSettings;
    if (restored->tablature.isNotEmpty())
        takeTablature (restored->tablature);
    // A project saved without keyboard settings gets the defaults.
    takePlaySettings (restored->playSettings);

    if (restored->sketchpadNodesJson.isNotEmpty())
        setSketchpadNodes (restored->sketchpadNodesJson);
}

void VeltraneProcessor::setEditorSize (EditorSize::Size size)
{
    const auto inRange = EditorSize::clamped (size);
    editorSize.store (((std::uint32_t) inRange.width << 16) | (std::uint32_t) inRange.height);
}

std::optional<EditorSize::Size> VeltraneProcessor::getEditorSize() const
{
    const auto packed = editorSize.load();
    if (packed == 0)
        return std::nullopt;

    return EditorSize::Size { (int) (packed >> 16), (int) (packed & 0xffff) };
}
