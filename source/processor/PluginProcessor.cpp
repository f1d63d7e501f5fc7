/*
 * Builds the plugin's parameter tree and its MIDI device set, which includes the host port. Every
 * audio block is passed to the engine. The page's chords, scales, settings and tablature are taken
 * under engineLock and handed to the engine as plain copies. Notes the page plays straight to a
 * port are counted per port, channel and key, so that panic and destruction can send the matching
 * note-offs. Host notifications are swapped and called under notificationLock.
 */
#include "processor/PluginProcessor.h"

#include "editor/PluginEditor.h"
#include "persistence/DiagLog.h"
#include "persistence/PlaySettingsJson.h"
#include "persistence/ProgressionJson.h"
#include "processor/BlockTap.h"
#include "processor/HostParameters.h"

#include <optional>

// Member order matters here: engine must be constructed before midiDevices, whose initialiser
// takes its send queue, and midiDevices before deviceOutputs, which takes that set. With no
// devices given, the system's devices are used.
VeltraneProcessor::VeltraneProcessor (std::shared_ptr<MidiDevices> devices) :
    juce::AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
    parameters (*this, nullptr, "PARAMS", HostParameters::createLayout()),
    midiDevices (std::make_shared<DevicesWithHostPort> (devices != nullptr ? std::move (devices) : MidiDevices::createSystemDevices(),
                                                        engine.sendQueue())),
    deviceOutputs (midiDevices)
{
    publishSketchpadSnapshot();
    openMidiOutput (HostMidiPort::identifier);

    const std::string rule (40, '=');
    DiagLog::log (rule);
    DiagLog::log ("PLUGIN INSTANCE CREATED - NEW SESSION");
    DiagLog::log (rule);

    // dynamic_cast yields null for a missing or differently typed parameter, which is why readers
    // such as musicFor check scaleClass before using it.
    hostParams.scaleRoot = dynamic_cast<juce::AudioParameterChoice*> (parameters.getParameter (HostParameters::scaleRoot));
    hostParams.scaleClass = dynamic_cast<juce::AudioParameterChoice*> (parameters.getParameter (HostParameters::scaleClass));
    hostParams.nextChord = dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (HostParameters::nextChord));
    hostParams.rndAdjacent = dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (HostParameters::rndAdjacent));
    hostParams.rndPivot = dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (HostParameters::rndPivot));
    hostParams.sketchpadNode = dynamic_cast<juce::AudioParameterChoice*> (parameters.getParameter (HostParameters::sketchpadNode));

    // The sketchpad parameter keeps a pointer back to this processor; the destructor clears it
    // first.
    if (auto* sketchpad = dynamic_cast<SketchpadNodeParameter*> (hostParams.sketchpadNode))
        sketchpad->processor.store (this);

    // Attached only after hostParams is filled, so the engine receives the resolved parameter
    // pointers.
    blockTap = BlockTap::createIfRequested (wrapperType);
    // JUCE's Standalone player hands over a buffer sized by whatever its last block held: a
    // limit there would play a chord one note a block.
    engine.attach (hostParams, blockTap.get(), wrapperType == wrapperType_Standalone);
}

VeltraneProcessor::~VeltraneProcessor()
{
    // Cleared before anything else, so the parameter no longer reaches a processor being torn
    // down.
    if (auto* sketchpad = dynamic_cast<SketchpadNodeParameter*> (hostParams.sketchpadNode))
        sketchpad->processor.store (nullptr);

    // What blocks asked for runs first; then nothing may stay sounding on a port that is
    // about to close.
    worker.stop();

    // endPageNotes takes engineLock again inside this scope. That works because
    // juce::CriticalSection is re-entrant on the same thread.
    const juce::ScopedLock lock (engineLock);
    deviceOutputs.silence();
    endPageNotes();
    deviceOutputs.closeAll();
}

void VeltraneProcessor::prepareToPlay (double, int)
{
    // A re-prepare may come without releaseResources: what sounded ends in the first block.
    engine.requestEndAll();
    worker.setPlaybackActive (true);
}

void VeltraneProcessor::releaseResources()
{
    worker.setPlaybackActive (false);
    // No block may follow; if one does, it ends what the players held first.
    engine.requestEndAll();
}

void VeltraneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    // The audio passes untouched; the engine decides the host's MIDI.
    engine.process (getPlayHead(), getSampleRate(), buffer.getNumSamples(), midiMessages);
}

void VeltraneProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    // Bypassed blocks still go through the engine, which gets only the sample count.
    engine.processBypassed (buffer.getNumSamples(), midiMessages);
}

const juce::String VeltraneProcessor::getName() const
{
    return "Overdeck-Beta-1.1.5";
}

bool VeltraneProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Layouts without buses are refused before the main channel sets are compared. Only stereo in
    // and stereo out, as the constructor sets up, is accepted.
    if (layouts.inputBuses.isEmpty() || layouts.outputBuses.isEmpty())
        return false;

    return layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo()
           && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

juce::AudioProcessorEditor* VeltraneProcessor::createEditor()
{
    // The returned editor is owned by the caller, as JUCE's createEditor requires.
    return new VeltraneEditor (*this);
}

void VeltraneProcessor::waitForPendingWork()
{
    // The trace is written only after the worker is idle, so it includes what the worker ran.
    worker.waitUntilIdle();
    engine.writeTrace();
}

//==============================================================================
namespace
{
// One page note: channel 0..15, key 0..127, and whether it starts the note.
struct PageNote
{
    int channel = 0;
    int note = 0;
    bool on = false;
};

/** A complete three-byte note-on or note-off; a note-on of velocity 0 is a note-off. */
std::optional<PageNote> pageNoteOf (const juce::MidiMessage& message)
{
    // Running-status and other lengths are not counted. They are still sent below when no outputs
    // are configured.
    if (message.getRawDataSize() != 3)
        return std::nullopt;

    const auto* bytes = message.getRawData();
    const auto kind = bytes[0] & 0xf0;
    // Data bytes above 0x7f are refused, which keeps channel and key inside the 16 by 128
    // counters. For example, 0x93 0x3C 0x00 gives channel 3, key 60, on false.
    if ((kind != 0x80 && kind != 0x90) || bytes[1] > 0x7f || bytes[2] > 0x7f)
        return std::nullopt;

    return PageNote { bytes[0] & 0x0f, bytes[1], kind == 0x90 && bytes[2] != 0 };
}
} // namespace

void VeltraneProcessor::playPageMidi (const juce::String& portId, const juce::MidiMessage& message)
{
    const juce::ScopedLock lock (engineLock);
    const auto note = pageNoteOf (message);

    // A note-off for a counted note always passes, even once outputs are configured. So a note the
    // page started while none were set can still end.
    if (note.has_value() && ! note->on)
    {
        const auto port = pageNotes.find (portId);
        if (port != pageNotes.end())
        {
            if (auto& count = port->second[(size_t) note->channel][(size_t) note->note]; count > 0)
            {
                --count;
                sendToOpenPort (portId, message);
                return;
            }
        }
    }

    // With outputs configured, every other page message is dropped.
    if (! midiOutputConfigs.isEmpty())
        return;

    if (note.has_value() && note->on)
    {
        // Only open ports are remembered, which bounds the map by the machine's devices.
        if (deviceOutputs.isOpen (portId))
        {
            // A note started 255 times over is not started once more: every note-on that
            // leaves must have its note-off counted.
            auto& count = pageNotes[portId][(size_t) note->channel][(size_t) note->note];
            if (count == 255)
                return;
            ++count;
        }
    }

    // Reached by non-note messages, by note-offs with no count, and by note-ons on ports that are
    // not open; none of these are counted.
    sendToOpenPort (portId, message);
}

// Copies every count above zero, keyed by port, channel and key. For example, key 60 started twice
// on channel 0 of port "a" gives {("a", 0, 60): 2}.
std::map<std::tuple<juce::String, int, int>, int> VeltraneProcessor::getPageNotesSounding() const
{
    const juce::ScopedLock lock (engineLock);
    std::map<std::tuple<juce::String, int, int>, int> sounding;
    for (const auto& [portId, channels] : pageNotes)
        for (int channel = 0; channel < 16; ++channel)
            for (int note = 0; note < 128; ++note)
                if (const auto count = channels[(size_t) channel][(size_t) note]; count > 0)
                    sounding[{ portId, channel, note }] = count;
    return sounding;
}

void VeltraneProcessor::endPageNotes()
{
    const juce::ScopedLock lock (engineLock);
    int ended = 0;
    // Walks a copy rather than pageNotes itself, and sends one note-off per count: a key started
    // twice gets two.
    for (const auto& [where, count] : getPageNotesSounding())
    {
        const auto& [portId, channel, note] = where;
        for (int i = 0; i < count; ++i, ++ended)
            sendToOpenPort (portId, juce::MidiMessage (0x80 | channel, note, 0x00));
    }

    // Every count is dropped once its note-offs have been sent.
    pageNotes.clear();

    if (ended > 0)
        DiagLog::log ("[P] endPageNotes: " + std::to_string (ended) + " notes the page left sounding");
}

void VeltraneProcessor::replaceAvailableChords (juce::Array<ChordOption> chords)
{
    const juce::ScopedLock lock (engineLock);

    ChordChoices choices;
    juce::String refusal;
    // The engine gets the fixed-size copy only when every chord fits. The page's list below is
    // replaced either way, so after a refusal getAvailableChords can differ from what the trigger
    // picks from.
    if (ChordChoices::from (chords, choices, refusal))
        engine.handChordChoices (choices);
    else
        DiagLog::log (("[C] replaceAvailableChords: " + refusal + "; the trigger keeps the previous chords").toStdString());

    pageLists.replaceChords (std::move (chords));
}

namespace
{
// list chooses the engine's scale list: the callers pass 0 for the page's scales and 1 for pivot
// modulations.
void handScalesToBlock (const juce::StringArray& scaleIds, BlockEngine& engine, int list, const char* what)
{
    ScaleChoices choices;
    juce::String refusal;
    if (ScaleChoices::from (scaleIds, choices, refusal))
        engine.handScaleChoices (list, choices);
    else
        DiagLog::log (("[C] " + juce::String (what) + ": " + refusal + "; the trigger keeps the previous scales").toStdString());
}
} // namespace

void VeltraneProcessor::replaceAvailableScales (juce::StringArray scaleIds)
{
    const juce::ScopedLock lock (engineLock);
    handScalesToBlock (scaleIds, engine, 0, "replaceAvailableScales");
    // As with chords, the page's list is replaced even when the engine keeps its previous scales.
    pageLists.replaceScales (std::move (scaleIds));
}

void VeltraneProcessor::replaceAvailablePivotModulations (juce::StringArray scaleIds)
{
    const juce::ScopedLock lock (engineLock);
    handScalesToBlock (scaleIds, engine, 1, "replaceAvailablePivotModulations");
    pageLists.replacePivotModulations (std::move (scaleIds));
}

void VeltraneProcessor::storeNextChordSettings (const juce::String& settingsJson)
{
    const juce::ScopedLock lock (engineLock);
    // Stored as the page sent it; nothing is parsed here.
    pageLists.nextChordSettings = settingsJson;
}

void VeltraneProcessor::storePlaySettings (const juce::String& settingsJson)
{
    const juce::ScopedLock lock (engineLock);
    takePlaySettings (settingsJson);
}

// The caller holds engineLock. The text is read and written back, so the stored playSettings is
// the rewritten form, not the page's own text.
void VeltraneProcessor::takePlaySettings (const juce::String& settingsJson)
{
    const auto settings = PlaySettingsJson::read (settingsJson);
    pageLists.playSettings = PlaySettingsJson::write (settings);
    DiagLog::log (("[K] playSettings: " + pageLists.playSettings).toStdString());

    engine.handPlaySettings (settings);
}

void VeltraneProcessor::storeTablature (const juce::String& tablatureJson)
{
    // Parsed and logged before the lock is taken, so engineLock is not held while the tablature is
    // read.
    ProgressionJson::Report report;
    const auto progression = ProgressionJson::read (tablatureJson, &report);
    DiagLog::log (("[T] " + ProgressionJson::summary (progression, report)).toStdString());

    const juce::ScopedLock lock (engineLock);
    takeTablature (tablatureJson, progression);
}

void VeltraneProcessor::takeTablature (const juce::String& tablatureJson, const Progression& progression)
{
    // Unlike playSettings, the page's original text is kept, while the engine gets the parsed
    // progression.
    pageLists.tablature = tablatureJson;
    engine.handProgression (progression);
}

VeltraneProcessor::PageRestoreTexts VeltraneProcessor::getPageRestoreTexts() const
{
    // All texts are copied under one lock, so they come from a single moment.
    const juce::ScopedLock lock (engineLock);
    return { pageLists.outputsSettings, chord.get().name, pageLists.nextChordSettings, pageLists.tablature,
             pageLists.playSettings, pageLists.exportName };
}

CurrentChord::Value VeltraneProcessor::getCurrentChord() const
{
    const juce::ScopedLock lock (engineLock);
    return chord.get();
}

juce::Array<MidiOutputConfig> VeltraneProcessor::getOutputConfigs() const
{
    const juce::ScopedLock lock (engineLock);
    return midiOutputConfigs;
}

std::set<int> VeltraneProcessor::getSoundingNotes (const juce::String& outputKey) const
{
    const juce::ScopedLock lock (engineLock);
    return deviceOutputs.soundingOn (outputKey);
}

juce::Array<ChordOption> VeltraneProcessor::getAvailableChords() const
{
    const juce::ScopedLock lock (engineLock);
    return pageLists.getChords();
}

juce::StringArray VeltraneProcessor::getAvailableScales() const
{
    const juce::ScopedLock lock (engineLock);
    return pageLists.getScales();
}

juce::StringArray VeltraneProcessor::getAvailablePivotModulations() const
{
    const juce::ScopedLock lock (engineLock);
    return pageLists.getPivotModulations();
}

int VeltraneProcessor::getNextChordCounter() const
{
    // Read from the engine without taking engineLock.
    return engine.getNextChordCounter();
}

void VeltraneProcessor::setHostNotifications (std::function<void (const juce::String&)> chordChanged,
                                              std::function<void (const juce::String&)> scaleChanged,
                                              std::function<void (int, const juce::String&)> sketchpadNodeSelected)
{
    // The same lock guards the calls in the trigger actions, so a callback is never replaced while
    // one runs. Passing empty functions turns the notifications off, since callers test them
    // before calling.
    const juce::ScopedLock lock (notificationLock);
    onHostChordChanged = std::move (chordChanged);
    onHostScaleChanged = std::move (scaleChanged);
    onHostSketchpadNodeSelected = std::move (sketchpadNodeSelected);
}

void VeltraneProcessor::setTimelineNotification (std::function<void (const TimelineStepNotice&)> stepChanged)
{
    const juce::ScopedLock lock (notificationLock);
    onTimelineStep = std::move (stepChanged);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // JUCE's plugin entry point; each call makes a new processor with no devices given.
    return new VeltraneProcessor();
}
