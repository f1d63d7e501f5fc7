/*
 * Sender side of the host port's queue. `push` checks that a message has at most three bytes and
 * is well formed, then packs it as a MidiBuffer event at sample 0. It places the event in the
 * lock-free fifo and wakes the block. When the fifo is full, messages go to a backlog that each
 * later push drains first, so order is kept. `DevicesWithHostPort` lists the host port ahead of
 * the machine's devices and opens it as a port whose sends go to `push`.
 */
#include "processor/HostOutputQueue.h"

#include "engine/WellFormedMidi.h"
#include "persistence/DiagLog.h"

#include <string>

// Sender side: runs on the worker, the message thread or the host's state thread, under
// the processor's midiOutputLock. drainInto (audio thread) is in HostMidiQueue.cpp.

bool HostOutputQueue::pushToQueue (const ShortMessage& message) noexcept
{
    // One slot is reserved. Both sizes at zero means the fifo is full; the slot is written before
    // `scope` ends, which is when the reader can see it.
    const auto scope = fifo.write (1);
    if (scope.blockSize1 + scope.blockSize2 == 0)
        return false;

    // Only one slot was asked for, so exactly one of the two blocks has size 1.
    slots[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = message;
    wake.post();
    return true;
}

bool HostOutputQueue::push (const juce::MidiMessage& message)
{
    const auto size = message.getRawDataSize();
    if (size > 3)
    {
        DiagLog::log ("[P] host port: a " + std::to_string (size)
                      + "-byte message was not sent (the host port carries channel messages only)");
        return false;
    }

    if (! WellFormedMidi::isWellFormed (message))
    {
        DiagLog::log (("[P] host port: a malformed message was not sent (" + WellFormedMidi::describe (message) + ")")
                          .toStdString());
        return false;
    }

    ShortMessage shortMessage; // sample position 0, little endian like MidiBuffer's own writes
    // The position and the size's high byte stay zero from value-initialisation; a note-on 90 3C
    // 64 becomes 0,0,0,0,3,0,90,3C,64.
    shortMessage.event[4] = (juce::uint8) size;
    std::copy_n (message.getRawData(), size, shortMessage.event.begin() + ShortMessage::headerBytes);

    // The backlog goes first and a new message enters the fifo only when the backlog is empty, so
    // nothing overtakes older messages.
    retryBacklog();

    if (backlog.empty() && pushToQueue (shortMessage))
        return true;

    if (backlog.size() >= backlogLimit)
    {
        DiagLog::log ("[P] host port: no block has taken the host's messages for too long; a message was not sent");
        return false;
    }

    backlog.push_back (shortMessage);
    // Mirrors the deque's size for `hasBacklog`, which other threads read without touching the
    // deque.
    backlogSize.store (backlog.size(), std::memory_order_release);
    return true;
}

void HostOutputQueue::retryBacklog()
{
    if (backlog.empty())
        return;

    // Stops at the first refused push, keeping the remaining messages in order.
    while (! backlog.empty() && pushToQueue (backlog.front()))
        backlog.pop_front();

    backlogSize.store (backlog.size(), std::memory_order_release);
}

namespace
{
class HostStreamPort final : public MidiOutputPort
{
public:
    explicit HostStreamPort (HostOutputQueue& q) :
        queue (q) {}
    void sendMessageNow (const juce::MidiMessage& message) override { queue.push (message); }

private:
    HostOutputQueue& queue;
};
} // namespace

DevicesWithHostPort::DevicesWithHostPort (std::shared_ptr<MidiDevices> machineDevices, HostOutputQueue& hostQueue) :
    machine (std::move (machineDevices)),
    queue (hostQueue)
{
}

juce::Array<juce::MidiDeviceInfo> DevicesWithHostPort::getAvailableDevices()
{
    juce::Array<juce::MidiDeviceInfo> devices;
    devices.add ({ HostMidiPort::name, HostMidiPort::identifier });

    // A machine device claiming the host port's identifier would be unreachable.
    for (const auto& device : machine->getAvailableDevices())
        if (device.identifier != HostMidiPort::identifier)
            devices.add (device);
    return devices;
}

std::unique_ptr<MidiOutputPort> DevicesWithHostPort::openDevice (const juce::String& identifier)
{
    // Only the host port's identifier opens a queue port; any other identifier goes to the
    // machine's devices.
    if (identifier == HostMidiPort::identifier)
        return std::make_unique<HostStreamPort> (queue);
    return machine->openDevice (identifier);
}
