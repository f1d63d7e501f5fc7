/*
 * Sends the note engine's output to the MIDI ports the plug-in has opened. The engine names ports
 * by index; `Sink` turns each of its calls into a message to the identifier at that index in
 * `portNames`. `configure` assigns those indices and frees the unused ones. `play`, `panic` and
 * `silence` each make a fresh `Sink` for the duration of their call. Every message is checked for
 * well-formedness, then sent under `portLock`.
 */
#include "processor/DeviceOutputs.h"

#include "engine/WellFormedMidi.h"
#include "persistence/DiagLog.h"
#include "processor/PassTrace.h"

class DeviceOutputs::Sink final : public NoteSink
{
public:
    explicit Sink (DeviceOutputs& o) :
        outputs (o) {}

    void noteOff (int port, int channel, int note) override
    {
        // The engine's channel is 0-based and is added to the status byte; the note is masked to 7
        // bits, so 130 becomes 2.
        outputs.send (outputs.portNames[(size_t) port], juce::MidiMessage (0x80 | channel, note & 0x7f, 0x00));
        DiagLog::log (PassTrace::sendLine (false, note).toStdString());
    }

    void noteOn (int port, int channel, int note) override
    {
        outputs.send (outputs.portNames[(size_t) port], juce::MidiMessage (0x90 | channel, note & 0x7f, 0x7f));
        DiagLog::log (PassTrace::sendLine (true, note).toStdString());
    }

    void allNotesOff (int port, int channel) override
    {
        // `allNotesOff` takes a 1-based channel, hence the +1.
        outputs.send (outputs.portNames[(size_t) port], juce::MidiMessage::allNotesOff (channel + 1));
    }

private:
    DeviceOutputs& outputs;
};

DeviceOutputs::DeviceOutputs (std::shared_ptr<MidiDevices> devices) :
    midiDevices (std::move (devices))
{
}

void DeviceOutputs::open (const juce::String& identifier)
{
    const juce::ScopedLock lock (portLock);

    // A port already open returns at once, without checking the device list.
    if (openPorts.find (identifier) != openPorts.end())
        return;

    bool present = false;
    // Only identifiers in the device list are opened; an unknown one leaves the map unchanged.
    for (const auto& device : midiDevices->getAvailableDevices())
        present = present || device.identifier == identifier;

    if (! present)
        return;

    // A failed open stores nothing, so a later call tries again.
    if (auto port = midiDevices->openDevice (identifier))
        openPorts.emplace (identifier, std::move (port));
}

void DeviceOutputs::send (const juce::String& identifier, const juce::MidiMessage& message)
{
    // The check runs before the lock is taken, so a malformed message is logged without waiting on
    // other sends.
    if (! WellFormedMidi::isWellFormed (message))
    {
        DiagLog::log (("[P] " + identifier + ": a malformed MIDI message was not sent ("
                       + WellFormedMidi::describe (message) + ")")
                          .toStdString());
        return;
    }

    const juce::ScopedLock lock (portLock);

    const auto found = openPorts.find (identifier);
    // An identifier that is not open, or is mapped to null, sends nothing.
    if (found != openPorts.end() && found->second != nullptr)
        found->second->sendMessageNow (message);
}

bool DeviceOutputs::isOpen (const juce::String& identifier) const
{
    const juce::ScopedLock lock (portLock);
    return openPorts.count (identifier) != 0;
}

juce::StringArray DeviceOutputs::getOpenIdentifiers() const
{
    const juce::ScopedLock lock (portLock);
    juce::StringArray identifiers;
    for (const auto& entry : openPorts)
        identifiers.add (entry.first);
    return identifiers;
}

void DeviceOutputs::closeAll()
{
    const juce::ScopedLock lock (portLock);
    openPorts.clear();
}

int DeviceOutputs::portIndexOf (const juce::String& identifier) const
{
    for (size_t i = 0; i < portNames.size(); ++i)
        if (portNames[i] == identifier && identifier.isNotEmpty())
            return (int) i;
    return -1;
}

bool DeviceOutputs::configure (const juce::Array<MidiOutputConfig>& outputs, const Music& now, juce::String& refusal)
{
    // An index keeps its port while the old configuration uses it, and names no key uses are
    // cleared below, so an empty name is an index the old notes do not need. (Outputs always
    // name a port: readOutputConfigs drops those that do not.)
    auto names = portNames;
    // The lambda works on a copy, so a refused configuration leaves `portNames` untouched.
    const auto indexFor = [&names] (const juce::String& identifier)
    {
        // An identifier keeps its index if it already has one; otherwise it takes the first empty
        // index.
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == identifier)
                return (int) i;
        for (size_t i = 0; i < names.size(); ++i)
        {
            if (names[i].isEmpty())
            {
                names[i] = identifier;
                return (int) i;
            }
        }
        // Unreachable: half the indices are free of the old configuration's keys.
        jassertfalse;
        return 0;
    };

    NoteEngineConfig config;
    if (! NoteEngineConfig::build (outputs, indexFor, config, refusal))
        return false;

    // The names are committed before the engine is reconfigured, so notes the old configuration
    // ends still reach their old ports and new notes reach the new ones.
    portNames = names;
    Sink sink (*this);
    engine.configure (config, now, sink);

    // Indices no key uses any more are free again.
    std::array<bool, 2 * NoteEngineLimits::maxOutputs> usedNow {};
    // If the old configuration used index 0 and the new one uses only index 1, name 0 is emptied
    // here.
    for (int key = 0; key < config.numKeys; ++key)
        usedNow[(size_t) config.keys[(size_t) key].port] = true;
    for (size_t i = 0; i < portNames.size(); ++i)
        if (! usedNow[i])
            portNames[i] = {};
    return true;
}

void DeviceOutputs::play (const Music& music, bool includeScaleOutputs, int call)
{
    Sink sink (*this);
    // Each pass gets its own trace writer, carrying this call number.
    PassTrace::Writer trace (call);
    engine.play (music, includeScaleOutputs, sink, &trace);
}

void DeviceOutputs::panic()
{
    Sink sink (*this);
    engine.panic (sink);
}

void DeviceOutputs::silence()
{
    Sink sink (*this);
    engine.silence (sink);
}

namespace
{
/** An output key split into its port and configured channel. */
std::pair<juce::String, int> splitKey (const juce::String& outputKey)
{
    // The last colon splits the key, so "a:b:3" gives port "a:b" and channel 3.
    const auto colon = outputKey.lastIndexOfChar (':');
    return { outputKey.substring (0, colon), outputKey.substring (colon + 1).getIntValue() };
}
} // namespace

std::set<int> DeviceOutputs::soundingOn (const juce::String& outputKey) const
{
    const auto [port, channel] = splitKey (outputKey);
    std::set<int> notes;
    // An unknown port gives an empty set.
    if (const auto index = portIndexOf (port); index >= 0)
        engine.soundingOn (index, channel).forEach ([&notes] (int note)
                                                    { notes.insert (note); });
    return notes;
}

void DeviceOutputs::assumeSounding (const juce::String& outputKey, const std::set<int>& notes)
{
    const auto [port, channel] = splitKey (outputKey);
    NoteSet set;
    for (const auto note : notes)
        set.add (note);
    // Notes on an unknown port are not recorded.
    if (const auto index = portIndexOf (port); index >= 0)
        engine.assumeSounding (index, channel, set);
}
