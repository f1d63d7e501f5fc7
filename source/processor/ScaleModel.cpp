/*
 * Converts between scale ids such as "d_diatonic" or "octatonic_2", root and class indices, and
 * the names the parameters show, and queues the note-on messages that announce a scale on the
 * host's MIDI stream. makeScaleId and the two parse functions run in opposite directions: ids are
 * built from the token lists and read back from the prefix before the first underscore, or from
 * the number after the last one. handleScaleChange takes pendingHostMidiLock and calls
 * queueHostNoteOn for each event, which then publishes the queue through hostMidiQueued.
 */
#include "ScaleModel.h"

#include "PluginProcessor.h"

#include <cstdlib>

// Rows follow the class order of getClassTokens and getScaleClassOptions, so a class index selects
// its row directly.
const std::vector<std::vector<int>> scalePitchClassTable {
    { 0, 2, 4, 6, 7, 9, 10 },    // Acoustic
    { 0, 2, 4, 5, 7, 9, 11 },    // Diatonic
    { 0, 2, 4, 5, 7, 8, 11 },    // Harmonic Major
    { 0, 2, 3, 5, 7, 8, 11 },    // Harmonic Minor
    { 0, 1, 3, 4, 6, 7, 9, 10 }, // Octatonic
    { 0, 1, 4, 5, 8, 9 },        // Hexatonic
    { 0, 2, 4, 6, 8, 10 },       // Whole Tone
};

namespace
{
struct AcceptedRootToken
{
    const char* token;
    int pitchClass;
};

// Accepts both the sharp ("s") and the flat ("b") spelling of each black key, while getRootTokens
// writes only sharps. "db_diatonic" therefore parses to root 1, the same root as "cs_diatonic".
constexpr AcceptedRootToken acceptedRootTokens[] = {
    { "c", 0 }, { "cs", 1 }, { "db", 1 }, { "d", 2 }, { "ds", 3 }, { "eb", 3 },
    { "e", 4 }, { "f", 5 }, { "fs", 6 }, { "gb", 6 }, { "g", 7 }, { "gs", 8 },
    { "ab", 8 }, { "a", 9 }, { "as", 10 }, { "bb", 10 }, { "b", 11 },
};

// A case-sensitive prefix test, so "Octatonic_1" is not taken as symmetric.
bool isSymmetricClassId (const juce::String& id)
{
    return id.startsWith ("octatonic") || id.startsWith ("hexatonic") || id.startsWith ("whole_tone");
}
} // namespace

const juce::StringArray& ScaleModel::getRootTokens()
{
    static const juce::StringArray tokens { "c", "cs", "d", "ds", "e", "f", "fs", "g", "gs", "a", "as", "b" };
    return tokens;
}

const juce::StringArray& ScaleModel::getClassTokens()
{
    static const juce::StringArray tokens { "acoustic", "diatonic", "harmonic_major", "harmonic_minor",
                                            "octatonic", "hexatonic", "whole_tone" };
    return tokens;
}

// Case-sensitive; -1 when the token is not in the list.
int ScaleModel::classIndexOfToken (const juce::String& token)
{
    return getClassTokens().indexOf (token, false);
}

juce::String ScaleModel::makeScaleId (int root, int classIndex)
{
    if (root < 0 || root >= numRoots || classIndex < 0 || classIndex >= numClasses)
        return {};

    // Symmetric classes repeat under transposition, so their id carries only the transposition
    // number. For example, octatonic at root 4 gives 4 % 3 + 1 = 2, the same id as root 1. Whole
    // tone has two ids and hexatonic four.
    switch (classIndex)
    {
        case 4: return "octatonic_" + juce::String (root % 3 + 1);
        case 5: return "hexatonic_" + juce::String (root % 4 + 1);
        case 6: return "whole_tone_" + juce::String (root % 2 + 1);
        default: return getRootTokens()[root] + "_" + getClassTokens()[classIndex];
    }
}

int ScaleModel::markerKeyForClassName (const juce::String& name)
{
    if (name == "Diatonic") return 0;
    if (name == "Acoustic") return 19;
    if (name == "Harmonic Minor") return 13;
    if (name == "Harmonic Major") return 14;
    if (name == "Whole Tone") return 7;
    if (name == "Octatonic") return 9;
    return -1;
}

juce::String ScaleModel::maskToHex (unsigned int mask)
{
    return juce::String::toHexString ((int) mask).toLowerCase();
}

//==============================================================================
const juce::StringArray& VeltraneProcessor::getScaleRootOptions()
{
    static const juce::StringArray names { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return names;
}

const juce::StringArray& VeltraneProcessor::getScaleClassOptions()
{
    static const juce::StringArray names { "Acoustic", "Diatonic", "Harmonic Major", "Harmonic Minor",
                                           "Octatonic", "Hexatonic", "Whole Tone" };
    return names;
}

// For symmetric ids the root is the transposition number minus one, so "octatonic_2" parses to 1
// even when makeScaleId built it from root 4. A number below 2, or no digits at all, gives 0.
int VeltraneProcessor::parseRootFromScaleName (const juce::String& scaleId)
{
    if (isSymmetricClassId (scaleId))
    {
        const auto lastUnderscore = scaleId.lastIndexOfChar ('_');
        if (lastUnderscore < 0)
            return 0;

        // atoi semantics: leading blanks and a sign, digits up to the first non-digit.
        const auto number = std::atoi (scaleId.substring (lastUnderscore + 1).toRawUTF8());
        return number >= 2 ? number - 1 : 0;
    }

    // With no underscore, or one at the very start, there is no root token and C (0) is returned.
    const auto firstUnderscore = scaleId.indexOfChar ('_');
    if (firstUnderscore <= 0)
        return 0;

    // Lowercased here, so "Eb_diatonic" matches "eb" and gives 3; a token that is not listed falls
    // back to 0.
    const auto token = scaleId.substring (0, firstUnderscore).toLowerCase();
    for (const auto& accepted : acceptedRootTokens)
        if (token == accepted.token)
            return accepted.pitchClass;

    return 0;
}

// Symmetric ids give the bare prefix without their number. Other ids give everything after the
// first underscore, e.g. "eb_harmonic_minor" gives "harmonic_minor". An id without an underscore
// (or with one only at the start) is returned whole.
juce::String VeltraneProcessor::parseScaleClassFromScaleName (const juce::String& scaleId)
{
    for (const char* prefix : { "octatonic", "hexatonic", "whole_tone" })
        if (scaleId.startsWith (prefix))
            return prefix;

    const auto firstUnderscore = scaleId.indexOfChar ('_');
    if (firstUnderscore <= 0)
        return scaleId;

    return scaleId.substring (firstUnderscore + 1);
}

// Matches markerKeyForClassName value for value, keyed by token instead of display name; hexatonic
// and unknown tokens give -1.
int VeltraneProcessor::getAbletonScaleIndex (const juce::String& classToken)
{
    if (classToken == "diatonic") return 0;
    if (classToken == "acoustic") return 19;
    if (classToken == "harmonic_minor") return 13;
    if (classToken == "harmonic_major") return 14;
    if (classToken == "whole_tone") return 7;
    if (classToken == "octatonic") return 9;
    return -1;
}

// A symmetric id can parse to a root above 11 (e.g. "octatonic_20" gives 19), and such a root is
// not sent. A class with no marker, such as hexatonic, sends only the root note.
void VeltraneProcessor::handleScaleChange (const juce::String& scaleId)
{
    const auto scaleRoot = parseRootFromScaleName (scaleId);
    const auto hostScaleIndex = getAbletonScaleIndex (parseScaleClassFromScaleName (scaleId));

    // Held across both calls, so the root and class events enter the queue together.
    const juce::ScopedLock lock (pendingHostMidiLock);

    if (scaleRoot >= 0 && scaleRoot <= 11)
        queueHostNoteOn (1, scaleRoot);

    if (hostScaleIndex >= 0)
        queueHostNoteOn (2, hostScaleIndex & 0x7f);
}

void VeltraneProcessor::queueHostNoteOn (int channel, int key)
{
    // Each event takes a 4-byte time, a 2-byte size and the 3 message bytes.
    constexpr int bytesPerEvent = 9;
    // When the queue is full the event is dropped silently, so a scale change may reach the host
    // with only its root, or with neither event.
    if (pendingHostMidi.data.size() + bytesPerEvent > pendingHostMidiCapacityBytes)
        return;

    // Status 0x90 with channel - 1 gives a note-on on the 1-based channel; the key is masked to 7
    // bits and sent at velocity 127.
    const juce::uint8 bytes[] = { (juce::uint8) (0x90 | (channel - 1)), (juce::uint8) (key & 0x7f), 127 };
    pendingHostMidi.addEvent (bytes, 3, 0);
    // Release ordering: a reader that loads the flag with acquire also sees the event added above.
    hostMidiQueued.store (true, std::memory_order_release);
}
