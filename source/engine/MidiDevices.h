#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

// The one place that knows about MIDI output devices. Production code reaches the
// machine's ports through juce::MidiOutput; tests hand the processor a fake.

/** The host's MIDI stream of this track, offered before the machine's ports. Its
    identifier cannot be an ALSA device's (those are numbers); saved projects keep it. */
namespace HostMidiPort
{
constexpr const char* identifier = "overdeck-host";
constexpr const char* name = "Host MIDI out (this track)";
} // namespace HostMidiPort

/** One open MIDI output port. */
class MidiOutputPort
{
public:
    virtual ~MidiOutputPort() = default;
    virtual void sendMessageNow (const juce::MidiMessage& message) = 0;
};

/** The machine's MIDI output devices. */
class MidiDevices
{
public:
    virtual ~MidiDevices() = default;

    /** Devices present now, in the order the system reports them (duplicate names allowed). */
    virtual juce::Array<juce::MidiDeviceInfo> getAvailableDevices() = 0;

    /** Opens the device with this identifier; null when it cannot be opened. */
    virtual std::unique_ptr<MidiOutputPort> openDevice (const juce::String& identifier) = 0;

    /** The production form, backed by juce::MidiOutput. */
    static std::shared_ptr<MidiDevices> createSystemDevices();
};
