/*
 * Backs MidiDevices with juce::MidiOutput: listing goes straight to JUCE, and opening wraps the
 * opened juce::MidiOutput in a port that owns it and sends each message at once. Each
 * createSystemDevices call makes a new instance.
 */
#include "engine/MidiDevices.h"

namespace
{
class SystemMidiOutputPort final : public MidiOutputPort
{
public:
    explicit SystemMidiOutputPort (std::unique_ptr<juce::MidiOutput> o) :
        output (std::move (o)) {}
    void sendMessageNow (const juce::MidiMessage& message) override { output->sendMessageNow (message); }

private:
    std::unique_ptr<juce::MidiOutput> output;
};

class SystemMidiDevices final : public MidiDevices
{
public:
    juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override
    {
        return juce::MidiOutput::getAvailableDevices();
    }

    std::unique_ptr<MidiOutputPort> openDevice (const juce::String& identifier) override
    {
        // Only a device JUCE actually opened gets wrapped, so a port's output is never null; a
        // failed open returns null to the caller.
        if (auto output = juce::MidiOutput::openDevice (identifier))
            return std::make_unique<SystemMidiOutputPort> (std::move (output));
        return nullptr;
    }
};
} // namespace

std::shared_ptr<MidiDevices> MidiDevices::createSystemDevices()
{
    return std::make_shared<SystemMidiDevices>();
}
