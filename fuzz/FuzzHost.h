#pragma once

#include "FuzzTarget.h"
#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"
#include "engine/ScaleModel.h"
#include "engine/WellFormedMidi.h"
#include "support/FakeMidiDevices.h"
#include "support/NoteLedger.h"
#include "support/SoundingNotes.h"

#include <cstdint>
#include <cstdlib>
#include <cstdio>

/**
    What every fuzz target drives: one long-lived processor on fake MIDI devices, its
    editor without a web view (no helper process is started), and a ledger of every note
    the ports received. Inputs accumulate their effects on it, as a long host session would.
*/
struct FuzzHost
{
    FuzzHost()
    {
        setWebViewHelperExecutable (juce::File ("/nonexistent/overdeck-webview-helper"));
        startProcessor();

        for (const auto& token : ScaleModel::getClassTokens())
            if (const auto key = VeltraneProcessor::getAbletonScaleIndex (token); key >= 0)
                classMarkerKeys.add (key);
    }

    ~FuzzHost()
    {
        editor.reset();
    }

    /** Runs one host block of 64 samples and checks what it handed to the host. */
    /** One block; `hostKeys` become the host's incoming notes and controllers, three bytes
        each (status kind and channel, key, value), spread over the block. */
    void runBlock (const std::string& hostKeys = {})
    {
        juce::AudioBuffer<float> audio (2, blockSize);
        audio.clear();
        juce::MidiBuffer midi;
        static constexpr juce::uint8 kinds[] = { 0x80, 0x90, 0xb0 };
        for (size_t i = 0; i + 3 <= hostKeys.size(); i += 3)
        {
            const auto* b = reinterpret_cast<const juce::uint8*> (hostKeys.data() + i);
            const juce::uint8 event[] = { (juce::uint8) (kinds[b[0] % 3] | (b[0] >> 4)), (juce::uint8) (b[1] & 0x7f),
                                          (juce::uint8) (b[2] & 0x7f) };
            midi.addEvent (event, 3, (int) ((i / 3 * 7) % blockSize));
        }
        processor->processBlock (audio, midi);

        for (const auto metadata : midi)
        {
            // Scale markers (velocity 127, a root 0..11 on channel 1 or a class's key on
            // channel 2), or what the page or an output sent to the host port: complete
            // messages of at most three bytes.
            const auto message = metadata.getMessage();
            const auto key = message.getNoteNumber();
            const auto isMarker = message.isNoteOn() && message.getVelocity() == 127
                                  && ((message.getChannel() == 1 && key <= 11)
                                      || (message.getChannel() == 2 && classMarkerKeys.contains (key)));
            const auto isHostPortMessage = metadata.numBytes <= 3 && WellFormedMidi::isWellFormed (metadata.data, metadata.numBytes);
            if (! isMarker && ! isHostPortMessage)
                fail ("the host received something that is neither a scale marker note nor a complete short message");
        }
    }

    /** Takes every message the ports received since the last call, once the worker has
        finished. The caller decides whether they came from the processor's own passes
        (they count) or not. */
    void collectPortMessages (bool countThem)
    {
        processor->waitForPendingWork();
        for (const auto& id : portIds)
            if (countThem)
                ledger.addFrom (id, devices->messagesSentTo (id), 0);
        devices->clearRecordings();
    }

    /** Nothing sounds on a port that the processor does not believe is sounding, and
        everything it believes is sounding was switched on exactly once. */
    void checkNotesBalance()
    {
        const auto mismatches = processor->withEngineParts ([this] (VeltraneProcessor::EngineParts&)
                                                            { return ledger.findMismatches (deviceNotesSounding (*processor), portIds,
                                                                                            processor->getPageNotesSounding()); });
        if (! mismatches.isEmpty())
            fail (mismatches.joinIntoString ("\n").toRawUTF8());
    }

    /** Takes the plug-in off the track and puts a fresh one on: once the old processor is
        gone, nothing may be left sounding on any port. */
    void tearDownAndRebuild()
    {
        collectPortMessages (true);
        editor.reset();
        processor.reset();
        for (const auto& id : portIds)
            ledger.addFrom (id, devices->messagesSentTo (id), 0);
        devices->clearRecordings();

        const auto stillSounding = ledger.findMismatches ({}, portIds);
        if (! stillSounding.isEmpty())
            fail (("after teardown: " + stillSounding.joinIntoString ("\n")).toRawUTF8());

        ledger = NoteLedger();
        startProcessor();
    }

    [[noreturn]] static void fail (const char* why)
    {
        std::fprintf (stderr, "fuzz invariant broken: %s\n", why);
        std::abort();
    }

    void startProcessor()
    {
        processor = std::make_unique<VeltraneProcessor> (devices);
        for (const auto& id : portIds)
            processor->openMidiOutput (id);
        processor->prepareToPlay (48000.0, blockSize);
        editor.reset (dynamic_cast<VeltraneEditor*> (processor->createEditor()));
    }

    static constexpr int blockSize = 64;

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const juce::StringArray portIds { "port-a", "port-b", "port:c:7" };
    std::shared_ptr<FakeMidiDevices> devices = makeFakeDevices ({ { "port-a", "Synth A" },
                                                                  { "port-b", "Synth B" },
                                                                  { "port:c:7", "Synth \"C\"" } });
    std::unique_ptr<VeltraneProcessor> processor;
    std::unique_ptr<VeltraneEditor> editor;
    NoteLedger ledger;
    juce::Array<int> classMarkerKeys;
};

/** Reads a fuzz input front to back; every read is bounded by what is left. */
class FuzzInput
{
public:
    FuzzInput (const std::uint8_t* d, std::size_t s) :
        data (d), size (s) {}

    bool empty() const { return position >= size; }

    std::uint8_t byte() { return empty() ? 0 : data[position++]; }

    /** Up to `count` bytes, fewer at the end of the input. */
    std::string bytes (std::size_t count)
    {
        const auto taken = std::min (count, size - std::min (position, size));
        std::string out (reinterpret_cast<const char*> (data + position), taken);
        position += taken;
        return out;
    }

    /** A length-prefixed body: two bytes (little endian), then that many bytes. */
    std::string body()
    {
        const auto length = (std::size_t) byte() | ((std::size_t) byte() << 8);
        return bytes (length);
    }

    std::string rest() { return bytes (size); }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};
