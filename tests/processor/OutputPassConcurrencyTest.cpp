/*
 * Drives one processor from two threads and then checks the result afterwards. The diagnostic log
 * lines written since a saved position are walked in order while the test tracks which pass number
 * is open. The note messages recorded on port-a are replayed into per-channel sets, which must
 * match the processor's own note memory.
 */
#include "OutputTestFixture.h"

#include <thread>

using EngineConcurrencyTest = EngineTest;

// One thread plays chords (as the worker or the chord bridge would) while another replaces
// the output list and runs full passes. Passes must never interleave and never see a
// half-built list: each pass's trace stays whole, no note is switched on twice or off
// while silent, and at the end the wire and the note memory agree.
TEST_F (EngineConcurrencyTest, PassesAndListReplacementsFromTwoThreadsNeverInterleave)
{
    // Both lists use port-a on channels 0 and 1, so every replacement and every pass touches the
    // same two keys.
    const auto firstList = outputsJson ({ outputJson ("chord_pitch_classes", "port-a", 0, 60),
                                          outputJson ("current_chord_root", "port-a", 0, 48),
                                          outputJson ("current_scale_pitch_classes", "port-a", 1, 72) });
    const auto secondList = outputsJson ({ outputJson ("current_chord_original_voicing", "port-a", 0, 0),
                                           outputJson ("current_scale_root", "port-a", 1, 36) });
    configure (firstList);

    const auto before = DiagLogReader::lineCount();
    constexpr int rounds = 150;

    std::thread chords ([&]
                        {
        // Every chord name is new, which makes each call run its own pass. Together with the 150
        // passes of the loop below, that gives the 300 passes the trace check expects.
        for (int i = 0; i < rounds; ++i)
            processor->setCurrentChord ("chord " + juce::String (i), i % 12, (unsigned short) (0x91 << (i % 4)),
                                        i % 2 == 0 ? std::vector<int> { 48 + i % 5, 64, 67 } : std::vector<int> {}); });

    for (int i = 0; i < rounds; ++i)
    {
        configure (i % 2 == 0 ? secondList : firstList);
        setScale (i % 12, i % 7);
        processor->generateMidiForAllOutputs (true);
    }

    chords.join();

    const auto trace = DiagLogReader::messagesSince (before);
    // Zero means no pass is open; otherwise it holds the number taken from that pass's ENTER line.
    int openPass = 0;
    int passes = 0;
    for (const auto& line : trace)
    {
        if (line.startsWith ("[B] generateMidiForAllOutputs() ENTER"))
        {
            ASSERT_EQ (openPass, 0) << "a pass started inside another: " << line;
            openPass = line.fromFirstOccurrenceOf ("call #", false, false).getIntValue();
            ++passes;
        }
        else if (line.startsWith ("[B2] DELTA ANALYSIS call#"))
        {
            // A delta line that carries any other number would mean a second pass wrote inside
            // this one.
            ASSERT_EQ (line.fromFirstOccurrenceOf ("call#", false, false).getIntValue(), openPass) << line;
        }
        else if (line == "[B] generateMidiForAllOutputs() EXIT"
                 || line == "[B] generateMidiForAllOutputs: NO CONFIGS - returning")
        {
            // A pass ends either normally or early when no outputs are configured, and both lines
            // close it.
            openPass = 0;
        }
        else if (line.startsWith ("[A]"))
        {
            ASSERT_EQ (openPass, 0) << "a chord was set inside a pass: " << line;
        }
    }
    EXPECT_EQ (passes, 2 * rounds);

    std::map<int, std::set<int>> sounding;
    for (const auto& message : devices->messagesSentTo ("port-a"))
    {
        // The low nibble of the status byte is the channel, and 0x90 in the high nibble marks a
        // note-on; every other message is counted as a note-off.
        const auto channel = message[0] & 0x0f;
        const auto note = (int) message[1];
        if ((message[0] & 0xf0) == 0x90)
            ASSERT_TRUE (sounding[channel].insert (note).second) << "note-on for a sounding note " << note;
        else
            ASSERT_EQ (sounding[channel].erase (note), 1u) << "note-off for a silent note " << note;
    }

    // The replayed wire and the processor's memory must agree for both keys.
    const auto believed = deviceNotesSounding (*processor);
    EXPECT_EQ (sounding[0], believed.at ("port-a:0"));
    EXPECT_EQ (sounding[1], believed.at ("port-a:1"));
}
