/*
 * Implements the in-memory devices and the ports they open. Each port keeps a shared pointer to
 * its owner, so the owner outlives every port. Each send appends a copy of the message's bytes
 * under the owner's mutex. `opened` counts every open, and `live` counts opens minus destroyed
 * ports. `openDevice` calls `shared_from_this`, so the fake must be owned by a `std::shared_ptr`,
 * as `makeFakeDevices` arranges.
 */
#include "FakeMidiDevices.h"

class FakeMidiPort final : public MidiOutputPort
{
public:
    FakeMidiPort (std::shared_ptr<FakeMidiDevices> o, juce::String id) :
        owner (std::move (o)), identifier (std::move (id)) {}

    ~FakeMidiPort() override
    {
        std::lock_guard<std::mutex> lock (owner->mutex);
        // Only `live` falls here and `opened` never does, so `liveCount` gives the ports still
        // open and `openCount` gives every open so far.
        --owner->live[identifier];
    }

    void sendMessageNow (const juce::MidiMessage& message) override
    {
        std::lock_guard<std::mutex> lock (owner->mutex);
        const auto* raw = message.getRawData();
        // Each message is stored whole under the lock, so sends from several threads never
        // interleave bytes within one message.
        owner->sent[identifier].emplace_back (raw, raw + message.getRawDataSize());
    }

private:
    std::shared_ptr<FakeMidiDevices> owner;
    juce::String identifier;
};

FakeMidiDevices::FakeMidiDevices (std::initializer_list<std::pair<juce::String, juce::String>> identifiersAndNames)
{
    for (const auto& [identifier, name] : identifiersAndNames)
        devices.add ({ name, identifier });
}

void FakeMidiDevices::addDevice (const juce::String& identifier, const juce::String& name)
{
    std::lock_guard<std::mutex> lock (mutex);
    devices.add ({ name, identifier });
}

void FakeMidiDevices::removeDevice (const juce::String& identifier)
{
    std::lock_guard<std::mutex> lock (mutex);
    // Ports opened earlier keep recording under this identifier, because a port never consults the
    // device list.
    devices.removeIf ([&] (const juce::MidiDeviceInfo& d)
                      { return d.identifier == identifier; });
}

juce::Array<juce::MidiDeviceInfo> FakeMidiDevices::getAvailableDevices()
{
    std::lock_guard<std::mutex> lock (mutex);
    return devices;
}

// The first device listed with the identifier wins, and an unknown identifier yields nullptr with
// no counts changed.
std::unique_ptr<MidiOutputPort> FakeMidiDevices::openDevice (const juce::String& identifier)
{
    std::lock_guard<std::mutex> lock (mutex);
    for (const auto& d : devices)
    {
        if (d.identifier == identifier)
        {
            ++opened[identifier];
            ++live[identifier];
            return std::make_unique<FakeMidiPort> (shared_from_this(), identifier);
        }
    }
    return nullptr;
}

std::vector<juce::uint8> FakeMidiDevices::bytesSentTo (const juce::String& identifier) const
{
    std::lock_guard<std::mutex> lock (mutex);
    std::vector<juce::uint8> all;
    if (const auto found = sent.find (identifier); found != sent.end())
        for (const auto& message : found->second)
            all.insert (all.end(), message.begin(), message.end());
    return all;
}

std::vector<std::vector<juce::uint8>> FakeMidiDevices::messagesSentTo (const juce::String& identifier) const
{
    std::lock_guard<std::mutex> lock (mutex);
    const auto found = sent.find (identifier);
    // Returns a copy, so callers can read it while other threads keep sending.
    return found != sent.end() ? found->second : std::vector<std::vector<juce::uint8>> {};
}

int FakeMidiDevices::openCount (const juce::String& identifier) const
{
    std::lock_guard<std::mutex> lock (mutex);
    const auto found = opened.find (identifier);
    return found != opened.end() ? found->second : 0;
}

int FakeMidiDevices::liveCount (const juce::String& identifier) const
{
    std::lock_guard<std::mutex> lock (mutex);
    const auto found = live.find (identifier);
    return found != live.end() ? found->second : 0;
}

void FakeMidiDevices::clearRecordings()
{
    std::lock_guard<std::mutex> lock (mutex);
    // Only the recordings are cleared; the open and live counts carry on.
    sent.clear();
}

std::shared_ptr<FakeMidiDevices> makeFakeDevices (std::initializer_list<std::pair<juce::String, juce::String>> devices)
{
    return std::make_shared<FakeMidiDevices> (devices);
}
