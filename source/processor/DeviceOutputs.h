#pragma once

#include "engine/MidiDevices.h"
#include "engine/NoteEngine.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <map>
#include <memory>
#include <set>

/**
    The MIDI output ports the plug-in has opened, and the note engine of the outputs that
    play on them (every port but the host's stream, whose outputs the host player plays).

    The ports have their own lock: `open`, `send` and the queries take it for one lookup
    and one send at a time. The engine is not locked here: its callers hold the
    processor's engineLock. Port calls may block, so none of this runs on the audio thread.
*/
class DeviceOutputs
{
public:
    /** `devices` reaches the machine's ports and the host port. */
    explicit DeviceOutputs (std::shared_ptr<MidiDevices> devices);

    MidiDevices& getDevices() noexcept { return *midiDevices; }

    //==============================================================================
    // Ports. Any thread but the audio thread.

    /** Opens the device with this identifier if it exists and is not open yet. */
    void open (const juce::String& identifier);

    /** The send step: one message to an open port; a malformed message or a port that is
        not open sends nothing. */
    void send (const juce::String& identifier, const juce::MidiMessage& message);

    bool isOpen (const juce::String& identifier) const;
    juce::StringArray getOpenIdentifiers() const;

    /** Closes every port. */
    void closeAll();

    /** Runs `f` while no port is sending. */
    template <typename Function>
    void whileNoPortSends (Function&& f)
    {
        const juce::ScopedLock lock (portLock);
        f();
    }

    //==============================================================================
    // The engine. Callers hold engineLock.

    /** Takes these outputs: notes they would not play with `now` end, keys no output uses
        any more are forgotten, nothing starts. False, with the reason, when they do not
        fit: then the outputs stay as they were. */
    bool configure (const juce::Array<MidiOutputConfig>& outputs, const Music& now, juce::String& refusal);

    /** One pass, traced with this call number; each message sent writes its line. */
    void play (const Music& music, bool includeScaleOutputs, int call);

    /** Ends everything, then controller 123 on every port and channel the outputs used. */
    void panic();

    /** Ends everything the outputs left sounding. */
    void silence();

    bool hasOutputs() const noexcept { return engine.hasOutputs(); }

    /** What the outputs left sounding on an output key, "<port>:<channel>". */
    std::set<int> soundingOn (const juce::String& outputKey) const;

    /** Records notes as sounding on an output key of the configuration (for a caller that
        knows of notes an earlier player left). */
    void assumeSounding (const juce::String& outputKey, const std::set<int>& notes);

private:
    class Sink;

    int portIndexOf (const juce::String& identifier) const;

    std::shared_ptr<MidiDevices> midiDevices;

    std::map<juce::String, std::unique_ptr<MidiOutputPort>> openPorts; // [portLock]
    mutable juce::CriticalSection portLock;

    NoteEngine engine;

    // The engine names ports by index. An index stays with its port while any key of the
    // configuration uses it; a new configuration's new ports take indices the old one did
    // not use, so the old notes still reach their ports while they are switched off.
    std::array<juce::String, 2 * NoteEngineLimits::maxOutputs> portNames;
};
