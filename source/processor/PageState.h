#pragma once

#include "engine/NoteEngine.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstring>
#include <vector>

// What the page chose and sent: the current chord, the lists it offers and the texts it
// stores. Plain state: the processor guards it with engineLock.

/** One chord offered by the web app. */
struct ChordOption
{
    juce::String name;
    int root = 0;
    unsigned short pitchClasses = 0;
};

/** A chord as the block picks it for the next-chord trigger: a plain value. */
struct ChordPick
{
    static constexpr int maxNameBytes = 63;

    bool valid = false; // false: there was no chord to pick
    int root = 0;
    unsigned short pitchClasses = 0;
    std::array<char, maxNameBytes + 1> name {};

    juce::String getName() const { return juce::String::fromUTF8 (name.data()); }
};

/** The page's chords as the block picks from them: a plain value of fixed size. */
struct ChordChoices
{
    static constexpr int capacity = 64;

    std::array<ChordPick, capacity> chords {};
    int count = 0;

    /** False, with the reason, when the chords do not fit (too many, or a name too long). */
    static bool from (const juce::Array<ChordOption>& options, ChordChoices& result, juce::String& refusal)
    {
        if (options.size() > capacity)
        {
            refusal = juce::String (options.size()) + " chords are more than the " + juce::String (capacity) + " the trigger takes";
            return false;
        }

        ChordChoices built;
        for (const auto& option : options)
        {
            const auto bytes = option.name.getNumBytesAsUTF8();
            if (bytes > (size_t) ChordPick::maxNameBytes)
            {
                refusal = "a chord name of " + juce::String ((int) bytes) + " bytes is longer than " + juce::String (ChordPick::maxNameBytes);
                return false;
            }

            auto& pick = built.chords[(size_t) built.count++];
            pick.valid = true;
            pick.root = option.root;
            pick.pitchClasses = option.pitchClasses;
            std::memcpy (pick.name.data(), option.name.toRawUTF8(), bytes);
        }

        result = built;
        return true;
    }
};

/** A scale as the block picks it for a random-scale trigger: its id and its two marker keys. */
struct ScalePick
{
    static constexpr int maxIdBytes = 47;

    bool valid = false; // false: there was no scale to pick
    int root = 0;
    int markerKey = -1; // the class's key on channel 2; negative: none
    std::array<char, maxIdBytes + 1> id {};

    juce::String getId() const { return juce::String::fromUTF8 (id.data()); }
};

/** Scale ids as the block picks from them: a plain value of fixed size. */
struct ScaleChoices
{
    static constexpr int capacity = 64;

    std::array<ScalePick, capacity> scales {};
    int count = 0;

    /** False, with the reason, when the ids do not fit (too many, or one too long). The
        markers are worked out here, off the audio thread. */
    static bool from (const juce::StringArray& ids, ScaleChoices& result, juce::String& refusal);
};

/** The current chord, and the name of the last chord that played. */
class CurrentChord
{
public:
    struct Value
    {
        juce::String name;
        int root = 0;
        unsigned short pitchClasses = 0;
        std::vector<int> voicing;
    };

    const Value& get() const noexcept { return value; }

    /** Stores a chord; true when its name differs from the last one that played, which
        it then becomes. */
    bool set (Value chord)
    {
        value = std::move (chord);
        if (value.name == lastPlayedName)
            return false;
        lastPlayedName = value.name;
        return true;
    }

    /** Stores a chord without playing it: a saved one (it has no voicing), or one that
        some earlier player left. The name of the last chord that played stays. */
    void restore (Value chord) { value = std::move (chord); }

    /** The chord as the outputs play it; a voicing longer than they take plays as none
        (its pitch classes), and `voicingRefused` says so. */
    Music music (int scaleRoot, int scaleClass, bool* voicingRefused = nullptr) const noexcept
    {
        Music music;
        music.scaleRoot = scaleRoot;
        music.scaleClass = scaleClass;
        music.chordRoot = value.root;
        music.chordMask = value.pitchClasses;
        const auto fits = music.setVoicing (value.voicing.data(), (int) value.voicing.size());
        if (voicingRefused != nullptr)
            *voicingRefused = ! fits;
        return music;
    }

private:
    Value value;
    juce::String lastPlayedName;
};

/** The lists the page offers and the texts it stores. */
class PageLists
{
public:
    void replaceChords (juce::Array<ChordOption> chords) { availableChords.swapWith (chords); }
    void replaceScales (juce::StringArray ids) { availableScales.swapWith (ids); }
    void replacePivotModulations (juce::StringArray ids) { availablePivotModulations.swapWith (ids); }

    const juce::Array<ChordOption>& getChords() const noexcept { return availableChords; }
    const juce::StringArray& getScales() const noexcept { return availableScales; }
    const juce::StringArray& getPivotModulations() const noexcept { return availablePivotModulations; }

    /** A random entry of the list; empty when it is empty. */
    juce::String pickRandom (const juce::StringArray& ids) { return ids.isEmpty() ? juce::String() : ids[random.nextInt (ids.size())]; }

    juce::String outputsSettings, nextChordSettings, tablature, playSettings;
    /** The file name the last MIDI export was written under, as the user typed it. */
    juce::String exportName;

private:
    juce::Array<ChordOption> availableChords;
    juce::StringArray availableScales;
    juce::StringArray availablePivotModulations;
    juce::Random random;
};
