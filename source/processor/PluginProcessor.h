#pragma once

#include "engine/MidiDevices.h"
#include "engine/OutputConfig.h"
#include "persistence/EditorSize.h"
#include "processor/BlockEngine.h"
#include "processor/DeviceOutputs.h"
#include "processor/PageState.h"
#include "processor/ProcessorWorker.h"
#include "processor/ScaleState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

class BlockTap;
class SketchpadNodeParameter;

/**
    The Overdeck processor: one per plug-in instance. It holds the parts that own the
    plug-in's state and runs the threads that use them:
    - the scale (ScaleState, with its own spin lock);
    - the chord and the page's lists and texts (PageState, guarded by engineLock);
    - the ports and the note engine of the outputs on them (DeviceOutputs);
    - the block engine, the one owner of the host's MIDI stream (BlockEngine);
    - the sketchpad nodes and the notification slots an open editor fills.

    Threads (see also README "Threading"):
    - audio thread: processBlock only, which hands the block to the engine.
    - worker thread: runs what blocks asked for, in order (log lines, the shared record,
      device passes, next-chord and random-scale actions, editor notifications).
    - message thread and the host's state thread: bridges, editor timer, save/restore.
    Everything but the audio thread takes `engineLock` around the chord, the outputs, the
    lists and the sketchpad; the audio thread never takes it.
*/
class VeltraneProcessor : public juce::AudioProcessor
{
public:
    using ChordOption = ::ChordOption;

    /** One configured output (defined with the engine that computes its notes). */
    using MidiOutputConfig = ::MidiOutputConfig;

    /** One sketchpad node: a (scale, chord) pair stored in the web app. */
    struct SketchpadNode
    {
        juce::String id;
        juce::String scaleId;
        juce::String scaleLabel;
        juce::String chordName;
        juce::String chordLabel;
        int root = 0;
    };

    using SketchpadNodeList = juce::Array<SketchpadNode>;

    /** Uses the machine's MIDI devices unless a test hands in another device seam. */
    explicit VeltraneProcessor (std::shared_ptr<MidiDevices> devices = {});
    ~VeltraneProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double, int) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    /** Passes the host's MIDI on; ends every note the players hold. */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    // Scale model
    static const juce::StringArray& getScaleRootOptions();
    static const juce::StringArray& getScaleClassOptions();
    static int parseRootFromScaleName (const juce::String& scaleId);
    static juce::String parseScaleClassFromScaleName (const juce::String& scaleId);
    static int getAbletonScaleIndex (const juce::String& classToken);

    /** Queues the two scale marker notes of a scale id for the host's next block; without
        `queueMarkers` when the parameters are about to move to it, which sends them. */
    void handleScaleChange (const juce::String& scaleId, bool queueMarkers = true);

    // The next three take engineLock themselves (re-entrant, so a caller that already holds
    // it is fine). They run on the worker, the message or the host's state thread, never on
    // the audio thread.

    /** Stores the chord; a name other than the last one played starts a chord-only pass. */
    void setCurrentChord (const juce::String& name, int chordRootIn, unsigned short pitchClasses,
                          const std::vector<int>& voicingIn);

    /** One output pass: note-offs, then note-ons, per output; passes never interleave.
        The outputs on the host port make theirs in the next block. */
    void generateMidiForAllOutputs (bool includeScaleOutputs);

    /** Rebuilds the outputs from the stored settings; a pass never sees them half-built.
        Every note the new outputs would not play now (with the current scale and chord) is
        switched off; keys no output uses any more are forgotten. Starts no note. Outputs
        on the host port go to the host player, which takes them in the next block. */
    void parseMidiOutputsSettings();

    /** "All notes off" from the page: note-offs for every note the outputs left sounding,
        then controller 123 on every port and channel they used; then endPageNotes. On the
        host port this happens in the next block. */
    void allNotesOff();

    /** Opens the device with this identifier if it exists and is not open yet. The host
        port is open from the start. */
    void openMidiOutput (const juce::String& identifier);

    /** Moves host-port messages that found the queue full into it, as far as it has room.
        Worker thread (every poll). */
    void retryHostOutput();

    /** The send step: one message to an open port, dropped when the port is not open. */
    void sendToOpenPort (const juce::String& identifier, const juce::MidiMessage& message);

    /** Replaces the stored nodes with those of a JSON array; other texts keep them. */
    void setSketchpadNodes (const juce::String& nodesJson);

    /** Immutable copy of the stored nodes for readers that may not take engineLock. */
    std::shared_ptr<const SketchpadNodeList> getSketchpadNodesSnapshot() const;

    /** Blocks until the worker has run everything that blocks have asked for so far. */
    void waitForPendingWork();

    /** Block commands the worker received coalesced because it had fallen behind. */
    std::uint64_t getCoalescedCommandCount() const noexcept { return worker.getCoalescedCount(); }

    //==============================================================================
    // What the page and the editor ask for. Message thread (or any thread but the audio
    // thread); each takes the locks it needs, so callers never hold a processor lock.

    /** Stores the page's output settings, rebuilds the outputs from them and runs a full
        pass, so that what sounds is at once what the new outputs play. */
    void applyOutputSettings (const juce::String& settingsJson);

    /** Raw MIDI from the page's Web MIDI: sent only while no output is configured, since
        configured outputs own the ports. A note-off (or note-on of velocity 0) for a note
        the page started on an open port always passes. */
    void playPageMidi (const juce::String& portId, const juce::MidiMessage& message);

    /** Note-offs for every note the page started and has not ended, on its port; then
        forgotten. For when the page can no longer end them: the editor closes. */
    void endPageNotes();

    /** The notes the page started and has not ended: (port, wire channel 0..15, note) ->
        how many note-ons are ahead of their note-offs. */
    std::map<std::tuple<juce::String, int, int>, int> getPageNotesSounding() const;

    void replaceAvailableChords (juce::Array<ChordOption> chords);
    void replaceAvailableScales (juce::StringArray scaleIds);
    void replaceAvailablePivotModulations (juce::StringArray scaleIds);
    void storeNextChordSettings (const juce::String& settingsJson);
    void storeTablature (const juce::String& tablatureJson);
    /** The keyboard's settings from the page ("playSettings"); stored as read, every bad
        field taking its default. */
    void storePlaySettings (const juce::String& settingsJson);

    /** A node the page selected: moves "sketchpadNode" to its slot (0 for an empty id)
        without announcing it back to the page. Unknown ids change nothing. */
    void selectSketchpadNodeFromPage (const juce::String& nodeId);

    /** The texts a freshly loaded page gets back, copied together. */
    struct PageRestoreTexts
    {
        juce::String midiOutputsSettings, chordName, nextChordSettings, tablature, playSettings, exportName;
    };
    PageRestoreTexts getPageRestoreTexts() const;

    /** Fills (or, with empty functions, clears) the three notification slots. After a
        clearing call returns, no notification can still reach the old functions. */
    void setHostNotifications (std::function<void (const juce::String&)> chordChanged,
                               std::function<void (const juce::String&)> scaleChanged,
                               std::function<void (int, const juce::String&)> sketchpadNodeSelected);

    /** The step the tablature's timeline sounds now (-1: none, the transport stopped or
        nothing follows it), with the scale id and chord name that the step made current. */
    struct TimelineStepNotice
    {
        int step = -1;
        juce::String scaleId;
        juce::String chordName;
    };

    /** Fills (or, with an empty function, clears) the timeline's notification slot; called
        on the worker thread under notificationLock, like the three above. */
    void setTimelineNotification (std::function<void (const TimelineStepNotice&)> stepChanged);

    /** What an export of the tablature as a MIDI file came to: the file written, or what
        failed and how to fix it. */
    struct MidiExportResult
    {
        bool ok = false;
        juce::String path;
        juce::String message;
        bool taken = false; // a file of that name was there: nothing was written
        juce::String freeName; // when taken, the next free name, offered instead
    };

    /** Writes the stored tablature as a Standard MIDI File named `fileName` in `folder`;
        never leaves a partly written file under that name, and replaces a file already
        there only with `replaceExisting`. The name of a written file is kept with the
        project. Message thread. */
    MidiExportResult exportTablatureMidi (const juce::String& folder, const juce::String& fileName, bool replaceExisting = false);

    /** The host port first, then the machine's devices. */
    MidiDevices& getMidiDevices() { return deviceOutputs.getDevices(); }

    /** The size the user left the editor at, saved with the project (clamped into
        EditorSize's range). Any thread. */
    void setEditorSize (EditorSize::Size size);
    /** Nothing until an editor was resized or a restored project gave it a size. */
    std::optional<EditorSize::Size> getEditorSize() const;

    /** How many projects were restored so far; an open editor starts its page again when
        this moves. Any thread. */
    std::uint32_t getRestoreCount() const noexcept { return restoreCount.load(); }

    //==============================================================================
    // What the processor holds, for the editor and for tests. Any thread but the audio
    // thread; each takes the lock it needs and returns a copy.

    juce::AudioProcessorValueTreeState& getParameterState() noexcept { return parameters; }

    /** The host's tempo as the last block saw it. */
    double getHostBpm() const noexcept { return engine.getHostBpm(); }

    ScaleState::Now getScale() const { return scale.read(); }

    /** Moves the scale without the parameters (the next block compares them again). */
    void setScale (const juce::String& scaleName, int scaleRoot) { scale.write (scaleName, scaleRoot); }

    CurrentChord::Value getCurrentChord() const;

    juce::Array<MidiOutputConfig> getOutputConfigs() const;

    /** Stores the page's output settings and rebuilds the outputs from them, without a pass
        (as a restore does). */
    void replaceOutputSettings (const juce::String& settingsJson);

    /** What the outputs on the machine's ports left sounding on an output key
        ("<port>:<channel>"). The host stream's outputs are followed in the block. */
    std::set<int> getSoundingNotes (const juce::String& outputKey) const;

    juce::Array<ChordOption> getAvailableChords() const;
    juce::StringArray getAvailableScales() const;
    juce::StringArray getAvailablePivotModulations() const;
    int getNextChordCounter() const;

    /** The sketchpad slot the host parameter last moved to, as the block saw it. */
    int getSketchpadSlot() const noexcept { return engine.getSketchpadSlot(); }

    juce::StringArray getOpenPortIdentifiers() const { return deviceOutputs.getOpenIdentifiers(); }

    /** The marker notes of scales picked outside the block, waiting for a block. */
    juce::MidiBuffer getWaitingMarkers() const { return engine.waitingMarkers(); }

    /** Which notification slots hold a function: chord, scale, sketchpad node. */
    std::array<bool, 3> getFilledNotificationSlots() const
    {
        const juce::ScopedLock lock (notificationLock);
        return { onHostChordChanged != nullptr, onHostScaleChanged != nullptr, onHostSketchpadNodeSelected != nullptr };
    }

    /** The parts engineLock guards. */
    struct EngineParts
    {
        CurrentChord& chord;
        PageLists& pageLists;
        DeviceOutputs& deviceOutputs;
        const juce::Array<MidiOutputConfig>& outputConfigs;
        const SketchpadNodeList& sketchpadNodes;
    };

    /** Runs `f (EngineParts&)` under engineLock and returns what it returns: for tools and
        tests that set up or inspect several parts at once. Not for the audio thread. */
    template <typename Function>
    auto withEngineParts (Function&& f)
    {
        const juce::ScopedLock lock (engineLock);
        EngineParts parts { chord, pageLists, deviceOutputs, midiOutputConfigs, sketchpadNodes };
        return f (parts);
    }

private:
    /** The worker's side: runs what blocks asked for (WorkerActions.cpp). */
    class WorkerSide final : public ProcessorWorker::Runner
    {
    public:
        explicit WorkerSide (VeltraneProcessor& p) :
            processor (p) {}
        void runCommand (const ProcessorWorker::Command& command) override;
        void afterCommands() override;

    private:
        void publishTempo();

        VeltraneProcessor& processor;
        double publishedBpm = 0.0;
    };

    void runScaleChange (const ProcessorWorker::Command& command);
    void announceSketchpadSlot (int slot);
    void triggerNextChord (const ChordPick& pick);
    /** A chord a key played in the block becomes the current chord (the block played it). */
    void takeKeyChord (const ChordPick& pick);
    /** The current chord from a pick of the block, which has played it on the host's stream:
        stored, published, and told to the editor. */
    void takeChordFromBlock (const ChordPick& pick);
    /** A chord the block played, now current: published and told to the editor. */
    void announceChord (const ChordPick& pick, const juce::String& name);
    void announceRandomScale (const ScalePick& pick);
    /** A step the block started on the timeline (or the end of the steps' notes): the
        current chord and scale, the ports, the shared record and the editor follow. */
    void takeTimelineStep (const ProcessorWorker::Command& command);

    void publishSketchpadSnapshot();

    /** What the outputs play from: this scale root, the scale class parameter and the
        current chord. Caller holds engineLock. */
    Music musicFor (int scaleRoot) const noexcept;

    /** setCurrentChord's work; `hostPlayed` when the block has played the chord on the
        host's stream already. */
    void storeChord (const juce::String& name, int chordRootIn, unsigned short pitchClasses,
                     const std::vector<int>& voicingIn, bool hostPlayed);

    /** Hands the current chord to the host player; `play` starts a chord-only pass there.
        Caller holds engineLock. */
    void handChordToHost (bool play);

    /** The keyboard's settings: read as untrusted text, kept as the text they read as, and
        handed to the block. Caller holds engineLock. */
    void takePlaySettings (const juce::String& settingsJson);

    /** The tablature's text and the steps read from it (before engineLock: a long text
        takes its time), stored and handed to the timeline. Caller holds engineLock. */
    void takeTablature (const juce::String& tablatureJson, const Progression& progression);

    /** parseMidiOutputsSettings's work; `restoring` for a restored project, which drops the
        host player's passes asked for before it. */
    void takeOutputSettings (bool restoring);

    /** The pass of the outputs on the machine's ports, traced. Caller holds engineLock. */
    void playDeviceOutputs (bool includeScaleOutputs);

    juce::AudioProcessorValueTreeState parameters;

    ScaleState scale;
    CurrentChord chord; // [engine]
    PageLists pageLists; // [engine]
    std::atomic<std::uint32_t> restoreCount { 0 };
    juce::Array<MidiOutputConfig> midiOutputConfigs; // [engine]

    // The host's stream; its handovers' writers hold engineLock.
    BlockEngine engine { scale, worker };

    std::shared_ptr<MidiDevices> midiDevices;
    DeviceOutputs deviceOutputs; // engine [engine], ports their own lock

    // The editor's size: width in the high half, height in the low one; 0 while there is none.
    std::atomic<std::uint32_t> editorSize { 0 };

    // Filled by an open editor; invoked on the worker thread under notificationLock.
    std::function<void (const juce::String&)> onHostChordChanged;
    std::function<void (const juce::String&)> onHostScaleChanged;
    std::function<void (int, const juce::String&)> onHostSketchpadNodeSelected;
    std::function<void (const TimelineStepNotice&)> onTimelineStep;

    SketchpadNodeList sketchpadNodes; // [engine]; readers elsewhere use the snapshot
    std::shared_ptr<const SketchpadNodeList> sketchpadNodesSnapshot;

    /** Notes the page started itself and has not ended, per open port: how many note-ons
        each channel and note is ahead of its note-offs (at most 255). [engine] */
    std::map<juce::String, std::array<std::array<std::uint8_t, 128>, 16>> pageNotes;

    mutable juce::CriticalSection engineLock; // never taken on the audio thread
    mutable juce::CriticalSection notificationLock; // guards the three notification slots

    // The parameters, looked up once (the layout never changes); the block reads the same.
    BlockParameters hostParams;

    // Test-only record of what each block hands to the host; null unless requested.
    std::unique_ptr<BlockTap> blockTap;

    // Last: stopped and destroyed first, before any field it uses. (The engine only keeps
    // a reference to it until the first block.)
    WorkerSide workerSide { *this };
    ProcessorWorker worker { workerSide };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeltraneProcessor)
};
