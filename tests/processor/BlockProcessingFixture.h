#pragma once

#include "persistence/SharedScaleState.h"
#include "processor/PluginProcessor.h"
#include "support/DiagLogReader.h"
#include "support/FakeMidiDevices.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

/** A play head that reports a tempo and a position in quarter notes, or a position
    without them, and whether it plays. */
class FakePlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (silent)
            return {};
        PositionInfo info;
        if (bpm.has_value())
            info.setBpm (*bpm);
        if (ppq.has_value())
            info.setPpqPosition (*ppq);
        if (samples.has_value())
            info.setTimeInSamples (*samples);
        info.setIsPlaying (playing);
        return info;
    }

    std::optional<double> bpm;
    std::optional<double> ppq;
    std::optional<juce::int64> samples;
    bool playing = false;
    bool silent = false; // no position at all in this block, as an LV2 host between its messages
};

/** One host MIDI event as the tests compare it. */
struct HostEvent
{
    int position = 0;
    std::vector<juce::uint8> bytes;

    bool operator== (const HostEvent& other) const { return position == other.position && bytes == other.bytes; }
};

inline std::ostream& operator<< (std::ostream& out, const HostEvent& event)
{
    out << "@" << event.position << "[";
    for (const auto b : event.bytes)
        out << " " << std::hex << (int) b << std::dec;
    return out << " ]";
}

inline std::vector<HostEvent> eventsOf (const juce::MidiBuffer& buffer)
{
    std::vector<HostEvent> events;
    for (const auto metadata : buffer)
        events.push_back ({ metadata.samplePosition, { metadata.data, metadata.data + metadata.numBytes } });
    return events;
}

inline HostEvent hostNoteOn (int channel, int key) { return { 0, { (juce::uint8) (0x8f + channel), (juce::uint8) key, 127 } }; }

/**
    A processor driven the way a host drives it: parameters moved between blocks, every
    block followed by a wait for the work it handed to the worker. An editor stand-in
    records the notifications in the order they arrive.
*/
class BlockProcessingFixture : public ::testing::Test
{
protected:
    BlockProcessingFixture() { recordNotifications(); }

    ~BlockProcessingFixture() override
    {
        processor.waitForPendingWork();
        processor.setHostNotifications ({}, {}, {});
    }

    /** Fills the notification slots with the recorders; a chord function, when given,
        takes the place of the chord recorder. */
    void recordNotifications (std::function<void (const juce::String&)> chordChanged = {})
    {
        if (! chordChanged)
            chordChanged = [this] (const juce::String& name)
            { record ("chord " + name); };

        processor.setHostNotifications (
            std::move (chordChanged),
            [this] (const juce::String& id)
            { record ("scale " + id); },
            [this] (int slot, const juce::String& id)
            { record ("node " + juce::String (slot) + " " + id); });
    }

    /** Runs one block and the work it started; returns what the host's MIDI buffer holds. */
    juce::MidiBuffer runBlock (int numSamples = 64, juce::MidiBuffer hostMidi = {})
    {
        hostMidi.ensureSize (2048); // as JUCE's VST3 wrapper does: a block adds no more than that holds
        juce::AudioBuffer<float> audio (2, numSamples);
        audio.clear();
        processor.processBlock (audio, hostMidi);
        processor.waitForPendingWork();
        return hostMidi;
    }

    void setChoice (const char* id, int index)
    {
        auto* parameter = processor.getParameterState().getParameter (id);
        ASSERT_NE (parameter, nullptr);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) index));
    }

    void setTrigger (const char* id, bool on)
    {
        auto* parameter = processor.getParameterState().getParameter (id);
        ASSERT_NE (parameter, nullptr);
        parameter->setValueNotifyingHost (on ? 1.0f : 0.0f);
    }

    /** Plays the current scale's root on "scale" (channel 1) and the chord root on "chord". */
    void configureOutputs()
    {
        processor.replaceOutputSettings (R"([{"type":"current_scale_root","outputPortId":"scale","channel":0,"octave":60},
                                             {"type":"current_chord_root","outputPortId":"chord","channel":1,"octave":48}])");
        processor.openMidiOutput ("scale");
        processor.openMidiOutput ("chord");
    }

    void offerChords (std::initializer_list<VeltraneProcessor::ChordOption> chords)
    {
        processor.replaceAvailableChords (juce::Array<VeltraneProcessor::ChordOption> (chords));
    }

    void offerScales (const juce::StringArray& adjacent, const juce::StringArray& pivots = {})
    {
        processor.replaceAvailableScales (adjacent);
        processor.replaceAvailablePivotModulations (pivots);
    }

    std::vector<std::string> notifications()
    {
        std::lock_guard<std::mutex> lock (notificationMutex);
        return received;
    }

    /** Trace messages written since the fixture (or the last mark) that start with a prefix. */
    juce::StringArray traceSinceMark (const juce::String& prefix = {}) const
    {
        juce::StringArray matching;
        for (const auto& message : DiagLogReader::messagesSince (traceMark))
            if (message.startsWith (prefix))
                matching.add (message);
        return matching;
    }

    void markTrace() { traceMark = DiagLogReader::lineCount(); }

    std::shared_ptr<FakeMidiDevices> devices = makeFakeDevices ({ { "scale", "Scale Port" }, { "chord", "Chord Port" } });
    int traceMark = DiagLogReader::lineCount();
    VeltraneProcessor processor { devices };

private:
    void record (const juce::String& text)
    {
        std::lock_guard<std::mutex> lock (notificationMutex);
        received.push_back (text.toStdString());
    }

    std::mutex notificationMutex;
    std::vector<std::string> received;
};
