/*
 * Checks how the processor opens MIDI output ports by device identifier and routes messages to
 * them, using fake device lists passed to its constructor. openMidiOutput opens at most one port
 * per listed identifier and ignores identifiers that are empty, unlisted or fail to open.
 * sendToOpenPort delivers only to ports that are already open and never opens one. An open port
 * survives removal of its device from the listing and stays open until the processor is destroyed,
 * which first sends note-offs for any sounding notes. openKeys leaves out the host port, so each
 * expectation names machine ports only.
 */
#include "OutputTestFixture.h"

namespace
{
/** Lists one device that refuses to open. */
class RefusingDevices final : public MidiDevices
{
public:
    // Listing the device lets openMidiOutput get past the identifier lookup and reach openDevice,
    // which is where the failure happens.
    juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override
    {
        juce::Array<juce::MidiDeviceInfo> devices;
        devices.add (juce::MidiDeviceInfo ("Stuck", "stuck-id"));
        return devices;
    }

    // Counts the attempt and returns null, a failed open that the processor must absorb without
    // keeping an entry for the identifier.
    std::unique_ptr<MidiOutputPort> openDevice (const juce::String&) override
    {
        ++openAttempts;
        return nullptr;
    }

    // Checked after a send to the same identifier: a value of one shows the send did not retry the
    // open.
    int openAttempts = 0;
};

/** The machine ports that are open (the host port always is; HostPortTest covers it). */
std::vector<juce::String> openKeys (VeltraneProcessor& processor)
{
    std::vector<juce::String> keys;
    // Keeps the processor's order, which OpenPortsMapIsKeyedInIdentifierOrder expects to be sorted
    // by identifier.
    for (const auto& identifier : processor.getOpenPortIdentifiers())
        if (identifier != HostMidiPort::identifier)
            keys.push_back (identifier);
    return keys;
}
} // namespace

TEST (MidiPortsTest, OpeningTwiceOpensOnePort)
{
    auto devices = makeFakeDevices ({ { "id-1", "Synth" } });
    VeltraneProcessor processor (devices);

    processor.openMidiOutput ("id-1");
    // The second call must find the existing entry and stop before the device layer, so the fake
    // counts a single open.
    processor.openMidiOutput ("id-1");

    EXPECT_EQ (devices->openCount ("id-1"), 1);
    EXPECT_EQ (openKeys (processor), (std::vector<juce::String> { "id-1" }));
}

TEST (MidiPortsTest, EmptyOrAbsentIdentifierOpensNothing)
{
    auto devices = makeFakeDevices ({ { "id-1", "Synth" } });
    VeltraneProcessor processor (devices);

    // Neither an empty identifier nor an unlisted one reaches the device layer, so openCount for
    // id-2 stays zero.
    processor.openMidiOutput ({});
    processor.openMidiOutput ("id-2");
    processor.openMidiOutput ("Synth"); // a name is no identifier

    EXPECT_TRUE (openKeys (processor).empty());
    EXPECT_EQ (devices->openCount ("id-2"), 0);
}

TEST (MidiPortsTest, DeviceThatFailsToOpenLeavesNoEntry)
{
    auto devices = std::make_shared<RefusingDevices>();
    VeltraneProcessor processor (devices);

    processor.openMidiOutput ("stuck-id");
    // Sending to the identifier whose open failed finds no port. The message is dropped and no
    // second open is attempted.
    processor.sendToOpenPort ("stuck-id", juce::MidiMessage (0x90, 60, 0x7f));

    EXPECT_EQ (devices->openAttempts, 1);
    EXPECT_TRUE (openKeys (processor).empty());
}

TEST (MidiPortsTest, DevicesWithTheSameNameAreOpenedByIdentifier)
{
    // Both devices share the name Keys, so only the identifier decides which one is opened.
    auto devices = makeFakeDevices ({ { "usb-1", "Keys" }, { "usb-2", "Keys" } });
    VeltraneProcessor processor (devices);

    processor.openMidiOutput ("usb-2");
    processor.sendToOpenPort ("usb-2", juce::MidiMessage (0x91, 62, 0x7f));

    EXPECT_EQ (openKeys (processor), (std::vector<juce::String> { "usb-2" }));
    EXPECT_TRUE (devices->bytesSentTo ("usb-1").empty());
    // The message goes out verbatim: status 0x91 is a note-on on the second MIDI channel, followed
    // by note 62 and velocity 127.
    EXPECT_EQ (devices->bytesSentTo ("usb-2"), (Bytes { 0x91, 62, 0x7f }));
}

TEST (MidiPortsTest, SendReachesAnOpenPortAndIsDroppedOtherwise)
{
    auto devices = makeFakeDevices ({ { "id-1", "A" }, { "id-2", "B" } });
    VeltraneProcessor processor (devices);
    processor.openMidiOutput ("id-1");

    processor.sendToOpenPort ("id-1", juce::MidiMessage (0x82, 0x3f, 0x00));
    processor.sendToOpenPort ("id-2", juce::MidiMessage (0x90, 60, 0x7f));
    // id-2 is listed but not open, and nobody is not listed at all. Both sends are dropped, and
    // the id-1 bytes keep their call order.
    processor.sendToOpenPort ("nobody", juce::MidiMessage (0x90, 60, 0x7f));
    processor.sendToOpenPort ("id-1", juce::MidiMessage (0x92, 0x40, 0x7f));

    EXPECT_EQ (devices->bytesSentTo ("id-1"), (Bytes { 0x82, 0x3f, 0x00, 0x92, 0x40, 0x7f }));
    EXPECT_TRUE (devices->bytesSentTo ("id-2").empty());
    EXPECT_EQ (openKeys (processor), (std::vector<juce::String> { "id-1" })) << "sending opens nothing";
}

TEST (MidiPortsTest, UnpluggedDeviceStaysOpenAndStillReceives)
{
    auto devices = makeFakeDevices ({ { "id-1", "A" } });
    VeltraneProcessor processor (devices);
    processor.openMidiOutput ("id-1");

    devices->removeDevice ("id-1");
    // With the device gone from the listing, this second open must keep the existing port rather
    // than drop it, and the send below still reaches it.
    processor.openMidiOutput ("id-1");
    processor.sendToOpenPort ("id-1", juce::MidiMessage (0x90, 60, 0x7f));

    EXPECT_EQ (openKeys (processor), (std::vector<juce::String> { "id-1" }));
    EXPECT_EQ (devices->bytesSentTo ("id-1"), (Bytes { 0x90, 60, 0x7f }));
}

TEST (MidiPortsTest, AbsentDeviceCanBeOpenedByALaterCall)
{
    auto devices = makeFakeDevices();
    VeltraneProcessor processor (devices);

    // Fails quietly while the listing is empty and leaves nothing behind that would stop the retry
    // after addDevice.
    processor.openMidiOutput ("late");
    devices->addDevice ("late", "Late Synth");
    processor.openMidiOutput ("late");

    EXPECT_EQ (openKeys (processor), (std::vector<juce::String> { "late" }));
}

TEST (MidiPortsTest, PortsStayOpenUntilTheProcessorIsDestroyedAndAreSilencedBeforeTheyClose)
{
    auto devices = makeFakeDevices ({ { "id-1", "A" }, { "id-2", "B" } });
    // Held in a unique_ptr so that reset can destroy the processor while the fake devices stay
    // alive for the checks.
    auto processor = std::make_unique<VeltraneProcessor> (devices);
    processor->openMidiOutput ("id-1");
    processor->openMidiOutput ("id-2");
    processor->replaceOutputSettings (outputsJson ({ outputJson ("current_chord_root", "id-1", 0, 60) }));
    // Chord C has root 0, so the chord-root output at octave 60 plays note 60 on id-1 channel 0.
    // id-2 has no output and stays silent.
    processor->setCurrentChord ("C", 0, 0x91, {});
    EXPECT_EQ (devices->liveCount ("id-1"), 1);
    EXPECT_EQ (devices->liveCount ("id-2"), 1);

    // Destruction releases the sounding note and then closes both ports, which brings each live
    // count to zero.
    processor.reset();

    EXPECT_EQ (devices->liveCount ("id-1"), 0);
    EXPECT_EQ (devices->liveCount ("id-2"), 0);
    EXPECT_EQ (devices->bytesSentTo ("id-1"), (Bytes { 0x90, 60, 0x7f, 0x80, 60, 0x00 })) << "note-off at destruction";
    EXPECT_TRUE (devices->bytesSentTo ("id-2").empty());
}

TEST (MidiPortsTest, OpenPortsMapIsKeyedInIdentifierOrder)
{
    auto devices = makeFakeDevices ({ { "zeta", "Z" }, { "alpha", "A" }, { "mid", "M" } });
    VeltraneProcessor processor (devices);

    // Opens the ports in listing order: zeta, alpha, mid. The keys still come back sorted, so the
    // order of opening does not show.
    for (const auto& device : devices->getAvailableDevices())
        processor.openMidiOutput (device.identifier);

    EXPECT_EQ (openKeys (processor), (std::vector<juce::String> { "alpha", "mid", "zeta" }));
}

TEST (MidiPortsTest, LockIsReentrantForItsHolder)
{
    auto devices = makeFakeDevices ({ { "id-1", "A" } });
    VeltraneProcessor processor (devices);

    // This thread holds both scopes while it opens and sends. Without re-entry for the holder, the
    // calls inside would block on a lock the thread already holds; the recorded bytes show the
    // send completed.
    processor.withEngineParts ([&] (VeltraneProcessor::EngineParts& parts)
                               { parts.deviceOutputs.whileNoPortSends ([&]
                                                                       {
            processor.openMidiOutput ("id-1");
            processor.sendToOpenPort ("id-1", juce::MidiMessage (0x90, 60, 0x7f)); }); });

    EXPECT_EQ (devices->bytesSentTo ("id-1"), (Bytes { 0x90, 60, 0x7f }));
}

TEST (MidiPortsTest, ProcessorWithoutTestDevicesUsesTheSystemSeam)
{
    // With no devices argument, the processor lists the machine's real MIDI devices.
    VeltraneProcessor processor;

    // No sound subsystem here: whatever the system lists, an unknown identifier opens nothing.
    processor.openMidiOutput ("overdeck-test-no-such-device");

    EXPECT_TRUE (openKeys (processor).empty());
}
