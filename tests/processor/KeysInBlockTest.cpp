#include "BlockProcessingFixture.h"

#include "persistence/StateCodec.h"

#include <algorithm>

// The host's keys played as chords or kept in the scale, in the block, at each key's
// sample position; and everything the keys hold ends whenever the host or the page asks.

namespace
{
using Events = std::vector<HostEvent>;

HostEvent noteOn (int position, int wireChannel, int note, int velocity = 100)
{
    return { position, { (juce::uint8) (0x90 | wireChannel), (juce::uint8) note, (juce::uint8) velocity } };
}

HostEvent noteOff (int position, int wireChannel, int note)
{
    return { position, { (juce::uint8) (0x80 | wireChannel), (juce::uint8) note, 0 } };
}

juce::MidiBuffer bufferOf (const Events& events)
{
    juce::MidiBuffer buffer;
    for (const auto& event : events)
        buffer.addEvent (event.bytes.data(), (int) event.bytes.size(), event.position);
    return buffer;
}

/** The note-ons of a block, as (position, note) in order. */
std::vector<std::pair<int, int>> onsOf (const Events& events)
{
    std::vector<std::pair<int, int>> ons;
    for (const auto& event : events)
        if (event.bytes.size() == 3 && (event.bytes[0] & 0xf0) == 0x90 && event.bytes[2] > 0)
            ons.emplace_back (event.position, event.bytes[1]);
    return ons;
}

constexpr int diatonic = 1, harmonicMinor = 3;

class KeysInBlockTest : public BlockProcessingFixture
{
protected:
    /** The settings, a block that takes them and the scale, and one for its markers. */
    void play (const char* settingsJson, int root, int classIndex)
    {
        processor.storePlaySettings (settingsJson);
        setChoice ("scaleRoot", root);
        setChoice ("scaleClass", classIndex);
        runBlock();
        runBlock();
    }

    Events block (const Events& incoming = {}, int numSamples = 256)
    {
        auto midi = runBlock (numSamples, bufferOf (incoming));
        return eventsOf (midi);
    }

    /** Notes sounding on the keys' output channel (wire channel 2), after the blocks seen
        so far; the markers' channels are left out. */
    void track (const Events& events)
    {
        for (const auto& event : events)
        {
            if (event.bytes.size() != 3 || (event.bytes[0] & 0xe0) != 0x80 || (event.bytes[0] & 0x0f) != 2)
                continue;
            const auto key = (int) event.bytes[1];
            const bool on = (event.bytes[0] & 0xf0) == 0x90 && event.bytes[2] > 0;
            if (on)
                ++sounding[key];
            else if (sounding[key] > 0 && --sounding[key] == 0)
                sounding.erase (key);
        }
    }

    std::map<int, int> sounding;
};
} // namespace

TEST_F (KeysInBlockTest, WhiteKeysPlayTheirDegreeChordsAtTheKeysPositionsWithTheKeysVelocity)
{
    struct Case
    {
        int root, classIndex, key;
        std::vector<int> chord;
        const char* name;
    };

    const Case cases[] = {
        { 0, diatonic, 60, { 60, 64, 67 }, "C" },
        { 0, diatonic, 62, { 62, 65, 69 }, "Dm" },
        { 0, diatonic, 71, { 71, 74, 77 }, "Bdim" },
        { 0, diatonic, 72, { 72, 76, 79 }, "C" }, // round the scale: an octave up
        { 0, diatonic, 59, { 59, 62, 65 }, "Bdim" }, // below C4: the last degree, an octave down
        { 9, harmonicMinor, 60, { 69, 72, 76 }, "Am" },
        { 9, harmonicMinor, 62, { 71, 74, 77 }, "Bdim" },
        { 9, harmonicMinor, 65, { 74, 77, 81 }, "Dm" },
        { 9, harmonicMinor, 67, { 76, 80, 83 }, "E" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name + std::string (" from key ") + std::to_string (c.key));
        play (R"({"mode":"chords","outputChannel":3})", c.root, c.classIndex);

        const auto pressed = block ({ noteOn (17, 0, c.key, 90) });
        Events expected;
        for (const auto note : c.chord)
            expected.push_back (noteOn (17, 2, note, 90));
        EXPECT_EQ (pressed, expected);

        const auto released = block ({ noteOff (203, 0, c.key) });
        Events offs;
        for (const auto note : c.chord)
            offs.push_back (noteOff (203, 2, note));
        EXPECT_EQ (released, offs);
    }

    // The last chord a key played is the current chord, and the editor hears of it.
    EXPECT_EQ (processor.getCurrentChord().name, "E");
    EXPECT_EQ (notifications().back(), "chord E");
}

TEST_F (KeysInBlockTest, KeysOutsideTheRangeOrChannelAndEverythingButNotesPass)
{
    play (R"({"mode":"chords","inputChannel":1,"low":48,"high":72})", 0, diatonic);

    const Events passing = {
        noteOn (1, 0, 47), // below the range
        noteOn (2, 0, 73), // above it
        noteOn (3, 1, 60), // another channel
        { 4, { 0xb0, 1, 64 } }, // a controller
        { 5, { 0xe0, 0, 64 } }, // pitch bend
    };
    EXPECT_EQ (block (passing), passing);

    // A black key in the range sounds nothing, and neither of its messages passes.
    EXPECT_EQ (block ({ noteOn (9, 0, 61) }), Events {});
    EXPECT_EQ (block ({ noteOff (9, 0, 61) }), Events {});
}

TEST_F (KeysInBlockTest, ScaleLockPlaysEveryKeyOfTwoOctavesAsAScaleNote)
{
    // A harmonic minor (A B C D E F G#), nearest note, a tie going down.
    const int nearestOffset[12] = { 0, -1, 0, -1, 0, 0, -1, +1, 0, 0, -1, 0 };
    play (R"({"mode":"scale"})", 9, harmonicMinor);

    for (int key = 48; key < 72; ++key)
    {
        SCOPED_TRACE (key);
        const auto played = key + nearestOffset[key % 12];
        EXPECT_EQ (block ({ noteOn (30, 4, key, 70) }), (Events { noteOn (30, 4, played, 70) }));
        EXPECT_EQ (block ({ noteOff (31, 4, key) }), (Events { noteOff (31, 4, played) }));
    }

    play (R"({"mode":"scale","snap":"drop"})", 9, harmonicMinor);
    EXPECT_EQ (block ({ noteOn (30, 0, 61) }), Events {});
    EXPECT_EQ (block ({ noteOff (30, 0, 61) }), Events {});
}

TEST_F (KeysInBlockTest, AHeldKeyFollowsAScaleMoveInTheBlockThatSeesIt)
{
    play (R"({"mode":"chords","outputChannel":3})", 0, diatonic);
    track (block ({ noteOn (5, 0, 62) })); // Dm: 62 65 69

    setChoice ("scaleRoot", 2); // D diatonic: the second degree is Em, 64 67 71
    const auto moved = block();
    track (moved);
    // The new scale's markers, then the held key's new chord, in the block that sees the move.
    EXPECT_EQ (onsOf (moved), (std::vector<std::pair<int, int>> { { 0, 2 }, { 0, 0 }, { 0, 64 }, { 0, 67 }, { 0, 71 } }));
    EXPECT_EQ (processor.getCurrentChord().name, "Em");
    EXPECT_EQ (sounding, (std::map<int, int> { { 64, 1 }, { 67, 1 }, { 71, 1 } }));

    track (block ({ noteOff (9, 0, 62) }));
    EXPECT_TRUE (sounding.empty());
}

TEST_F (KeysInBlockTest, EverythingTheKeysHoldEndsWhenTheHostOrThePageAsks)
{
    FakePlayHead playHead;
    processor.setPlayHead (&playHead);

    const std::vector<std::pair<const char*, std::function<Events()>>> ways = {
        { "All notes off", [this]
          { processor.allNotesOff(); return block(); } },
        { "controller 123", [this]
          { return block ({ { 40, { 0xb0, 123, 0 } } }); } },
        { "controller 120", [this]
          { return block ({ { 40, { 0xb5, 120, 0 } } }); } },
        { "transport stop", [this, &playHead]
          { playHead.playing = false; return block(); } },
        { "bypass", [this]
          {
              juce::MidiBuffer midi;
              midi.ensureSize (2048);
              juce::AudioBuffer<float> audio (2, 64);
              processor.processBlockBypassed (audio, midi);
              return eventsOf (midi);
          } },
        { "resources released", [this]
          {
              processor.releaseResources();
              processor.prepareToPlay (48000.0, 256);
              return block();
          } },
    };

    for (const auto& [name, end] : ways)
    {
        SCOPED_TRACE (name);
        sounding.clear();
        playHead.playing = true;
        play (R"({"mode":"chords","outputChannel":3})", 0, diatonic);
        track (block ({ noteOn (1, 0, 60), noteOn (2, 0, 64) })); // C and Em share E and G: each sounds once
        EXPECT_EQ (sounding, (std::map<int, int> { { 60, 1 }, { 64, 1 }, { 67, 1 }, { 71, 1 } }));

        track (end());
        EXPECT_TRUE (sounding.empty());

        // The keys were let go of: their releases pass as they are, and start nothing.
        const auto releases = block ({ noteOff (3, 0, 60), noteOff (4, 0, 64) });
        EXPECT_EQ (releases, (Events { noteOff (3, 0, 60), noteOff (4, 0, 64) }));
    }

    processor.setPlayHead (nullptr);
}

TEST_F (KeysInBlockTest, OffPassesTheKeysAndMarkersCanBeTurnedOff)
{
    play (R"({"mode":"off"})", 0, diatonic);
    const Events keys = { noteOn (3, 0, 60), noteOff (9, 0, 60) };
    EXPECT_EQ (block (keys), keys);

    // Without markers a scale move sends none; with them, the two notes come as before.
    play (R"({"markers":false})", 0, diatonic);
    setChoice ("scaleRoot", 4);
    EXPECT_EQ (block(), Events {});

    play (R"({"markers":true})", 4, diatonic);
    setChoice ("scaleRoot", 5);
    EXPECT_EQ (block(), (Events { hostNoteOn (1, 5), hostNoteOn (2, 0) }));
}

TEST_F (KeysInBlockTest, SettingsAreSavedAsReadAndOldProjectsGetTheDefaults)
{
    struct Case
    {
        const char* stored;
        const char* kept;
    };

    const Case cases[] = {
        { R"({"mode":"chords","inputChannel":2,"outputChannel":16,"low":36,"high":84,"size":"sevenths","snap":"up","markers":false,"followTransport":true})",
          R"({"mode":"chords","inputChannel":2,"outputChannel":16,"low":36,"high":84,"size":"sevenths","snap":"up","markers":false,"followTransport":true})" },
        // Every bad field takes its default; the good ones stay.
        { R"({"mode":"loud","inputChannel":17,"outputChannel":-1,"low":3.5,"high":"64","size":7,"snap":"sideways","markers":"yes","followTransport":1})",
          R"({"mode":"off","inputChannel":0,"outputChannel":0,"low":0,"high":127,"size":"triads","snap":"nearest","markers":true,"followTransport":false})" },
        { R"({"mode":"scale","low":60})",
          R"({"mode":"scale","inputChannel":0,"outputChannel":0,"low":60,"high":127,"size":"triads","snap":"nearest","markers":true,"followTransport":false})" },
        { "[1,2,3]", R"({"mode":"off","inputChannel":0,"outputChannel":0,"low":0,"high":127,"size":"triads","snap":"nearest","markers":true,"followTransport":false})" },
        // A project saved before the keyboard existed.
        { "", R"({"mode":"off","inputChannel":0,"outputChannel":0,"low":0,"high":127,"size":"triads","snap":"nearest","markers":true,"followTransport":false})" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        StateCodec::SavedState saved;
        saved.scaleName = "c_diatonic";
        saved.playSettings = c.stored;
        juce::MemoryBlock bytes;
        StateCodec::write (saved, bytes);

        VeltraneProcessor reopened { devices };
        reopened.setStateInformation (bytes.getData(), (int) bytes.getSize());
        EXPECT_EQ (reopened.getPageRestoreTexts().playSettings, juce::String (c.kept));

        juce::MemoryBlock again;
        reopened.getStateInformation (again);
        const auto restored = StateCodec::read (again.getData(), again.getSize(), {});
        ASSERT_TRUE (restored.has_value());
        EXPECT_EQ (restored->playSettings, juce::String (c.kept));
    }
}

TEST_F (KeysInBlockTest, ABlockTooLargeToRebuildEndsTheHeldKeysPassesItsOwnAndSaysSo)
{
    play (R"({"mode":"chords","outputChannel":3})", 0, diatonic);
    track (block ({ noteOn (5, 0, 60) }));
    ASSERT_EQ (sounding.size(), 3u);

    Events flood;
    for (int i = 0; flood.size() * 9 <= (size_t) HostStream::maxIncomingBytes; ++i)
        flood.push_back ({ i % 256, { 0xb0, 1, (juce::uint8) (i & 0x7f) } });
    flood.push_back (noteOn (255, 0, 62));
    markTrace();

    const auto passed = block (flood);
    track (passed);
    track (block()); // the keys' note-offs follow the flood, in the next block
    EXPECT_TRUE (sounding.empty());
    EXPECT_EQ (std::count (passed.begin(), passed.end(), noteOn (255, 0, 62)), 1) << "the key passes as it is";
    EXPECT_EQ (traceSinceMark ("[K] 1 blocks carried more than").size(), 1);
}
