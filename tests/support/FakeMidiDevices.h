#pragma once

#include "engine/MidiDevices.h"

#include <map>
#include <mutex>
#include <vector>

/**
    In-memory MIDI devices for tests: lists invented devices (duplicate names allowed),
    opens them by identifier and records the exact bytes each one received, in order.
*/
class FakeMidiDevices final : public MidiDevices, public std::enable_shared_from_this<FakeMidiDevices>
{
public:
    FakeMidiDevices() = default;
    FakeMidiDevices (std::initializer_list<std::pair<juce::String, juce::String>> identifiersAndNames);

    void addDevice (const juce::String& identifier, const juce::String& name);
    void removeDevice (const juce::String& identifier);

    juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override;
    std::unique_ptr<MidiOutputPort> openDevice (const juce::String& identifier) override;

    /** Every byte sent to this device so far, messages concatenated in order. */
    std::vector<juce::uint8> bytesSentTo (const juce::String& identifier) const;

    /** Messages sent to this device so far, one byte vector per message. */
    std::vector<std::vector<juce::uint8>> messagesSentTo (const juce::String& identifier) const;

    int openCount (const juce::String& identifier) const;
    int liveCount (const juce::String& identifier) const;
    void clearRecordings();

private:
    friend class FakeMidiPort;

    mutable std::mutex mutex;
    juce::Array<juce::MidiDeviceInfo> devices;
    std::map<juce::String, std::vector<std::vector<juce::uint8>>> sent;
    std::map<juce::String, int> opened, live;
};

/** Shorthand for tests: a shared fake with the given (identifier, name) devices. */
std::shared_ptr<FakeMidiDevices> makeFakeDevices (std::initializer_list<std::pair<juce::String, juce::String>> devices = {});
