#include "HostedPlugin.h"
#include "persistence/StateBytes.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

// The host's keys, played into the built bundles through JUCE's own hosting: a project
// restored with keyboard settings and a scale, then blocks of incoming notes. The keys
// play chords or keep to the scale at their own sample positions, follow the host's
// scale moves, and leave nothing sounding once they are let go of or the host panics.

namespace
{
using Events = std::vector<HostedPlugin::Event>;

constexpr int diatonic = 1, harmonicMinor = 3;
const char* const classNames[] = { "Acoustic", "Diatonic", "Harmonic Major", "Harmonic Minor" }; // the scale name by class

// The keys come in on channel 1; their notes go out on channel 3, away from the scale's
// marker notes on channels 1 and 2.
constexpr int keysIn = 0, keysOut = 2; // wire channels
const char* const chordsOnChannel3 = R"({"mode":"chords","outputChannel":3})";

HostedPlugin::Event noteOn (int sample, int wireChannel, int note, int velocity)
{
    return { sample, { (juce::uint8) (0x90 | wireChannel), (juce::uint8) note, (juce::uint8) velocity } };
}

HostedPlugin::Event noteOff (int sample, int wireChannel, int note)
{
    return { sample, { (juce::uint8) (0x80 | wireChannel), (juce::uint8) note, 0 } };
}

/** A chord's notes, all at one position: note-ons with `velocity`, or note-offs. */
Events chordAt (int sample, const std::vector<int>& notes, int velocity = 0)
{
    Events events;
    for (const auto note : notes)
        events.push_back (velocity > 0 ? noteOn (sample, keysOut, note, velocity) : noteOff (sample, keysOut, note));
    return events;
}

Events operator+ (Events first, const Events& second)
{
    first.insert (first.end(), second.begin(), second.end());
    return first;
}

/** Marker note: a note-on with velocity 127 on channel 1 or 2. */
bool isMarkerNote (const HostedPlugin::Event& event)
{
    const auto message = event.message();
    return message.isNoteOn() && message.getVelocity() == 127 && (message.getChannel() == 1 || message.getChannel() == 2);
}

/** Notes sounding per (wire channel, note): note-ons counted up, note-offs down. */
class Sounding
{
public:
    void add (const Events& events)
    {
        for (const auto& event : events)
        {
            const auto message = event.message();
            if (! message.isNoteOnOrOff())
                continue;

            const auto key = std::make_pair (message.getChannel() - 1, message.getNoteNumber());
            if (message.isNoteOn())
                ++counts[key];
            else if (counts.count (key) > 0 && --counts[key] == 0)
                counts.erase (key);
        }
    }

    /** Each sounding note once, as "channel/note", or what sounds more than once. */
    juce::String describe() const
    {
        juce::StringArray parts;
        for (const auto& [key, count] : counts)
            parts.add (juce::String (key.first + 1) + "/" + juce::String (key.second) + (count > 1 ? " x" + juce::String (count) : ""));
        return "[" + parts.joinIntoString (", ") + "]";
    }

private:
    std::map<std::pair<int, int>, int> counts;
};

const juce::String nothingSounding = "[]";

/** How Sounding describes these notes on channel 3. */
juce::String onChannel3 (std::initializer_list<int> notes)
{
    juce::StringArray parts;
    for (const auto note : notes)
        parts.add ("3/" + juce::String (note));
    return "[" + parts.joinIntoString (", ") + "]";
}

class HostedKeysTest : public ::testing::TestWithParam<HostedPlugin::Format>
{
protected:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 256;

    void SetUp() override
    {
        format = GetParam().create();
        juce::String error;
        description = HostedPlugin::describe (*format, GetParam(), error);
        ASSERT_NE (description, nullptr) << error;
        instance = HostedPlugin::instantiate (*format, *description, sampleRate, blockSize, error);
        ASSERT_NE (instance, nullptr) << error;
    }

    void TearDown() override
    {
        if (instance != nullptr)
            instance->releaseResources(); // a second release does nothing
        instance.reset();
        format.reset();
    }

    /** Restores a project with these keyboard settings and scale, starts playing, and runs
        the blocks that take the scale and carry its markers. */
    void openProject (const char* playSettings, int root, int classIndex, bool offline = false)
    {
        const auto project = HostedPlugin::hostStateWith (*instance, StateBytes()
                                                                         .count (5)
                                                                         .textProperty ("scaleName", classNames[classIndex])
                                                                         .intProperty ("root", root)
                                                                         .intProperty ("paramScaleRoot", root)
                                                                         .intProperty ("paramScaleClass", classIndex)
                                                                         .textProperty ("playSettings", playSettings)
                                                                         .finish());
        ASSERT_GT (project.getSize(), 0u);
        instance->setStateInformation (project.getData(), (int) project.getSize());

        instance->enableAllBuses();
        instance->setNonRealtime (offline);
        instance->prepareToPlay (sampleRate, blockSize);
        for (int block = 0; block < 2; ++block)
            EXPECT_EQ (play(), Events {}) << "block " << block << " before any key";
    }

    /** One block with the host's `incoming` events: everything that came back, in order,
        but the scale's marker notes. */
    Events play (const Events& incoming = {})
    {
        juce::AudioBuffer<float> audio (2, blockSize);
        audio.clear();
        juce::MidiBuffer midi;
        for (const auto& event : incoming)
            midi.addEvent (event.message(), event.sample);

        instance->processBlock (audio, midi);

        Events out;
        for (const auto& event : HostedPlugin::eventsOf (midi))
            if (! isMarkerNote (event))
                out.push_back (event);
        sounding.add (out);
        return out;
    }

    /** A choice parameter moved by the host (as its automation does), between blocks. */
    void moveChoice (const juce::String& parameterId, int index, int lastIndex)
    {
        const auto identifier = juce::String (GetParam().label) == "VST3"
                                    ? juce::String ((juce::uint32) parameterId.hashCode() & 0x7fffffffu)
                                    : "des:" + juce::String (OVERDECK_TEST_LV2_URI) + ":" + parameterId;
        for (auto* parameter : instance->getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
                if (hosted->getParameterID() == identifier)
                {
                    parameter->setValueNotifyingHost ((float) index / (float) lastIndex);
                    return;
                }
        ADD_FAILURE() << "no parameter " << parameterId;
    }

    std::unique_ptr<juce::AudioPluginFormat> format;
    std::unique_ptr<juce::PluginDescription> description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    Sounding sounding;
};

TEST_P (HostedKeysTest, WhiteKeysPlayTheirDegreeChordsWhereTheyArePressedAndReleased)
{
    struct Case
    {
        const char* name;
        int root, classIndex;
        int firstKey;
        std::vector<int> firstChord;
        int secondKey;
        std::vector<int> secondChord;
    };

    const Case cases[] = {
        { "C diatonic: C and Dm", 0, diatonic, 60, { 60, 64, 67 }, 62, { 62, 65, 69 } },
        { "C diatonic: Bdim and Bdim below", 0, diatonic, 71, { 71, 74, 77 }, 59, { 59, 62, 65 } },
        { "A harmonic minor: Am and Bdim", 9, harmonicMinor, 60, { 69, 72, 76 }, 62, { 71, 74, 77 } },
        { "A harmonic minor: Dm and E", 9, harmonicMinor, 65, { 74, 77, 81 }, 67, { 76, 80, 83 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        openProject (chordsOnChannel3, c.root, c.classIndex);

        // Two keys in one block, each with its own velocity; released in the next block in
        // the other order.
        EXPECT_EQ (play ({ noteOn (17, keysIn, c.firstKey, 90), noteOn (150, keysIn, c.secondKey, 41) }),
                   chordAt (17, c.firstChord, 90) + chordAt (150, c.secondChord, 41));
        EXPECT_EQ (play ({ noteOff (40, keysIn, c.secondKey), noteOff (203, keysIn, c.firstKey) }),
                   chordAt (40, c.secondChord) + chordAt (203, c.firstChord));
        EXPECT_EQ (sounding.describe(), nothingSounding);
    }
}

TEST_P (HostedKeysTest, AHeldKeyFollowsTheHostsScaleMoveAtTheStartOfTheBlockThatSeesIt)
{
    struct Case
    {
        const char* name;
        bool offline;
    };

    for (const auto& c : { Case { "realtime", false }, Case { "offline", true } })
    {
        SCOPED_TRACE (c.name);
        openProject (chordsOnChannel3, 0, diatonic, c.offline);

        EXPECT_EQ (play ({ noteOn (5, keysIn, 62, 77) }), chordAt (5, { 62, 65, 69 }, 77)); // Dm
        EXPECT_EQ (play(), Events {});

        // D diatonic: the second degree is Em. The held key ends Dm and plays Em at sample 0.
        moveChoice ("scaleRoot", 2, 11);
        EXPECT_EQ (play(), chordAt (0, { 62, 65, 69 }) + chordAt (0, { 64, 67, 71 }, 77));
        EXPECT_EQ (sounding.describe(), onChannel3 ({ 64, 67, 71 }));
        EXPECT_EQ (play(), Events {});

        // The release ends what the key plays now.
        EXPECT_EQ (play ({ noteOff (9, keysIn, 62) }), chordAt (9, { 64, 67, 71 }));
        EXPECT_EQ (sounding.describe(), nothingSounding);
        instance->releaseResources();
    }
}

TEST_P (HostedKeysTest, ScaleLockPlaysEveryKeyOfTwoOctavesAsTheNearestScaleNote)
{
    // A harmonic minor (A B C D E F G#), per pitch class from C; a tie goes down.
    const int nearestOffset[12] = { 0, -1, 0, -1, 0, 0, -1, +1, 0, 0, -1, 0 };
    openProject (R"({"mode":"scale","outputChannel":3,"snap":"nearest"})", 9, harmonicMinor);

    for (int key = 48; key < 72; ++key)
    {
        SCOPED_TRACE ("key " + std::to_string (key));
        const auto played = key + nearestOffset[key % 12];
        EXPECT_EQ (play ({ noteOn (30, keysIn, key, 70), noteOff (200, keysIn, key) }),
                   (Events { noteOn (30, keysOut, played, 70), noteOff (200, keysOut, played) }));
    }
    EXPECT_EQ (sounding.describe(), nothingSounding);
}

TEST_P (HostedKeysTest, NothingTheKeysPlayedSoundsAfterTheirReleaseOrAPanic)
{
    struct Case
    {
        const char* name;
        const char* settings;
        Events presses; // over two blocks: the first two events, then the rest
        juce::String heldSounding;
        Events end;
    };

    const auto press = [] (int sample, int note)
    { return noteOn (sample, keysIn, note, 100); };
    const auto release = [] (int sample, int note)
    { return noteOff (sample, keysIn, note); };
    const HostedPlugin::Event panic { 40, { (juce::uint8) (0xb0 | keysIn), 123, 0 } };

    // C and Em share E and G: each sounds once. The scale lock's 61 and 60 both play C.
    const Case cases[] = {
        { "chords, released", chordsOnChannel3, { press (1, 60), press (2, 64), press (3, 65) }, onChannel3 ({ 60, 64, 65, 67, 69, 71, 72 }), { release (7, 64), release (8, 65), release (9, 60) } },
        { "chords, controller 123", chordsOnChannel3, { press (1, 60), press (2, 64), press (3, 65) }, onChannel3 ({ 60, 64, 65, 67, 69, 71, 72 }), { panic } },
        { "scale lock, released", R"({"mode":"scale","outputChannel":3})", { press (1, 61), press (2, 60), press (3, 66) }, onChannel3 ({ 60, 65 }), { release (7, 60), release (8, 66), release (9, 61) } },
        { "scale lock, controller 123", R"({"mode":"scale","outputChannel":3})", { press (1, 61), press (2, 60), press (3, 66) }, onChannel3 ({ 60, 65 }), { panic } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        sounding = {};
        openProject (c.settings, 0, diatonic);

        play (Events (c.presses.begin(), c.presses.begin() + 2));
        play (Events (c.presses.begin() + 2, c.presses.end()));
        EXPECT_EQ (sounding.describe(), c.heldSounding) << "while the keys are held";

        play (c.end);
        EXPECT_EQ (sounding.describe(), nothingSounding) << "after the keys ended";

        // The keys are no longer held: letting them go (again) passes as it is and starts nothing.
        Events lateReleases;
        for (const auto& event : c.presses)
            lateReleases.push_back (release (event.sample + 100, event.bytes[1]));
        EXPECT_EQ (play (lateReleases), lateReleases);
        EXPECT_EQ (play(), Events {});
        EXPECT_EQ (sounding.describe(), nothingSounding) << "after the late releases";
        instance->releaseResources();
    }
}

std::string formatName (const ::testing::TestParamInfo<HostedPlugin::Format>& info)
{
    return info.param.label;
}

INSTANTIATE_TEST_SUITE_P (BuiltBundles, HostedKeysTest, ::testing::ValuesIn (HostedPlugin::builtFormats()), formatName);
} // namespace
