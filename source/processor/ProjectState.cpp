#include "processor/HostParameters.h"
#include "processor/PluginProcessor.h"
#include "processor/SketchpadJson.h"

#include "engine/ScaleModel.h"
#include "persistence/DiagLog.h"
#include "persistence/ProgressionJson.h"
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

    if (hostParams.scaleRoot != nullptr)
        state.paramScaleRoot = hostParams.scaleRoot->getIndex();
    if (hostParams.scaleClass != nullptr)
        state.paramScaleClass = hostParams.scaleClass->getIndex();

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
        state.lastExportName = pageLists.exportName;
        if (! sketchpadNodes.isEmpty())
            state.sketchpadNodesJson = sketchpadNodesToJson (sketchpadNodes);
    }

    if (hostParams.sketchpadNode != nullptr)
        state.sketchpadNodeIndex = hostParams.sketchpadNode->getIndex();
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

    // What the blocks of the previous project asked the worker for (a step's chord, a key's)
    // is taken before the project is replaced, never after it, however far the worker got.
    worker.waitUntilIdle();

    // A project saved without a size opens the editor at its default, whatever the last
    // editor of this instance was left at.
    if (restored->editorSize.has_value())
        setEditorSize (*restored->editorSize);
    else
        editorSize.store (0);

    // An index out of its parameter's range is read as missing: the parameter's default.
    const auto inRangeOr = [] (int index, int lastIndex, int fallback)
    { return index >= 0 && index <= lastIndex ? index : fallback; };
    const auto savedRoot = inRangeOr (restored->paramScaleRoot, ScaleModel::lastRoot, 0);
    const auto savedClass = inRangeOr (restored->paramScaleClass, ScaleModel::lastClass, 1);
    const auto savedSlot = inRangeOr (restored->sketchpadNodeIndex, HostParameters::numSketchpadSlots, 0);

    // The scale and the three choice parameters move together under the scale's lock, so a
    // block that compares them under that lock never sees the restored scale with the
    // old parameters or the other way round.
    std::optional<float> rootMoved, classMoved, slotMoved;
    scale.write (restored->scaleName, restored->root, [&]
                 {
        rootMoved = moveChoiceSilently (hostParams.scaleRoot, savedRoot, ScaleModel::lastRoot);
        classMoved = moveChoiceSilently (hostParams.scaleClass, savedClass, ScaleModel::lastClass);

        if (hostParams.sketchpadNode != nullptr)
        {
            // The page did not choose this slot, but like a page choice it must not be
            // announced back: the next block skips the parameter once.
            engine.selectSlotFromPage (savedSlot);
            slotMoved = moveChoiceSilently (hostParams.sketchpadNode, savedSlot, HostParameters::numSketchpadSlots);
        } });

    // What the previous project left sounding ends in the next block, before anything of
    // this one.
    engine.requestEndAll();

    notifyHost (hostParams.scaleRoot, rootMoved);
    notifyHost (hostParams.scaleClass, classMoved);
    notifyHost (hostParams.sketchpadNode, slotMoved);

    for (const auto& identifier : restored->portsToOpen)
        openMidiOutput (identifier);

    // Read before engineLock: a long tablature must not hold up the worker or the page.
    ProgressionJson::Report tablatureReport;
    const auto progression = ProgressionJson::read (restored->tablature, &tablatureReport);
    DiagLog::log (("[T] restored: " + ProgressionJson::summary (progression, tablatureReport)).toStdString());

    // A restore is the whole project: every text it does not carry takes its default (no
    // outputs, no chord, no tablature, no nodes, the keys' defaults), so nothing of the
    // project this instance held before stays behind.
    const juce::ScopedLock lock (engineLock);

    pageLists.outputsSettings = restored->midiOutputsSettings;

    CurrentChord::Value restoredChord;
    if (restored->chordName.isNotEmpty())
    {
        restoredChord.name = restored->chordName;
        restoredChord.root = restored->chordRoot;
        restoredChord.pitchClasses = restored->chordPitchClasses;
    }
    chord.restore (std::move (restoredChord));

    // After the chord, so that what the outputs would not play with it ends too. Nothing
    // new starts here: a reopened project plays nothing by itself.
    takeOutputSettings (true);

    pageLists.nextChordSettings = restored->nextChordSettings;
    pageLists.exportName = restored->lastExportName;
    takeTablature (restored->tablature, progression);
    takePlaySettings (restored->playSettings);
    setSketchpadNodes (restored->sketchpadNodesJson.isNotEmpty() ? restored->sketchpadNodesJson : juce::String ("[]"));
    ++restoreCount;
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
