#pragma once

#include "engine/MidiDevices.h"
#include "engine/OutputConfig.h"
#include "processor/HostOutputQueue.h"
#include "processor/ProcessorWorker.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

class BlockTap;
struct MusicNow;
class SketchpadNodeParameter;

/**
    The Overdeck processor: one per plug-in instance. It owns every piece of plug-in
    state: host parameters, the current scale and chord, the lists the web app sends,
    the MIDI output configuration and ports, the sketchpad nodes, the MIDI events
    waiting for the host, and the notification slots an open editor fills.

    Threads (see also README "Threading"):
    - audio thread: processBlock only. It reads parameters, touches the audio-only
      trigger state, queues marker notes under pendingHostMidiLock (reserved storage,
      no allocation) and posts everything else to `worker` through a pre-allocated FIFO.
    - worker thread: runs what blocks asked for, in order (log lines, shared record,
      output passes, next-chord / random-scale actions, editor notifications).
    - message thread and the host's state thread: bridges, editor timer, save/restore.
    Everything but the audio thread takes `engineLock` around the chord, output,
    list and sketchpad fields; the audio thread never takes it.
*/
class VeltraneProcessor : public juce::AudioProcessor
{
public:
    /** One chord offered by the web app. */
    struct ChordOption
    {
        juce::String name;
        int root = 0;
        unsigned short pitchClasses = 0;
    };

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
    using juce::AudioProcessor::processBlock;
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

    /** Queues the two scale marker notes of a scale id for the host's next block. */
    void handleScaleChange (const juce::String& scaleId);

    // The next three take engineLock themselves (re-entrant, so a caller that already holds
    // it is fine). They run on the worker, the message or the host's state thread, never on
    // the audio thread.

    /** Stores the chord; a name other than the last one played starts a chord-only pass. */
    void setCurrentChord (const juce::String& name, int chordRootIn, unsigned short pitchClasses,
                          const std::vector<int>& voicingIn);

    /** One output pass: note-offs, then note-ons, per output; passes never interleave. */
    void generateMidiForAllOutputs (bool includeScaleOutputs);

    /** Rebuilds midiOutputConfigs from midiOutputsSettings; a pass never sees it half-built.
        Every note the new outputs would not play now (with the current scale and chord) is
        switched off; keys no output uses any more are forgotten. Starts no note. */
    void parseMidiOutputsSettings();

    /** "All notes off" from the page: note-offs for every note in activeNotes on its port
        (when open), then controller 123 on every channel of every open port that a key
        names, and the sets are emptied; then endPageNotes. */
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

    /** A node the page selected: moves "sketchpadNode" to its slot (0 for an empty id)
        without announcing it back to the page. Unknown ids change nothing. */
    void selectSketchpadNodeFromPage (const juce::String& nodeId);

    /** The texts a freshly loaded page gets back, copied together. */
    struct PageRestoreTexts
    {
        juce::String midiOutputsSettings, chordName, nextChordSettings, tablature;
    };
    PageRestoreTexts getPageRestoreTexts() const;

    /** Fills (or, with empty functions, clears) the three notification slots. After a
        clearing call returns, no notification can still reach the old functions. */
    void setHostNotifications (std::function<void (const juce::String&)> chordChanged,
                               std::function<void (const juce::String&)> scaleChanged,
                               std::function<void (int, const juce::String&)> sketchpadNodeSelected);

    /** The host port first, then the machine's devices. */
    MidiDevices& getMidiDevices() { return *midiDevices; }

    //==============================================================================
    // Fields. Guard noted per field: [engine] = engineLock, [scale] = scaleLock,
    // [audio] = audio thread only, [worker] = worker thread only.

    juce::AudioProcessorValueTreeState parameters;

    // Filled by an open editor; invoked on the worker thread under notificationLock.
    std::function<void (const juce::String&)> onHostChordChanged;
    std::function<void (const juce::String&)> onHostScaleChanged;
    std::function<void (int, const juce::String&)> onHostSketchpadNodeSelected;

    std::atomic<double> hostBpm { 120.0 };

    juce::String scaleName { "major" }; // [scale]
    int root = 0; // [scale]

    juce::MidiBuffer pendingHostMidi; // [pendingHostMidiLock], storage reserved up front
    juce::CriticalSection pendingHostMidiLock;

    /** What outputs on the host port send, for the next block; pushed under midiOutputLock. */
    HostOutputQueue hostOutput;

    std::map<juce::String, std::unique_ptr<MidiOutputPort>> openMidiOutputs; // [midiOutputLock]
    juce::CriticalSection midiOutputLock;

    juce::String midiOutputsSettings; // [engine]

    juce::String chordName; // [engine]
    int chordRoot = 0; // [engine]
    unsigned short chordPitchClasses = 0; // [engine]
    std::vector<int> voicing; // [engine]

    juce::Array<MidiOutputConfig> midiOutputConfigs; // [engine]
    std::map<juce::String, std::set<int>> activeNotes; // [engine]

    int lastParamRoot = -1; // [audio]
    int lastParamClass = -1; // [audio]

    juce::String lastChordName; // [engine]
    juce::String nextChordSettings; // [engine]
    juce::String tablature; // [engine]

    juce::Array<ChordOption> availableChords; // [engine]
    juce::StringArray availableScales; // [engine]
    juce::StringArray availablePivotModulations; // [engine]
    int nextChordCounter = 0; // [engine]

    bool nextChordWasOn = false; // [audio]
    bool rndAdjacentWasOn = false; // [audio]
    bool rndPivotWasOn = false; // [audio]

    juce::Random random; // [engine]

    SketchpadNodeList sketchpadNodes; // [engine]; readers elsewhere use the snapshot
    std::atomic<int> sketchpadNodeIndex { 0 };
    std::atomic<bool> sketchpadSelectionFromPage { false };

    //==============================================================================
    // Synchronisation added on top of the fields above.
    mutable juce::CriticalSection engineLock; // never taken on the audio thread
    juce::SpinLock scaleLock; // held for a few instructions only
    juce::CriticalSection notificationLock; // guards the three notification slots

    /** Capacity reserved for pendingHostMidi; adds beyond it are dropped. */
    static constexpr int pendingHostMidiCapacityBytes = 8192;

    /** Set with every event queued for the host, so an idle block skips pendingHostMidiLock. */
    std::atomic<bool> hostMidiQueued { false };

    /** Bumped (under scaleLock) by every writer of scaleName/root other than the audio
        thread, so an idle block can skip scaleLock while nothing changed. */
    std::atomic<std::uint32_t> scaleGeneration { 0 };

private:
    friend class ProcessorWorker;

    // processBlock's steps, in order (audio thread; HostMidiQueue.cpp, AudioBlock.cpp).
    void readTempo() noexcept;
    void handOverHostMidi (int numSamples, juce::MidiBuffer& hostMidi) noexcept;
    void handOverMarkerNotes (int numSamples, juce::MidiBuffer& hostMidi, int& room) noexcept;
    void followScaleParameters() noexcept;
    void postTriggerEdges() noexcept;
    void followSketchpadSlot() noexcept;

    /** Adds a note-on for the host if the reserved storage has room; caller holds
        pendingHostMidiLock. Allocates nothing. */
    void queueHostNoteOn (int channel, int key) noexcept;

    /** Worker-side actions of the trigger parameters and scale changes (WorkerActions.cpp). */
    void runWorkerCommand (const ProcessorWorker::Command& command);
    void runScaleChange (const ProcessorWorker::Command& command);
    void announceSketchpadSlot (int slot);
    void triggerNextChord();
    void triggerRandomScale (const juce::StringArray& candidates);

    void publishSketchpadSnapshot();

    /** What the outputs play from: this scale root, the scale class parameter and the
        current chord. Caller holds engineLock. */
    MusicNow musicFor (int scaleRoot) const;

    /** Note-offs for the notes of one activeNotes key, ascending, each traced like a
        pass's; the set is emptied. Caller holds engineLock. */
    void silenceKey (const juce::String& key, std::set<int>& notes);

    std::shared_ptr<MidiDevices> midiDevices;

    /** Notes the page started itself and has not ended, per open port: how many note-ons
        each channel and note is ahead of its note-offs (at most 255). [engine] */
    std::map<juce::String, std::array<std::array<std::uint8_t, 128>, 16>> pageNotes;

    // Cached parameter pointers (looked up once; the layout never changes).
    juce::AudioParameterChoice* scaleRootParam = nullptr;
    juce::AudioParameterChoice* scaleClassParam = nullptr;
    juce::AudioParameterBool* nextChordParam = nullptr;
    juce::AudioParameterBool* rndAdjacentParam = nullptr;
    juce::AudioParameterBool* rndPivotParam = nullptr;
    juce::AudioParameterChoice* sketchpadNodeParam = nullptr;

    // Keeps a reference to the last scale name set off the audio thread, so that the
    // audio thread's reassignment of scaleName never frees a string.
    juce::String scaleNameKeepAlive;

    std::shared_ptr<const SketchpadNodeList> sketchpadNodesSnapshot;

    // The audio thread's own view of the scale it last compared, valid while
    // scaleGeneration is unchanged. [audio]
    std::uint32_t audioScaleGeneration = ~0u;
    int audioKnownRoot = -1;
    int audioKnownClassIndex = -1;

    // Test-only record of what each block hands to the host; null unless requested.
    std::unique_ptr<BlockTap> blockTap;

    // Last: stopped and destroyed first, before any field it uses.
    ProcessorWorker worker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeltraneProcessor)
};
