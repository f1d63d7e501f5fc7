/*
 * Tests for NoteEngine that drive configure, play, panic, silence and assumeSounding through a
 * RecordingSink, which records each note-on, note-off and all-notes-off it is handed and checks
 * each message's channel and note range as it arrives. Helpers build configurations from Out rows
 * with NoteEngineConfig::build and Music values with musicOf. The tests compare the recorded
 * messages and also the engine's per-key memory, read through soundingOn. Each test makes its own
 * engine and sink, configures first, usually plays a full pass, and calls take() to drop that
 * setup traffic, so only the step under test is compared.
 */
#include "engine/NoteEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
//==============================================================================
// What the engine sends, as a sink sees it.

enum class Kind
{
    // operator<< indexes its names array by the enumerator's value, so the order off, on,
    // allNotesOff must match "off", "on", "cc123".
    off,
    on,
    allNotesOff
};

// One recorded message with the port and channel exactly as the sink received them; equality over
// all four fields lets whole vectors be compared with EXPECT_EQ.
struct Sent
{
    Kind kind;
    int port, channel, note; // note: the controller number (123) for allNotesOff

    /** The three bytes on the wire. */
    std::vector<int> bytes() const
    {
        // The status byte is the kind's high nibble ORed with the channel, so a note-off on
        // channel 2 gives 0x82. A note-on always carries velocity 0x7f and the others 0x00. A
        // channel above 15 would spill into the nibble, which is why add() checks the range.
        switch (kind)
        {
            case Kind::off: return { 0x80 | channel, note, 0x00 };
            case Kind::on: return { 0x90 | channel, note, 0x7f };
            case Kind::allNotesOff: return { 0xb0 | channel, note, 0x00 };
        }
        // Reached only when kind holds a value that is none of the three enumerators.
        return {};
    }

    bool operator== (const Sent& other) const
    {
        // std::tie builds tuples of references, so all four fields compare in one lexicographic
        // expression.
        return std::tie (kind, port, channel, note) == std::tie (other.kind, other.port, other.channel, other.note);
    }
};

// Used by gtest to print Sent values in failures and by the messages streamed after EXPECT_*
// calls.
std::ostream& operator<< (std::ostream& os, const Sent& sent)
{
    static const char* const names[] = { "off", "on", "cc123" };
    return os << names[(int) sent.kind] << " port " << sent.port << " ch " << sent.channel << " note " << sent.note;
}

// Shorthands for expected lists; allOff stores controller 123 in note so it matches what
// RecordingSink::allNotesOff records.
Sent off (int port, int channel, int note) { return { Kind::off, port, channel, note }; }
Sent on (int port, int channel, int note) { return { Kind::on, port, channel, note }; }
Sent allOff (int port, int channel) { return { Kind::allNotesOff, port, channel, 123 }; }

// Each NoteSink call becomes a Sent appended to sent in call order, so the tests see the exact
// sequence the engine produced.
class RecordingSink final : public NoteSink
{
public:
    void noteOff (int port, int channel, int note) override { add (off (port, channel, note)); }
    void noteOn (int port, int channel, int note) override { add (on (port, channel, note)); }
    void allNotesOff (int port, int channel) override { add (allOff (port, channel)); }

    /** What was sent since the last call. */
    std::vector<Sent> take() { return std::exchange (sent, {}); }

    // Public so tests and the observer's Recorder can read the running count; take() swaps in an
    // empty vector and returns the old contents.
    std::vector<Sent> sent;

private:
    // EXPECT rather than ASSERT: an out-of-range message fails the test but is still recorded, so
    // later comparisons also report.
    void add (const Sent& message)
    {
        // A status byte has room for channels 0..15 only.
        EXPECT_TRUE (message.channel >= 0 && message.channel <= 15) << message;
        // 0..127 also admits the 123 that allOff records.
        EXPECT_TRUE (message.note >= 0 && message.note <= 127) << message;
        sent.push_back (message);
    }
};

/** (port, wire channel, note) -> note-ons ahead of note-offs, after replaying `messages`. */
std::map<std::tuple<int, int, int>, int> soundingOnWire (const std::vector<Sent>& messages)
{
    // Per (port, wire channel, note), counts ons minus offs over the replay. On 60, off 60, on 64
    // on port 0 channel 3 leaves {(0,3,64): 1}. A stray off with no earlier on leaves -1, which
    // any expected map built from notes alone will not match.
    std::map<std::tuple<int, int, int>, int> sounding;
    for (const auto& m : messages)
    {
        // Skipped, so an all-notes-off does not clear counts; only explicit note-offs end a note
        // here.
        if (m.kind == Kind::allNotesOff)
            continue;
        auto& count = sounding[{ m.port, m.channel, m.note }];
        count += m.kind == Kind::on ? 1 : -1;
        // Erasing balanced entries lets the result equal a map that lists only the notes left on.
        if (count == 0)
            sounding.erase ({ m.port, m.channel, m.note });
    }
    return sounding;
}

//==============================================================================
// Configurations and music.

constexpr int portA = 0, portB = 1;

// Resolves the port ids used in these tests to indices 0 and 1; any other id gives 9.
int portIndexOf (const juce::String& id)
{
    return id == "A" ? portA : id == "B" ? portB
                                         : 9;
}

// One output row, in the brace order of MidiOutputConfig: type text, port id, channel and a base
// value. In these tests a chordRoot row with 48 sounds 48 plus the root's pitch class, so G gives
// 55.
struct Out
{
    const char* type;
    const char* port;
    int channel;
    int octave;
};

// A refused build fails the calling test with the refusal text, but config is returned either way.
NoteEngineConfig configOf (const std::vector<Out>& outputs)
{
    juce::Array<MidiOutputConfig> configs;
    for (const auto& o : outputs)
        configs.add ({ o.type, o.port, o.channel, o.octave });

    NoteEngineConfig config;
    juce::String refusal;
    EXPECT_TRUE (NoteEngineConfig::build (configs, portIndexOf, config, refusal)) << refusal;
    return config;
}

// In these tests, bit n of mask is pitch class n: 0x884 sets bits 2, 7 and 11, which are D, G and
// B. The voicing defaults to empty, which setVoicing is expected to accept.
Music musicOf (int scaleRoot, int scaleClass, int chordRoot, std::uint16_t mask, const std::vector<int>& voicing = {})
{
    Music music;
    music.scaleRoot = scaleRoot;
    music.scaleClass = scaleClass;
    music.chordRoot = chordRoot;
    music.chordMask = mask;
    EXPECT_TRUE (music.setVoicing (voicing.data(), (int) voicing.size()));
    return music;
}

// Collects into a std::set, so comparisons ignore NoteSet's order and representation.
std::set<int> notesIn (const NoteSet& set)
{
    std::set<int> notes;
    set.forEach ([&] (int note)
                 { notes.insert (note); });
    return notes;
}

NoteSet noteSetOf (std::initializer_list<int> notes)
{
    NoteSet set;
    for (const auto note : notes)
        set.add (note);
    return set;
}

/** What a key of the engine's configuration should remember. */
struct Memory
{
    // expectMemory checks only the keys listed; an empty notes set means that key must hold
    // nothing.
    int port, channel;
    std::set<int> notes;
};

void expectMemory (const NoteEngine& engine, const std::vector<Memory>& expected)
{
    for (const auto& m : expected)
        EXPECT_EQ (notesIn (engine.soundingOn (m.port, m.channel)), m.notes) << "port " << m.port << " channel " << m.channel;
}

using namespace OutputTypes;

// C major, G major chord (G B D) voiced 55 59 62.
const Music cMajorG = musicOf (0, 1, 7, 0x884, { 55, 59, 62 });
} // namespace

//==============================================================================
TEST (NoteEngine, AVoicingChangeSendsOnlyTheNotesThatChange)
{
    // A single voicing output on A:2.
    NoteEngine engine;
    RecordingSink sink;
    engine.configure (configOf ({ { chordVoicing, "A", 2, 0 } }), Music {}, sink);
    // Sets up C, Eb, G (mask 0x089, voicing 60 63 67); take() drops the three note-ons.
    engine.play (musicOf (0, 1, 0, 0x089, { 60, 63, 67 }), true, sink);
    sink.take();

    engine.play (musicOf (0, 1, 0, 0x091, { 60, 64, 67 }), true, sink);

    std::vector<std::vector<int>> bytes;
    for (const auto& m : sink.sent)
        bytes.push_back (m.bytes());
    // Moving from 63 to 64 on channel 2 gives note-off 0x82 0x3f (63), then note-on 0x92 0x40
    // (64); 60 and 67 send nothing.
    EXPECT_EQ (bytes, (std::vector<std::vector<int>> { { 0x82, 0x3f, 0x00 }, { 0x92, 0x40, 0x7f } }));
    EXPECT_EQ (notesIn (engine.soundingOn (portA, 2)), (std::set<int> { 60, 64, 67 }));
}

// Each case starts a fresh engine, plays before, drops those messages, then plays after. Messages
// are compared in order, and memory must equal the after notes with duplicates collapsed.
TEST (NoteEngine, APassSendsOffsAscendingThenEachNewNoteOnceInDesiredOrder)
{
    struct Case
    {
        const char* what;
        std::vector<int> before, after;
        std::vector<Sent> sent;
    };

    const std::vector<Case> cases {
        { "from silence, in the voicing's order", {}, { 67, 60, 64 }, { on (0, 0, 67), on (0, 0, 60), on (0, 0, 64) } },
        { "duplicates in the voicing start once", {}, { 60, 64, 60, 64 }, { on (0, 0, 60), on (0, 0, 64) } },
        { "a duplicate of a sounding note starts nothing", { 60, 64 }, { 64, 60, 64, 67 }, { on (0, 0, 67) } },
        { "offs ascending, whatever the old voicing's order", { 72, 48, 60 }, { 55 }, { off (0, 0, 48), off (0, 0, 60), off (0, 0, 72), on (0, 0, 55) } },
        { "the same notes in another order send nothing", { 60, 63, 67 }, { 67, 63, 60 }, {} },
        { "to silence", { 64, 60 }, {}, { off (0, 0, 60), off (0, 0, 64) } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        NoteEngine engine;
        RecordingSink sink;
        engine.configure (configOf ({ { chordVoicing, "A", 0, 0 } }), Music {}, sink);
        // With one chordVoicing output and mask 0, only the voicing decides the notes.
        engine.play (musicOf (0, 1, 0, 0, c.before), true, sink);
        sink.take();

        engine.play (musicOf (0, 1, 0, 0, c.after), true, sink);

        EXPECT_EQ (sink.sent, c.sent);
        EXPECT_EQ (notesIn (engine.soundingOn (portA, 0)), std::set<int> (c.after.begin(), c.after.end()));
    }
}

// Every output kind gets its own key. A pass with the second play argument false may send only on
// chord keys and must leave each scale key's memory as it was.
TEST (NoteEngine, AChordOnlyPassLeavesTheScaleOutputsAlone)
{
    // Every kind, each on a key of its own; the scale's outputs are 0, 2, 4 and 5.
    const auto config = configOf ({
        { scalePitchClasses, "A", 0, 60 },
        { chordRoot, "A", 1, 48 },
        { scaleRoot, "B", 0, 36 },
        { chordVoicing, "B", 1, 0 },
        { hostScale, "B", 2, 0 },
        { scaleClass, "A", 3, 0 },
        { chordPitchClasses, "A", 4, 60 },
    });
    // The keys of the four scale-side kinds (scalePitchClasses, scaleRoot, hostScale, scaleClass).
    const std::vector<std::pair<int, int>> scaleKeys { { portA, 0 }, { portB, 0 }, { portB, 2 }, { portA, 3 } };
    // The keys of the three chord-side kinds (chordRoot, chordVoicing, chordPitchClasses).
    const std::vector<std::pair<int, int>> chordKeys { { portA, 1 }, { portB, 1 }, { portA, 4 } };

    // D dorian-ish class 3, A minor (A C E) voiced 57 60 64: every output wants other notes.
    const auto next = musicOf (2, 3, 9, 0x211, { 57, 60, 64 });

    NoteEngine engine;
    RecordingSink sink;
    engine.configure (config, cMajorG, sink);
    engine.play (cMajorG, true, sink);
    sink.take();

    std::map<std::pair<int, int>, std::set<int>> scaleNotesBefore;
    for (const auto& key : scaleKeys)
        scaleNotesBefore[key] = notesIn (engine.soundingOn (key.first, key.second));

    // Chord-only pass: the scale outputs are neither decided nor played.
    engine.play (next, false, sink);

    // Asserted first, so the port and channel loop below cannot pass on an empty list.
    ASSERT_FALSE (sink.sent.empty());
    for (const auto& m : sink.sent)
        EXPECT_NE (std::find (chordKeys.begin(), chordKeys.end(), std::pair { m.port, m.channel }), chordKeys.end()) << m;
    for (const auto& key : scaleKeys)
        EXPECT_EQ (notesIn (engine.soundingOn (key.first, key.second)), scaleNotesBefore[key]);
    // Root A (9): 48 + 9 = 57. The voicing as given. Mask 0x211 is pitch classes 0, 4 and 9, which
    // from base 60 gives 60, 64 and 69.
    expectMemory (engine, { { portA, 1, { 57 } }, { portB, 1, { 57, 60, 64 } }, { portA, 4, { 60, 64, 69 } } });

    // The next full pass brings them up to date.
    engine.play (next, true, sink);
    // Only checks that the notes changed; the new scale notes themselves are not pinned here.
    for (const auto& key : scaleKeys)
        EXPECT_NE (notesIn (engine.soundingOn (key.first, key.second)), scaleNotesBefore[key]);
}

// Each played output must be reported as a decision and then as played, with its own messages sent
// between the two callbacks.
TEST (NoteEngine, TheObserverSeesEachPlayedOutputAroundItsOwnMessages)
{
    struct Seen
    {
        int outputIndex;
        size_t sentBefore, sentAfter;
        std::set<int> soundingBefore, nowSounding;
        bool fromVoicing;
    };

    struct Recorder final : PassObserver
    {
        // Keeps a reference to read the sink's size at each callback; the sink outlives the
        // recorder, since both are locals of this test.
        explicit Recorder (const RecordingSink& s) :
            sink (s) {}

        void outputDecided (const OutputDecision& d) override
        {
            // sentAfter and nowSounding stay placeholders until outputPlayed fills them in.
            seen.push_back ({ d.outputIndex, sink.sent.size(), 0, notesIn (d.soundingBefore), {}, d.fromVoicing });
        }

        void outputPlayed (const OutputDecision& d, const NoteSet& nowSounding) override
        {
            // ASSERT in a void callback returns from this call only, not from the test.
            ASSERT_FALSE (seen.empty());
            EXPECT_EQ (seen.back().outputIndex, d.outputIndex);
            seen.back().sentAfter = sink.sent.size();
            seen.back().nowSounding = notesIn (nowSounding);
        }

        const RecordingSink& sink;
        std::vector<Seen> seen;
    };

    NoteEngine engine;
    RecordingSink sink;
    engine.configure (configOf ({ { scaleRoot, "A", 0, 60 }, { chordVoicing, "A", 1, 0 }, { chordVoicing, "B", 0, 0 } }), Music {}, sink);
    engine.play (cMajorG, true, sink);
    sink.take();

    Recorder recorder (sink);
    const auto withVoicing = musicOf (5, 1, 0, 0x091, { 60, 64, 67 });
    const auto withoutVoicing = musicOf (5, 1, 0, 0x091);

    engine.play (withVoicing, false, sink, &recorder);
    engine.play (withoutVoicing, true, sink, &recorder);

    // The chord-only pass decides outputs 1 and 2 (both voicings, fromVoicing true). The full pass
    // decides 0, 1 and 2: the scale root F gives 60 + 5 = 65, and with no voicing each voicing
    // output plays the mask's pitch classes 0, 4 and 7 from its base 0, with fromVoicing false.
    ASSERT_EQ (recorder.seen.size(), 5u);
    const std::vector<int> indices { 1, 2, 0, 1, 2 };
    const std::vector<std::set<int>> before { { 55, 59, 62 }, { 55, 59, 62 }, { 60 }, { 60, 64, 67 }, { 60, 64, 67 } };
    const std::vector<std::set<int>> after { { 60, 64, 67 }, { 60, 64, 67 }, { 65 }, { 0, 4, 7 }, { 0, 4, 7 } };
    const std::vector<bool> fromVoicing { true, true, false, false, false };

    for (size_t i = 0; i < recorder.seen.size(); ++i)
    {
        const auto& s = recorder.seen[i];
        SCOPED_TRACE ("decision " + std::to_string (i));
        EXPECT_EQ (s.outputIndex, indices[i]);
        EXPECT_EQ (s.soundingBefore, before[i]);
        EXPECT_EQ (s.nowSounding, after[i]);
        EXPECT_EQ (s.fromVoicing, fromVoicing[i]);

        // Its messages, and no other output's, fall between the two calls.
        const auto& key = engine.getConfig().keys[engine.getConfig().outputs[(size_t) s.outputIndex].key];
        // Each output here changes its notes, so each must send at least one message.
        ASSERT_LT (s.sentBefore, s.sentAfter);
        if (i + 1 < recorder.seen.size())
        {
            // Windows that touch leave no message between one output's played callback and the
            // next output's decision.
            EXPECT_EQ (s.sentAfter, recorder.seen[i + 1].sentBefore);
        }
        for (auto m = s.sentBefore; m < s.sentAfter; ++m)
            EXPECT_EQ (std::pair (sink.sent[m].port, sink.sent[m].channel), std::pair (key.port, key.channel));
    }
}

// Several outputs on one key take turns, and whatever the last one in configuration order plays is
// what must remain sounding.
TEST (NoteEngine, OutputsSharingAKeyLeaveWhatTheLastOnePlays)
{
    struct Case
    {
        const char* what;
        std::vector<Out> outputs;
        Music music;
        std::set<int> left;
    };

    const std::vector<Case> cases {
        { "root, then voicing", { { chordRoot, "A", 3, 48 }, { chordVoicing, "A", 3, 0 } }, musicOf (0, 1, 0, 0x091, { 60, 64, 67 }), { 60, 64, 67 } },
        { "voicing, then root", { { chordVoicing, "A", 3, 0 }, { chordRoot, "A", 3, 48 } }, musicOf (0, 1, 0, 0x091, { 60, 64, 67 }), { 48 } },
        { "the root is in the voicing", { { chordRoot, "A", 3, 48 }, { chordVoicing, "A", 3, 0 } }, musicOf (0, 1, 0, 0x091, { 48, 55, 64 }), { 48, 55, 64 } },
        { "a scale output first", { { scalePitchClasses, "A", 3, 60 }, { chordPitchClasses, "A", 3, 60 } }, musicOf (0, 1, 0, 0x091), { 60, 64, 67 } },
        { "an output that wants nothing last", { { chordVoicing, "A", 3, 0 }, { "no such type", "A", 3, 0 } }, musicOf (0, 1, 0, 0x091, { 60 }), {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        NoteEngine engine;
        RecordingSink sink;
        const auto config = configOf (c.outputs);
        // All rows use A:3, so they share one key.
        EXPECT_EQ (config.numKeys, 1);
        engine.configure (config, Music {}, sink);

        // Twice: the second pass starts from the memory the last output left.
        for (int pass = 0; pass < 2; ++pass)
        {
            engine.play (c.music, true, sink);

            // sink.sent is not cleared between passes, so across both passes each note left must
            // have exactly one more on than off. This catches a note sent on twice, as in the case
            // where root 48 is also in the voicing.
            std::map<std::tuple<int, int, int>, int> expected;
            for (const auto note : c.left)
                expected[{ portA, 3, note }] = 1;
            EXPECT_EQ (soundingOnWire (sink.sent), expected) << "pass " << pass;
            EXPECT_EQ (notesIn (engine.soundingOn (portA, 3)), c.left) << "pass " << pass;
        }
    }
}

TEST (NoteEngine, ConfigureEndsOnlyWhatTheNewOutputsWouldNotPlayAndStartsNothing)
{
    // Before each case: voicing on A:0 {55 59 62}, scale root on A:1 {60}, chord root on B:0 {55}.
    const std::vector<Out> outputs { { chordVoicing, "A", 0, 0 }, { scaleRoot, "A", 1, 60 }, { chordRoot, "B", 0, 48 } };

    struct Case
    {
        const char* what;
        std::vector<Out> outputs;
        Music now;
        std::vector<Sent> sent;
        std::vector<Memory> memory;
    };

    // Each case starts from the full pass above, then reconfigures: only note-offs may follow. A
    // new kind on A:0 keeps 55. The second output on A:0, pitch classes D, G and B from 60, wants
    // 62, 67 and 71, so only 62 stays. With no outputs, the notes end key by key, ascending within
    // each key.
    const std::vector<Case> cases {
        { "the same outputs and music", outputs, cMajorG, {}, { { portA, 0, { 55, 59, 62 } }, { portA, 1, { 60 } }, { portB, 0, { 55 } } } },
        { "another kind on a key keeps what both play",
          { { chordRoot, "A", 0, 48 }, outputs[1], outputs[2] },
          cMajorG,
          { off (portA, 0, 59), off (portA, 0, 62) },
          { { portA, 0, { 55 } }, { portA, 1, { 60 } }, { portB, 0, { 55 } } } },
        { "an output moved to another channel ends the old key and starts nothing on the new",
          { { chordVoicing, "A", 2, 0 }, outputs[1], outputs[2] },
          cMajorG,
          { off (portA, 0, 55), off (portA, 0, 59), off (portA, 0, 62) },
          { { portA, 2, {} }, { portA, 1, { 60 } }, { portB, 0, { 55 } } } },
        { "a new scale ends the old scale's notes; the new ones wait for a pass",
          outputs,
          musicOf (2, 1, 7, 0x884, { 55, 59, 62 }),
          { off (portA, 1, 60) },
          { { portA, 0, { 55, 59, 62 } }, { portA, 1, {} }, { portB, 0, { 55 } } } },
        { "a second output on a key: what the last one plays is kept",
          { outputs[0], { chordPitchClasses, "A", 0, 60 }, outputs[1], outputs[2] },
          cMajorG,
          { off (portA, 0, 55), off (portA, 0, 59) },
          { { portA, 0, { 62 } }, { portA, 1, { 60 } }, { portB, 0, { 55 } } } },
        { "no outputs: everything ends, key by key",
          {},
          cMajorG,
          { off (portA, 0, 55), off (portA, 0, 59), off (portA, 0, 62), off (portA, 1, 60), off (portB, 0, 55) },
          {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        NoteEngine engine;
        RecordingSink sink;
        engine.configure (configOf (outputs), cMajorG, sink);
        engine.play (cMajorG, true, sink);
        sink.take();

        // The music passed here decides which notes the new outputs would play; nothing is started
        // until a pass.
        engine.configure (configOf (c.outputs), c.now, sink);

        EXPECT_EQ (sink.sent, c.sent);
        expectMemory (engine, c.memory);
    }
}

TEST (NoteEngine, AKeyNoOutputUsesIsForgotten)
{
    const auto before = configOf ({ { chordVoicing, "A", 0, 0 }, { chordRoot, "B", 0, 48 } });
    const auto moved = configOf ({ { chordVoicing, "A", 2, 0 }, { chordRoot, "B", 0, 48 } });

    NoteEngine engine;
    RecordingSink sink;
    engine.configure (before, cMajorG, sink);
    engine.play (cMajorG, true, sink);
    engine.configure (moved, cMajorG, sink);
    // Drops the pass's note-ons and the offs from moving A:0 to A:2.
    sink.take();

    // Back on A:0, which now remembers neither its notes nor having been played: nothing to
    // end there, and the panic resets B:0 alone.
    engine.configure (before, cMajorG, sink);
    // A:0 was dropped while no output used it, so it has neither notes to end nor a played mark.
    EXPECT_TRUE (sink.take().empty());
    EXPECT_TRUE (engine.soundingOn (portA, 0).isEmpty());

    engine.panic (sink);
    // Only B:0 is reset: A:0 is not, because its played mark was forgotten with the key.
    EXPECT_EQ (sink.sent, (std::vector<Sent> { off (portB, 0, 55), allOff (portB, 0) }));
}

TEST (NoteEngine, PanicEndsEveryNoteThenResetsEachPortAndWireChannelOnce)
{
    // Keys A:-1 and A:0 both go out on wire channel 0.
    const auto config = configOf ({
        { chordRoot, "A", -1, 48 },
        { chordVoicing, "A", 0, 0 },
        { scaleRoot, "A", 3, 60 },
        { chordPitchClasses, "B", 0, 60 },
    });
    const auto music = musicOf (0, 1, 0, 0x091, { 60, 64, 67 });

    struct Case
    {
        const char* what;
        std::function<void (NoteEngine&, RecordingSink&)> before;
        std::function<void (NoteEngine&, RecordingSink&)> act;
        std::vector<Sent> sent;
    };

    // Captures music by reference; music outlives every case.
    const auto fullPass = [&] (NoteEngine& e, RecordingSink& s)
    { e.play (music, true, s); };
    const auto panic = [] (NoteEngine& e, RecordingSink& s)
    { e.panic (s); };

    // Expected order: each key's notes ascending, key by key in configuration order, then one
    // reset per port and wire channel played. A:-1 and A:0 share wire channel 0 and get a single
    // reset; after a chord-only pass, A:3 gets none. Notes from assumeSounding get a reset for
    // their key even without a pass.
    const std::vector<Case> cases {
        { "after a full pass",
          fullPass,
          panic,
          { off (portA, 0, 48), off (portA, 0, 60), off (portA, 0, 64), off (portA, 0, 67), off (portA, 3, 60),
            off (portB, 0, 60), off (portB, 0, 64), off (portB, 0, 67), allOff (portA, 0), allOff (portA, 3), allOff (portB, 0) } },
        { "after a chord-only pass: the scale's key was never played",
          [&] (NoteEngine& e, RecordingSink& s)
          { e.play (music, false, s); },
          panic,
          { off (portA, 0, 48), off (portA, 0, 60), off (portA, 0, 64), off (portA, 0, 67), off (portB, 0, 60),
            off (portB, 0, 64), off (portB, 0, 67), allOff (portA, 0), allOff (portB, 0) } },
        { "before any pass", [] (NoteEngine&, RecordingSink&) {}, panic, {} },
        { "notes taken over from an earlier player",
          [] (NoteEngine& e, RecordingSink&)
          { e.assumeSounding (portA, 3, noteSetOf ({ 61, 2 })); },
          panic,
          { off (portA, 3, 2), off (portA, 3, 61), allOff (portA, 3) } },
        { "silence: the note-offs alone",
          fullPass,
          [] (NoteEngine& e, RecordingSink& s)
          { e.silence (s); },
          { off (portA, 0, 48), off (portA, 0, 60), off (portA, 0, 64), off (portA, 0, 67), off (portA, 3, 60),
            off (portB, 0, 60), off (portB, 0, 64), off (portB, 0, 67) } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        NoteEngine engine;
        RecordingSink sink;
        engine.configure (config, music, sink);
        c.before (engine, sink);
        sink.take();

        c.act (engine, sink);

        EXPECT_EQ (sink.take(), c.sent);
        // Memory is cleared on every key, including A:-1, which shares its wire channel with A:0.
        for (const auto& key : { std::pair { portA, -1 }, { portA, 0 }, { portA, 3 }, { portB, 0 } })
            EXPECT_TRUE (engine.soundingOn (key.first, key.second).isEmpty());

        // Nothing is left to end: a second call sends no note-off.
        c.act (engine, sink);
        for (const auto& m : sink.sent)
            EXPECT_EQ (m.kind, Kind::allNotesOff) << m;
    }
}

TEST (NoteEngine, AChannelOutsideTheWireRangeIsClampedForTheStatusByteOnly)
{
    struct Case
    {
        int configured, wire;
    };

    // The configured channel clamps to 0..15 for the wire: -100 gives 0 and 1000 gives 15.
    for (const auto& c : { Case { -1, 0 }, { -100, 0 }, { 0, 0 }, { 9, 9 }, { 15, 15 }, { 16, 15 }, { 1000, 15 } })
    {
        SCOPED_TRACE ("channel " + std::to_string (c.configured));
        NoteEngine engine;
        RecordingSink sink;
        const auto config = configOf ({ { chordRoot, "A", c.configured, 48 } });
        // The key keeps the channel as configured; only the output's wireChannel is clamped.
        EXPECT_EQ (config.keys[0].channel, c.configured);
        EXPECT_EQ (config.outputs[0].wireChannel, c.wire);
        engine.configure (config, Music {}, sink);

        engine.play (cMajorG, true, sink);
        engine.panic (sink);

        // Chord root G: 48 + 7 = 55, both sent and ended on the clamped channel.
        EXPECT_EQ (sink.sent, (std::vector<Sent> { on (portA, c.wire, 55), off (portA, c.wire, 55), allOff (portA, c.wire) }));
    }
}

TEST (NoteEngine, KeysDifferingOnlyInAChannelThatClampsAlikeStayApart)
{
    NoteEngine engine;
    RecordingSink sink;
    // Channels -1 and 0 both go out on wire channel 0, yet build yields two keys.
    const auto config = configOf ({ { chordRoot, "A", -1, 48 }, { chordRoot, "A", 0, 60 } });
    EXPECT_EQ (config.numKeys, 2);
    engine.configure (config, Music {}, sink);

    engine.play (cMajorG, true, sink);

    EXPECT_EQ (sink.take(), (std::vector<Sent> { on (portA, 0, 55), on (portA, 0, 67) }));
    // Roots from 48 and 60 give 55 and 67.
    expectMemory (engine, { { portA, -1, { 55 } }, { portA, 0, { 67 } } });

    // Each key ends only its own note.
    engine.play (musicOf (0, 1, 2, 0), true, sink);
    // Root D (2) gives 50 and 62; each key ends its own old note just before starting its new one,
    // in key order.
    EXPECT_EQ (sink.take(), (std::vector<Sent> { off (portA, 0, 55), on (portA, 0, 50), off (portA, 0, 67), on (portA, 0, 62) }));
    expectMemory (engine, { { portA, -1, { 50 } }, { portA, 0, { 62 } } });
}

TEST (NoteEngine, AConfigurationThatDoesNotFitIsRefusedWhole)
{
    using NoteEngineLimits::maxOutputs;
    using NoteEngineLimits::maxTypeTextBytes;

    const auto repeated = [] (const char* utf8, int times)
    { return juce::String::repeatedString (juce::String::fromUTF8 (utf8), times); };
    const auto twoBytes = "\xc3\xa9"; // one character, two bytes in UTF-8

    struct Case
    {
        const char* what;
        int numOutputs;
        juce::String lastType; // the other outputs play the chord root
        bool taken;
    };

    // Type-text lengths are in UTF-8 bytes, and a text of exactly maxTypeTextBytes bytes is
    // refused. With an even limit L, L / 2 two-byte characters make L bytes (refused), while L / 2
    // - 1 of them plus "x" make L - 1 bytes (taken).
    const std::vector<Case> cases {
        { "as many outputs as an engine plays", maxOutputs, chordRoot, true },
        { "one output more", maxOutputs + 1, chordRoot, false },
        { "a type text one byte short of the limit", 3, repeated ("x", maxTypeTextBytes - 1), true },
        { "a type text at the limit", 3, repeated ("x", maxTypeTextBytes), false },
        { "the limit counts bytes, not characters", 3, repeated (twoBytes, maxTypeTextBytes / 2), false },
        { "two-byte characters within the limit", 3, repeated (twoBytes, maxTypeTextBytes / 2 - 1) + "x", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::Array<MidiOutputConfig> outputs;
        for (int i = 0; i < c.numOutputs; ++i)
            outputs.add ({ i + 1 == c.numOutputs ? c.lastType : juce::String (chordRoot), i % 2 == 0 ? "A" : "B", i % 16, 0 });

        // Whatever the result held before stays when the new outputs are refused.
        const auto previous = configOf ({ { scaleRoot, "B", 7, 12 } });
        auto result = previous;
        juce::String refusal;

        // On refusal, result must still hold the previous single scaleRoot output on channel 7,
        // untouched.
        const auto taken = NoteEngineConfig::build (outputs, portIndexOf, result, refusal);

        EXPECT_EQ (taken, c.taken);
        if (taken)
        {
            EXPECT_EQ (result.numOutputs, c.numOutputs);
            // The stored type text is read back from its byte array as a C string and compared
            // with the text given.
            EXPECT_EQ (juce::String::fromUTF8 (result.outputs[(size_t) c.numOutputs - 1].typeText.data()), c.lastType);
        }
        else
        {
            EXPECT_TRUE (refusal.isNotEmpty());
            EXPECT_EQ (result.numOutputs, 1);
            EXPECT_EQ (result.numKeys, 1);
            EXPECT_EQ (result.keys[0].channel, 7);
            EXPECT_EQ (result.outputs[0].kind, OutputKind::scaleRoot);
        }
    }
}

TEST (NoteEngine, AVoicingLongerThanTheEnginePlaysIsRefusedAndTheOldOneKept)
{
    // maxVoicing + 1 entries, so each count tried below stays within the vector.
    std::vector<int> notes (NoteEngineLimits::maxVoicing + 1, 60);
    Music music;
    const int three[] = { 60, 64, 67 };
    ASSERT_TRUE (music.setVoicing (three, 3));

    // The refusals come first, so the size they must leave is the earlier 3; the accepted maximum
    // comes last.
    for (const auto& [count, taken] : { std::pair { NoteEngineLimits::maxVoicing + 1, false }, { -1, false }, { NoteEngineLimits::maxVoicing, true } })
    {
        SCOPED_TRACE ("count " + std::to_string (count));
        EXPECT_EQ (music.setVoicing (notes.data(), count), taken);
        // A refused count, including -1, keeps the old voicing size of 3.
        EXPECT_EQ (music.voicingSize, taken ? count : 3);
    }
}
