// Everything that may run at once, at once: the audio thread runs 64-sample blocks back
// to back (now and then one without samples) and toggles the host triggers, the message thread delivers the page's messages
// as fast as it can, and a third thread saves and restores the state. At the end every
// port and channel must sound exactly the notes the processor believes are sounding.

#include "editor/Bridges.h"
#include "editor/PluginEditor.h"
#include "engine/WellFormedMidi.h"
#include "processor/HostParameters.h"
#include "support/FakeMidiDevices.h"
#include "support/NoteLedger.h"
#include "support/SoundingNotes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

namespace juce
{
// JUCE's own Linux message pump, one message at a time; false when none was waiting.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using Clock = std::chrono::steady_clock;

/** Delivers the messages waiting for the message thread (the editor's queued scripts). */
void deliverPendingMessages()
{
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

double stressSeconds()
{
    if (const auto* text = std::getenv ("OVERDECK_STRESS_SECONDS"))
        return juce::jmax (1.0, std::atof (text));
    return 10.0;
}

const juce::StringArray portIds { "port-a", "port-b", "port:c" };
const juce::StringArray outputPortIds { "port-a", "port-b", "port:c", "overdeck-host" };
const char* const outputTypes[] = { "current_scale_pitch_classes", "current_scale_root", "current_scale_class",
                                    "current_chord_root", "current_chord_original_voicing", "ableton_scale_awareness",
                                    "chord_pitch_classes", "unknown_type" };
const char* const scaleIds[] = { "c_diatonic", "d_harmonic_minor", "fs_acoustic", "as_harmonic_major",
                                 "octatonic_2", "hexatonic_3", "whole_tone_1", "not_a_scale" };

/** Builds the page's message texts from a seeded generator, so a failing run can be replayed. */
class PageMessages
{
public:
    explicit PageMessages (unsigned seed) :
        random (seed) {}

    int pick (int count) { return (int) (random() % (unsigned) count); }

    juce::String chord()
    {
        juce::StringArray voicing;
        for (int i = 0, n = pick (6); i < n; ++i)
            voicing.add (juce::String (36 + pick (48)));
        if (pick (4) == 0 && ! voicing.isEmpty())
            voicing.add (voicing[0]); // a repeated note
        return "{\"root\":" + juce::String (pick (12)) + ",\"pitchClasses\":[" + juce::String (pick (12)) + ","
               + juce::String (pick (12)) + "],\"name\":\"Chord " + juce::String (pick (64)) + "\",\"original_voicing\":["
               + voicing.joinIntoString (",") + "]}";
    }

    juce::String outputs()
    {
        juce::StringArray entries;
        for (int i = 0, n = pick (5); i < n; ++i)
            entries.add ("{\"type\":\"" + juce::String (outputTypes[pick ((int) std::size (outputTypes))])
                         + "\",\"outputPortId\":\"" + outputPortIds[pick (outputPortIds.size())] + "\",\"channel\":"
                         + juce::String (pick (18) - 1) + ",\"octave\":" + juce::String (12 * pick (8)) + "}");
        return "[" + entries.joinIntoString (",") + "]";
    }

    juce::String scaleList()
    {
        juce::StringArray ids;
        for (int i = 0, n = 1 + pick (4); i < n; ++i)
            ids.add ("\"" + juce::String (scaleIds[pick ((int) std::size (scaleIds) - 1)]) + "\"");
        return "[" + ids.joinIntoString (",") + "]";
    }

    juce::String chordList()
    {
        return "[{\"name\":\"C\",\"root\":0,\"pitchClasses\":[0,4,7]},{\"name\":\"Am\",\"root\":9,\"pitchClasses\":[9,0,4]},"
               "{\"name\":\"G7\",\"root\":7,\"pitchClasses\":[7,11,2,5]}]";
    }

    juce::String nodes()
    {
        juce::StringArray entries;
        for (int i = 0, n = pick (12); i < n; ++i)
            entries.add ("{\"id\":\"n" + juce::String (i) + "\",\"scaleId\":\"" + scaleIds[pick ((int) std::size (scaleIds))]
                         + "\",\"scaleLabel\":\"S\",\"chordName\":\"C" + juce::String (i) + "\",\"chordLabel\":\"I\",\"root\":"
                         + juce::String (pick (12)) + "}");
        return "[" + entries.joinIntoString (",") + "]";
    }

    juce::String nodeId() { return pick (8) == 0 ? juce::String() : "n" + juce::String (pick (14)); }

    /** The keyboard's settings as the page sends them, now and then with bad fields. */
    juce::String playSettings()
    {
        static const char* const modes[] = { "off", "chords", "scale", "loud" };
        static const char* const snaps[] = { "nearest", "up", "down", "drop" };
        const int outputChannels[] = { 0, 3, 9, 16, 17 };
        return "{\"mode\":\"" + juce::String (modes[pick (4)]) + "\",\"inputChannel\":" + juce::String (pick (3))
               + ",\"outputChannel\":" + juce::String (outputChannels[pick (5)]) + ",\"low\":" + juce::String (24 + pick (40))
               + ",\"high\":" + juce::String (60 + pick (68)) + ",\"size\":\"" + (pick (2) == 0 ? "triads" : "sevenths")
               + "\",\"snap\":\"" + snaps[pick (4)] + "\",\"markers\":" + (pick (2) == 0 ? "true" : "false")
               + ",\"followTransport\":" + (pick (4) == 0 ? "false" : "true") + "}";
    }

    /** A tablature: steps of one or two beats in scales of their own, with a step now and
        then that no scale lists, or an old text that is no list of steps. */
    juce::String tablature()
    {
        static const char* const steps[] = { R"({"scaleId":"c_diatonic","chordName":"Am","beats":1})",
                                             R"({"scaleId":"a_harmonic_minor","chordName":"E7","beats":2})",
                                             R"({"scaleId":"octatonic_2","chordName":"Ddim7","beats":1})",
                                             R"({"scaleId":"whole_tone_1","chordName":"Caug","beats":1})",
                                             R"({"scaleId":"d_diatonic","chordName":"Fm","beats":1})" };
        if (pick (8) == 0)
            return "[[0,2,2,1,0,0]]";
        juce::StringArray list;
        for (int i = 0, n = 1 + pick (6); i < n; ++i)
            list.add (steps[pick (5)]);
        return "[" + list.joinIntoString (",") + "]";
    }

    /** A text the JSON guard must refuse: the parser would take the quote after the '-' as
        a digit and recurse once per bracket. */
    juce::String hostileJson() { return "[-\"," + juce::String::repeatedString ("[", 20000 + pick (1000)); }

    /** Raw bytes from the page's Web MIDI: well-formed controller and program messages, and
        partial or malformed ones that must never leave. Notes are left out: what the page
        plays itself is not the processor's to account for. */
    std::vector<juce::uint8> rawMidi()
    {
        switch (pick (6))
        {
            case 0: return { 0xf0 };
            case 1: return { (juce::uint8) (0x90 | pick (16)) };
            case 2: return { 0xb2, (juce::uint8) pick (256), (juce::uint8) pick (256) };
            case 3: return { (juce::uint8) pick (128), 0x40 };
            case 4: return { 0xc4, (juce::uint8) pick (128) };
            default: return { 0xb3, 0x07, (juce::uint8) pick (128) };
        }
    }

    std::mt19937 random;
};

struct Counts
{
    std::atomic<long> blocks { 0 }, keyBlocks { 0 }, triggerToggles { 0 }, hostScaleMoves { 0 }, saves { 0 }, restores { 0 };
    long pageMessages[12] {};
    long hostileTexts = 0;
    std::atomic<long> emptyBlocks { 0 }, malformedForHost { 0 };
    std::atomic<long> panics { 0 };
};
} // namespace

TEST (ThreadStress, BlocksPageMessagesAndRestoresTogetherLeaveNoNoteUnaccountedFor)
{
    setWebViewHelperExecutable (juce::File ("/nonexistent/overdeck-webview-helper"));
    juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Desktop/overdeck-diag.log").deleteFile();

    auto devices = makeFakeDevices ({ { "port-a", "Synth A" }, { "port-b", "Synth B" }, { "port:c", "Synth C" } });
    auto processorOwner = std::make_unique<VeltraneProcessor> (devices);
    auto& processor = *processorOwner;
    for (const auto& id : portIds)
        processor.openMidiOutput (id);
    processor.prepareToPlay (48000.0, 64);
    auto editor = std::unique_ptr<VeltraneEditor> (dynamic_cast<VeltraneEditor*> (processor.createEditor()));
    ASSERT_NE (editor, nullptr);
    editor->initialScaleSynced = true; // page scales move the host parameters too

    const auto seconds = stressSeconds();
    const auto seed = (unsigned) std::random_device {}();
    std::cout << "stress: " << seconds << " s, seed " << seed << std::endl;

    std::atomic<bool> stop { false };
    Counts counts;

    // The host port's notes as the host received them (markers, channels 1 and 2, left out).
    NoteLedger hostLedger;
    const auto takeHostMidi = [&] (const juce::MidiBuffer& midi, bool flush)
    {
        if (flush && ! midi.isEmpty())
            ++counts.emptyBlocks;
        for (const auto metadata : midi)
        {
            if (metadata.numBytes > 3 || ! WellFormedMidi::isWellFormed (metadata.data, metadata.numBytes))
                ++counts.malformedForHost;
            else if ((metadata.data[0] & 0x0f) > 1)
                hostLedger.add (HostMidiPort::identifier, { metadata.data, metadata.data + metadata.numBytes });
        }
    };

    // The host's play head: it rolls at 240 bpm (a beat every 188 blocks of 64 samples),
    // locates now and then and stops for a while; the tablature's steps follow it.
    struct RollingPlayHead final : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (240.0);
            info.setPpqPosition (ppq.load());
            info.setIsPlaying (playing.load());
            return info;
        }
        std::atomic<double> ppq { 0.0 };
        std::atomic<bool> playing { true };
    } playHead;
    processor.setPlayHead (&playHead);
    processor.setRateAndBufferSizeDetails (48000.0, 64);

    // The host's audio thread: blocks back to back, the triggers and the scale
    // parameters moved between blocks as automation would.
    std::thread audio ([&]
                       {
        std::mt19937 random (seed + 1);
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        midi.ensureSize (2048); // as JUCE's VST3 wrapper does
        juce::RangedAudioParameter* triggers[] = { processor.getParameterState().getParameter (HostParameters::nextChord),
                                                   processor.getParameterState().getParameter (HostParameters::rndAdjacent),
                                                   processor.getParameterState().getParameter (HostParameters::rndPivot) };
        // The host's keys on channel 1: what is held, pressed and released at random positions,
        // and now and then the host's controller 123.
        std::set<int> held;
        const auto playKeys = [&] (juce::MidiBuffer& keys, std::mt19937& r)
        {
            for (int i = 0, n = 1 + (int) (r() % 3); i < n; ++i)
            {
                const auto position = (int) (r() % 64);
                if (held.empty() || r() % 2 == 0)
                {
                    const auto note = 36 + (int) (r() % 48);
                    if (held.insert (note).second)
                        keys.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) (1 + r() % 127)), position);
                }
                else
                {
                    auto it = std::next (held.begin(), (long) (r() % held.size()));
                    keys.addEvent (juce::MidiMessage::noteOff (1, *it), position);
                    held.erase (it);
                }
            }
            if (r() % 256 == 0)
                keys.addEvent (juce::MidiMessage::allNotesOff (1), 63);
            ++counts.keyBlocks;
        };
        auto* root = processor.getParameterState().getParameter (HostParameters::scaleRoot);
        auto* scaleClass = processor.getParameterState().getParameter (HostParameters::scaleClass);

        constexpr auto automationInterval = std::chrono::milliseconds (2);
        auto nextAutomation = Clock::now();

        while (! stop.load())
        {
            // Automation moves at most once per block; at audio rate that is a few hundred
            // moves a second. Blocks here run back to back, far faster, and every trigger edge
            // is a step the worker must run, so the moves are paced by the clock instead.
            if (Clock::now() >= nextAutomation)
            {
                nextAutomation = Clock::now() + automationInterval;

                auto* trigger = triggers[random() % 3];
                trigger->setValue (trigger->getValue() > 0.5f ? 0.0f : 1.0f);
                ++counts.triggerToggles;

                if (random() % 16 == 0)
                {
                    root->setValue ((float) (random() % 12) / 11.0f);
                    scaleClass->setValue ((float) (random() % 7) / 6.0f);
                    ++counts.hostScaleMoves;
                }
            }
            // Now and then a flush call without samples, as JUCE's VST3 wrapper makes.
            const auto flush = random() % 64 == 0;
            buffer.setSize (2, flush ? 0 : 64, false, false, true);
            buffer.clear();
            midi.clear();
            if (! flush && random() % 4 == 0)
                playKeys (midi, random);
            processor.processBlock (buffer, midi);
            ++counts.blocks;
            takeHostMidi (midi, flush);

            if (playHead.playing.load())
                playHead.ppq = playHead.ppq.load() + (flush ? 0.0 : 64.0 * 240.0 / 60.0 / 48000.0);
            if (random() % 2048 == 0)
                playHead.ppq = (double) (random() % 32);
            if (random() % 4096 == 0)
                playHead.playing = ! playHead.playing.load();
        } });

    // The host saving and restoring the project on a thread of its own.
    std::thread state ([&]
                       {
        std::mt19937 random (seed + 2);
        juce::MemoryBlock saved;
        while (! stop.load())
        {
            juce::MemoryBlock current;
            processor.getStateInformation (current);
            ++counts.saves;
            if (saved.isEmpty() || random() % 2 == 0)
                saved = current;
            processor.setStateInformation (saved.getData(), (int) saved.getSize());
            ++counts.restores;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        } });

    // This thread is the message thread: the page's messages, and the editor's queued
    // script deliveries run in between.
    PageMessages page (seed);
    auto* ed = editor.get();
    const auto end = Clock::now() + std::chrono::milliseconds ((int) (seconds * 1000));
    for (long n = 0; Clock::now() < end; ++n)
    {
        if (page.pick (512) == 0)
        {
            allNotesOffCallbackBridge ("", ed); // the page's "All notes off"
            ++counts.panics;
        }

        if (page.pick (256) == 0)
        {
            // A text the guard must refuse, through every bridge that parses JSON.
            const auto text = page.hostileJson();
            chordChangedCallbackBridge (text.toRawUTF8(), ed);
            midiOutputsChangedCallbackBridge (text.toRawUTF8(), ed);
            playSettingsChangedCallbackBridge (text.toRawUTF8(), ed);
            availableChordsChangedCallbackBridge (text.toRawUTF8(), ed);
            sketchpadNodesChangedCallbackBridge (text.toRawUTF8(), ed);
            ++counts.hostileTexts;
        }

        const auto kind = page.pick (12);
        switch (kind)
        {
            case 0: chordChangedCallbackBridge (page.chord().toRawUTF8(), ed); break;
            case 1: scaleChangedCallbackBridge (scaleIds[page.pick ((int) std::size (scaleIds))], ed); break;
            case 2: midiOutputsChangedCallbackBridge (page.outputs().toRawUTF8(), ed); break;
            case 3: availableChordsChangedCallbackBridge (page.chordList().toRawUTF8(), ed); break;
            case 4: availableScalesChangedCallbackBridge (page.scaleList().toRawUTF8(), ed); break;
            case 5: availablePivotModulationsChangedCallbackBridge (page.scaleList().toRawUTF8(), ed); break;
            case 6: nextChordSettingsChangedCallbackBridge ("{\"mode\":\"cycle\",\"steps\":[1,4,5]}", ed); break;
            case 7: tablatureChangedCallbackBridge (page.tablature().toRawUTF8(), ed); break;
            case 8: sketchpadNodesChangedCallbackBridge (page.nodes().toRawUTF8(), ed); break;
            case 9: sketchpadNodeSelectedCallbackBridge (page.nodeId().toRawUTF8(), ed); break;
            case 11: playSettingsChangedCallbackBridge (page.playSettings().toRawUTF8(), ed); break;
            default:
            {
                const auto bytes = page.rawMidi();
                const auto& port = outputPortIds[page.pick (outputPortIds.size())];
                midiOutputCallbackBridge (port.toRawUTF8(), bytes.data(), (int) bytes.size(), ed);
                break;
            }
        }
        ++counts.pageMessages[kind];

        if (n % 64 == 0)
            deliverPendingMessages();
    }

    stop = true;
    audio.join();
    state.join();
    processor.waitForPendingWork();
    deliverPendingMessages();

    // The host stops: the tablature's steps end their notes in the next block.
    playHead.playing = false;

    // What the host-port queue and its backlog still hold reaches the host in the blocks
    // that follow.
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        midi.ensureSize (2048);
        for (int quiet = 0, i = 0; quiet < 8 && i < 10000; ++i)
        {
            processor.waitForPendingWork();
            std::this_thread::sleep_for (std::chrono::milliseconds (3)); // the worker moves the backlog on
            buffer.clear();
            midi.clear();
            processor.processBlock (buffer, midi);
            takeHostMidi (midi, false);
            quiet = midi.isEmpty() ? quiet + 1 : 0;
        }
    }

    NoteLedger ledger;
    for (const auto& id : portIds)
        ledger.addFrom (id, devices->messagesSentTo (id), 0);

    auto mismatches = ledger.findMismatches (deviceNotesSounding (processor), portIds);

    // The host stream's outputs play in the block, which keeps what they sound to itself.
    // "All notes off" ends everything it believes is sounding: afterwards the host must
    // hear nothing, and no note-off may come for a note that was not sounding.
    processor.allNotesOff();
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        midi.ensureSize (2048);
        for (int quiet = 0, i = 0; quiet < 8 && i < 10000; ++i)
        {
            processor.waitForPendingWork();
            buffer.clear();
            midi.clear();
            processor.processBlock (buffer, midi);
            takeHostMidi (midi, false);
            quiet = midi.isEmpty() ? quiet + 1 : 0;
        }
    }
    mismatches.addArray (hostLedger.findMismatches ({}, { HostMidiPort::identifier }));
    processor.setPlayHead (nullptr);

    long pageTotal = 0;
    for (const auto c : counts.pageMessages)
        pageTotal += c;

    std::cout << "stress: " << counts.blocks << " blocks, " << pageTotal << " page messages (chords "
              << counts.pageMessages[0] << ", scales " << counts.pageMessages[1] << ", outputs " << counts.pageMessages[2]
              << ", lists " << counts.pageMessages[3] + counts.pageMessages[4] + counts.pageMessages[5] << ", settings "
              << counts.pageMessages[6] + counts.pageMessages[7] << ", nodes " << counts.pageMessages[8] << ", selections "
              << counts.pageMessages[9] << ", raw MIDI " << counts.pageMessages[10] << ", keyboard settings " << counts.pageMessages[11]
              << ", hostile texts " << counts.hostileTexts << "), " << counts.keyBlocks << " blocks with keys, "
              << counts.triggerToggles << " trigger toggles, " << counts.hostScaleMoves
              << " host scale moves, " << counts.panics << " panics, " << counts.saves << " saves, " << counts.restores << " restores, "
              << ledger.totalNoteOns() << " note-ons, " << ledger.totalNoteOffs() << " note-offs" << std::endl;

    EXPECT_TRUE (mismatches.isEmpty()) << mismatches.joinIntoString ("\n");
    EXPECT_EQ (counts.malformedForHost.load(), 0) << "the host received a malformed or long message";
    EXPECT_EQ (counts.emptyBlocks.load(), 0) << "a block without samples handed something to the host";
    EXPECT_GT (hostLedger.totalNoteOns(), 10) << "no output on the host port sounded";
    EXPECT_GT (counts.blocks.load(), 1000);
    EXPECT_GT (counts.restores.load(), 10);
    EXPECT_GT (ledger.totalNoteOns(), 100) << "the stress produced too few notes to show anything";

    // Taking the plug-in off the track leaves nothing sounding anywhere.
    editor.reset();
    processorOwner.reset();
    NoteLedger afterTeardown;
    for (const auto& id : portIds)
        afterTeardown.addFrom (id, devices->messagesSentTo (id), 0);
    const auto stillSounding = afterTeardown.findMismatches ({}, portIds);
    EXPECT_TRUE (stillSounding.isEmpty()) << stillSounding.joinIntoString ("\n");
}
