/*
 * Converts between the page's scale ids, class shapes and pitch-class tables, display names and
 * the host's scale indices. In ids, the seven-note classes put a root token before the class
 * token, while the three symmetric classes put a 1-based transposition number after it. The
 * parsers accept both sharp and flat root spellings, but makeScaleId writes only sharps.
 * hostScaleIndexByClass is worked out at compile time, and the StringArrays are built on first
 * use.
 */
#include "engine/ScaleModel.h"

#include <array>
#include <cstdlib>
#include <iterator>

// Built during static initialisation from classShapes, keeping only the first numNotes offsets of
// each shape.
const std::vector<std::vector<int>> scalePitchClassTable = []
{
    std::vector<std::vector<int>> table;
    for (const auto& shape : ScaleModel::classShapes)
        table.emplace_back (shape.offsets.begin(), shape.offsets.begin() + shape.numNotes);
    return table;
}();

namespace
{
struct AcceptedRootToken
{
    const char* token;
    int pitchClass;
};

// Sharp and flat spellings map to the same pitch class. parseRoot and readScaleId match against
// this list, while getRootTokens lists only the sharps.
constexpr AcceptedRootToken acceptedRootTokens[] = {
    { "c", 0 },
    { "cs", 1 },
    { "db", 1 },
    { "d", 2 },
    { "ds", 3 },
    { "eb", 3 },
    { "e", 4 },
    { "f", 5 },
    { "fs", 6 },
    { "gb", 6 },
    { "g", 7 },
    { "gs", 8 },
    { "ab", 8 },
    { "a", 9 },
    { "as", 10 },
    { "bb", 10 },
    { "b", 11 },
};

/** The classes the host knows, with its index for each; the marker note on channel 2 is
    that index. Hexatonic has none. Looked up in this order. */
struct HostScale
{
    const char* token;
    const char* displayName;
    int index;
};

constexpr HostScale hostScales[] = {
    { "diatonic", "Diatonic", 0 },
    { "acoustic", "Acoustic", 19 },
    { "harmonic_minor", "Harmonic Minor", 13 },
    { "harmonic_major", "Harmonic Major", 14 },
    { "whole_tone", "Whole Tone", 7 },
    { "octatonic", "Octatonic", 9 },
};

/** Class tokens in class-index order (the order of the class names). */
constexpr const char* classTokenLiterals[] = { "acoustic", "diatonic", "harmonic_major", "harmonic_minor",
                                               "octatonic", "hexatonic", "whole_tone" };
// Keeps the token list the same length as the class count that the lookups index by.
static_assert (std::size (classTokenLiterals) == ScaleModel::numClasses);

constexpr bool sameText (const char* a, const char* b) noexcept
{
    // A compile-time equality test: it stops at the first difference or at the end of a, and the
    // strings are equal only when both end together.
    while (*a != 0 && *a == *b)
        ++a, ++b;
    return *a == *b;
}

constexpr int hostScaleIndexOfLiteral (const char* token) noexcept
{
    for (const auto& scale : hostScales)
        if (sameText (token, scale.token))
            return scale.index;
    return -1;
}

/** The host's scale index per class index, worked out from the two tables above. */
constexpr std::array<int, ScaleModel::numClasses> hostScaleIndexByClass = []
{
    // Hexatonic has no host entry, so its slot stays -1.
    std::array<int, ScaleModel::numClasses> indices {};
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = hostScaleIndexOfLiteral (classTokenLiterals[i]);
    return indices;
}();

/** The symmetric classes, whose ids carry a transposition number instead of a root. */
constexpr const char* symmetricClassTokens[] = { "octatonic", "hexatonic", "whole_tone" };

// Only a prefix test, so "octatonic" with no number, or any text after the token, also counts as
// symmetric.
bool isSymmetricClassId (const juce::String& id)
{
    for (const auto* token : symmetricClassTokens)
        if (id.startsWith (token))
            return true;
    return false;
}
} // namespace

const juce::StringArray& ScaleModel::getRootNames()
{
    static const juce::StringArray names { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return names;
}

const juce::StringArray& ScaleModel::getClassNames()
{
    static const juce::StringArray names { "Acoustic", "Diatonic", "Harmonic Major", "Harmonic Minor",
                                           "Octatonic", "Hexatonic", "Whole Tone" };
    return names;
}

const juce::StringArray& ScaleModel::getRootTokens()
{
    static const juce::StringArray tokens { "c", "cs", "d", "ds", "e", "f", "fs", "g", "gs", "a", "as", "b" };
    return tokens;
}

const juce::StringArray& ScaleModel::getClassTokens()
{
    static const juce::StringArray tokens (classTokenLiterals, (int) std::size (classTokenLiterals));
    return tokens;
}

int ScaleModel::classIndexOfToken (const juce::String& token)
{
    return getClassTokens().indexOf (token, false);
}

juce::String ScaleModel::makeScaleId (int root, int classIndex)
{
    if (root < 0 || root >= numRoots || classIndex < 0 || classIndex >= numClasses)
        return {};

    // Transpositions of the symmetric classes: 3 octatonic, 4 hexatonic, 2 whole-tone.
    switch (classIndex)
    {
        // Roots one transposition apart give the same id: roots 2 and 5 both give 5 % 3 + 1 = 3,
        // so "octatonic_3".
        case 4: return "octatonic_" + juce::String (root % 3 + 1);
        case 5: return "hexatonic_" + juce::String (root % 4 + 1);
        case 6: return "whole_tone_" + juce::String (root % 2 + 1);
        // Root 6 with class 3 gives "fs_harmonic_minor".
        default: return getRootTokens()[root] + "_" + getClassTokens()[classIndex];
    }
}

int ScaleModel::parseRoot (const juce::String& scaleId)
{
    if (isSymmetricClassId (scaleId))
    {
        const auto lastUnderscore = scaleId.lastIndexOfChar ('_');
        if (lastUnderscore < 0)
            return 0;

        // atoi semantics: leading blanks and a sign, digits up to the first non-digit.
        const auto number = std::atoi (scaleId.substring (lastUnderscore + 1).toRawUTF8());
        // "octatonic_3" gives 2, and "octatonic_1" or "octatonic_x" gives 0. "whole_tone" with no
        // number also gives 0, since its last underscore leaves "tone", which reads as 0.
        return number >= 2 ? number - 1 : 0;
    }

    const auto firstUnderscore = scaleId.indexOfChar ('_');
    // No underscore, or one at the very start, yields root C.
    if (firstUnderscore <= 0)
        return 0;

    // Lower-cased, so "Eb_diatonic" gives 3.
    const auto token = scaleId.substring (0, firstUnderscore).toLowerCase();
    for (const auto& accepted : acceptedRootTokens)
        if (token == accepted.token)
            return accepted.pitchClass;

    return 0;
}

juce::String ScaleModel::parseClassToken (const juce::String& scaleId)
{
    // The symmetric prefixes are tried first, so "whole_tone_2" yields "whole_tone" and not
    // "tone_2".
    for (const auto* prefix : symmetricClassTokens)
        if (scaleId.startsWith (prefix))
            return prefix;

    const auto firstUnderscore = scaleId.indexOfChar ('_');
    if (firstUnderscore <= 0)
        return scaleId;

    // "fs_harmonic_minor" yields "harmonic_minor".
    return scaleId.substring (firstUnderscore + 1);
}

int ScaleModel::hostScaleIndexOfToken (const juce::String& classToken)
{
    for (const auto& scale : hostScales)
        if (classToken == scale.token)
            return scale.index;
    return -1;
}

int ScaleModel::hostScaleIndexOfClass (int classIndex) noexcept
{
    return juce::isPositiveAndBelow (classIndex, numClasses) ? hostScaleIndexByClass[(size_t) classIndex] : -1;
}

int ScaleModel::markerKeyForClassName (const juce::String& name)
{
    for (const auto& scale : hostScales)
        if (name == scale.displayName)
            return scale.index;
    return -1;
}

juce::String ScaleModel::maskToHex (unsigned int mask)
{
    // C diatonic has bits 0, 2, 4, 5, 7, 9 and 11, which sum to 2741 and print as "ab5".
    return juce::String::toHexString ((int) mask).toLowerCase();
}

bool ScaleModel::readScaleId (const juce::String& scaleId, int& root, int& classIndex)
{
    if (scaleId.isEmpty() || scaleId.length() > 40)
        return false;

    const auto id = scaleId.toLowerCase();
    for (int c = 0; c < numClasses; ++c)
    {
        const auto& shape = classShapes[(size_t) c];
        const juce::String token (classTokenLiterals[c]);

        // Classes with fewer than twelve transpositions are the symmetric ones, and they are tried
        // in class-index order, like the others.
        if (shape.transpositions < numRoots)
        {
            // "octatonic_2": the transposition, 1-based.
            const auto number = id.fromFirstOccurrenceOf (token + "_", false, false);
            // The number must be one or two digits. Once the prefix matches, a number out of range
            // rejects the id at once without trying other classes: "whole_tone_3" gives false,
            // while "octatonic_02" is read as 2.
            if (! id.startsWith (token + "_") || ! number.containsOnly ("0123456789") || number.length() > 2)
                continue;
            const auto n = number.getIntValue();
            if (n < 1 || n > shape.transpositions)
                return false;
            root = n - 1;
            classIndex = c;
            return true;
        }

        // "eb_harmonic_minor" fails "_harmonic_major" and then ends with "_harmonic_minor",
        // leaving "eb", which is 3. A matching class suffix with an unknown root returns false at
        // once.
        if (! id.endsWith ("_" + token))
            continue;
        const auto rootToken = id.dropLastCharacters (token.length() + 1);
        for (const auto& accepted : acceptedRootTokens)
        {
            if (rootToken == accepted.token)
            {
                root = accepted.pitchClass;
                classIndex = c;
                return true;
            }
        }
        return false;
    }
    return false;
}
