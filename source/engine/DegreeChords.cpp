#include "engine/DegreeChords.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <iterator>

// The web app's chord lists and names (webapp/theory.js), worked out at compile time.
// Seven-note scales are spelled with each letter once, from the tonic spelling with the
// fewest notes that carry a sign; a chord takes the scale's spelling. A symmetric scale
// lists every chord of each quality it holds, quality by quality, each spelled on its own
// as stacked thirds; a pitch-class set held from several roots is listed once, from the
// root that spells it with the fewest signs (the earliest degree on a tie).

namespace
{
using ScaleModel::classShapes;
using ScaleModel::numClasses;
using ScaleModel::numRoots;

constexpr int mod12 (int n) noexcept
{
    return ((n % 12) + 12) % 12;
}

/** Reaching this while the table is built stops the compilation: it is not constexpr. */
inline void tableCannotBeBuilt() noexcept {}

//==============================================================================
struct Spelling
{
    int letter = 0; // 0 = C ... 6 = B
    int accidental = 0; // -2..2
    bool valid = false;
};

constexpr int letterPitchClasses[] = { 0, 2, 4, 5, 7, 9, 11 };
constexpr char letterNames[] = "CDEFGAB";

/** How the page usually names each pitch class: C C# D Eb E F F# G Ab A Bb B. */
constexpr Spelling usualNames[] = { { 0, 0, true }, { 0, 1, true }, { 1, 0, true }, { 2, -1, true }, { 2, 0, true }, { 3, 0, true }, { 3, 1, true }, { 4, 0, true }, { 5, -1, true }, { 5, 0, true }, { 6, -1, true }, { 6, 0, true } };

constexpr Spelling spellWithLetter (int pitchClass, int letter) noexcept
{
    const auto accidental = mod12 (pitchClass - letterPitchClasses[letter] + 6) - 6;
    if (accidental < -2 || accidental > 2)
        return {};
    return { letter, accidental, true };
}

struct Spelled
{
    std::array<Spelling, ScaleModel::maxScaleNotes> notes {};
    int signs = 0; // notes with an accidental
    bool valid = false;
};

/** Notes (the first is the root) spelled as letters `letterStep` apart, from whichever root
    letter gives the fewest notes with a sign; a tie keeps the root's usual name. */
constexpr Spelled bestSpelling (const int* pitchClasses, int count, int letterStep) noexcept
{
    Spelled best;
    int bestScore = 1 << 20;
    for (int letter = 0; letter < 7; ++letter)
    {
        const auto root = spellWithLetter (pitchClasses[0], letter);
        if (! root.valid || root.accidental < -1 || root.accidental > 1)
            continue;

        Spelled candidate;
        candidate.valid = true;
        for (int i = 0; i < count && candidate.valid; ++i)
        {
            const auto note = spellWithLetter (pitchClasses[i], (letter + i * letterStep) % 7);
            candidate.notes[(size_t) i] = note;
            candidate.valid = note.valid;
            candidate.signs += note.accidental != 0 ? 1 : 0;
        }
        if (! candidate.valid)
            continue;

        const auto& usual = usualNames[pitchClasses[0]];
        const auto score = candidate.signs * 2 + (root.letter == usual.letter && root.accidental == usual.accidental ? 0 : 1);
        if (score < bestScore)
        {
            best = candidate;
            bestScore = score;
        }
    }
    return best;
}

//==============================================================================
struct Quality
{
    const char* suffix;
    int numNotes; // 3: a triad, 4: a seventh
    std::array<int, DegreeChord::maxNotes> intervals;
};

/** The page's chord qualities, in the page's order. */
constexpr Quality qualities[] = {
    { "", 3, { 0, 4, 7 } },
    { "m", 3, { 0, 3, 7 } },
    { "dim", 3, { 0, 3, 6 } },
    { "aug", 3, { 0, 4, 8 } },
    { "7", 4, { 0, 4, 7, 10 } },
    { "maj7", 4, { 0, 4, 7, 11 } },
    { "m7", 4, { 0, 3, 7, 10 } },
    { "mMaj7", 4, { 0, 3, 7, 11 } },
    { "m7b5", 4, { 0, 3, 6, 10 } },
    { "dim7", 4, { 0, 3, 6, 9 } },
    { "maj7#5", 4, { 0, 4, 8, 11 } },
    { "7#5", 4, { 0, 4, 8, 10 } },
};
constexpr int numQualities = (int) std::size (qualities);

constexpr bool sameIntervals (const std::array<int, DegreeChord::maxNotes>& a, const std::array<int, DegreeChord::maxNotes>& b) noexcept
{
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

constexpr int numNotesOf (ChordSize size) noexcept
{
    return size == ChordSize::triads ? 3 : 4;
}

constexpr unsigned int maskOf (const Quality& quality, int root) noexcept
{
    unsigned int mask = 0;
    for (int i = 0; i < quality.numNotes; ++i)
        mask |= 1u << mod12 (root + quality.intervals[(size_t) i]);
    return mask;
}

constexpr DegreeChord makeChord (const Spelling& rootName, int root, int bass, const Quality& quality) noexcept
{
    DegreeChord chord;
    int length = 0;
    const auto append = [&] (char c)
    {
        if (length >= DegreeChord::maxNameBytes)
            tableCannotBeBuilt();
        chord.name[(size_t) length++] = c;
    };

    append (letterNames[rootName.letter]);
    for (int i = 0; i < rootName.accidental; ++i)
        append ('#');
    for (int i = 0; i > rootName.accidental; --i)
        append ('b');
    for (const char* c = quality.suffix; *c != 0; ++c)
        append (*c);

    chord.root = (std::uint8_t) root;
    chord.bass = (std::uint8_t) bass;
    chord.numNotes = (std::uint8_t) quality.numNotes;
    for (int i = 0; i < quality.numNotes; ++i)
        chord.intervals[(size_t) i] = (std::uint8_t) quality.intervals[(size_t) i];
    return chord;
}

//==============================================================================
constexpr int numSizes = 2;
constexpr int tableSize = numRoots * numClasses * numSizes * DegreeChords::maxDegrees;

constexpr int tableIndex (int root, int classIndex, ChordSize size, int degree) noexcept
{
    return ((root * numClasses + classIndex) * numSizes + (int) size) * DegreeChords::maxDegrees + degree;
}

using Table = std::array<DegreeChord, (size_t) tableSize>;

/** Stacks every other scale note on each degree. */
constexpr void addSevenNoteScale (Table& table, int root, int classIndex) noexcept
{
    const auto& shape = classShapes[(size_t) classIndex];
    int pitchClasses[7] {};
    for (int i = 0; i < 7; ++i)
        pitchClasses[i] = mod12 (root + shape.offsets[(size_t) i]);

    const auto spelled = bestSpelling (pitchClasses, 7, 1);
    if (! spelled.valid)
        tableCannotBeBuilt();

    for (const auto size : { ChordSize::triads, ChordSize::sevenths })
    {
        const auto count = numNotesOf (size);
        for (int degree = 0; degree < 7; ++degree)
        {
            // Every other note of a seven-note scale is 3 or 4 semitones up: the intervals
            // ascend within the octave.
            std::array<int, DegreeChord::maxNotes> intervals {};
            for (int k = 0; k < count; ++k)
                intervals[(size_t) k] = mod12 (pitchClasses[(degree + 2 * k) % 7] - pitchClasses[degree]);

            int found = -1;
            for (int q = 0; q < numQualities && found < 0; ++q)
                if (qualities[q].numNotes == count && sameIntervals (qualities[q].intervals, intervals))
                    found = q;
            if (found < 0)
                tableCannotBeBuilt();

            table[(size_t) tableIndex (root, classIndex, size, degree)] =
                makeChord (spelled.notes[(size_t) degree], pitchClasses[degree], pitchClasses[degree], qualities[found]);
        }
    }
}

/** Takes, on each degree, the first chord of the size in the page's list that stacks on the
    degree's note, or the first triad where no chord of the size does. */
constexpr void addSymmetricScale (Table& table, int root, int classIndex) noexcept
{
    const auto& shape = classShapes[(size_t) classIndex];
    const auto count = shape.numNotes;
    const auto first = root % shape.transpositions;

    int pitchClasses[ScaleModel::maxScaleNotes] {};
    unsigned int scaleMask = 0;
    for (int i = 0; i < count; ++i)
    {
        pitchClasses[i] = mod12 (first + shape.offsets[(size_t) i]);
        scaleMask |= 1u << pitchClasses[i];
    }

    struct Candidate
    {
        bool held = false;
        unsigned int mask = 0;
        Spelled spelled;
    };
    Candidate candidates[numQualities][ScaleModel::maxScaleNotes] {};
    for (int q = 0; q < numQualities; ++q)
        for (int d = 0; d < count; ++d)
        {
            auto& c = candidates[q][d];
            c.mask = maskOf (qualities[q], pitchClasses[d]);
            c.held = (c.mask & ~scaleMask) == 0;
            if (! c.held)
                continue;

            int notes[DegreeChord::maxNotes] {};
            for (int i = 0; i < qualities[q].numNotes; ++i)
                notes[i] = mod12 (pitchClasses[d] + qualities[q].intervals[(size_t) i]);
            c.spelled = bestSpelling (notes, qualities[q].numNotes, 2);
            if (! c.spelled.valid)
                tableCannotBeBuilt();
        }

    // The degree a held chord is listed on: of the degrees it stacks on, the one that spells
    // it with the fewest signs (the earliest on a tie); -1 when an earlier quality lists
    // the same notes.
    const auto listedDegree = [&] (int q, int d)
    {
        const auto& c = candidates[q][d];
        for (int earlier = 0; earlier < q; ++earlier)
            for (int other = 0; other < count; ++other)
                if (candidates[earlier][other].held && candidates[earlier][other].mask == c.mask)
                    return -1;

        auto listed = d;
        for (int other = 0; other < count; ++other)
        {
            const auto& o = candidates[q][other];
            const auto& best = candidates[q][listed];
            if (o.held && o.mask == c.mask
                && (o.spelled.signs < best.spelled.signs || (o.spelled.signs == best.spelled.signs && other < listed)))
                listed = other;
        }
        return listed;
    };

    for (int d = 0; d < count; ++d)
    {
        for (const auto size : { ChordSize::triads, ChordSize::sevenths })
        {
            auto& entry = table[(size_t) tableIndex (root, classIndex, size, d)];
            for (const auto numNotes : { numNotesOf (size), 3 })
            {
                for (int q = 0; q < numQualities && entry.numNotes == 0; ++q)
                {
                    if (qualities[q].numNotes != numNotes || ! candidates[q][d].held)
                        continue;
                    if (const auto listed = listedDegree (q, d); listed >= 0)
                        entry = makeChord (candidates[q][listed].spelled.notes[0], pitchClasses[listed], pitchClasses[d], qualities[q]);
                }
            }
            if (entry.numNotes == 0)
                tableCannotBeBuilt();
        }
    }
}

constexpr Table buildTable() noexcept
{
    Table table {};
    for (int classIndex = 0; classIndex < numClasses; ++classIndex)
        for (int root = 0; root < numRoots; ++root)
        {
            if (classShapes[(size_t) classIndex].numNotes == 7)
                addSevenNoteScale (table, root, classIndex);
            else
                addSymmetricScale (table, root, classIndex);
        }
    return table;
}

constexpr Table table = buildTable();

constexpr bool isClass (int classIndex) noexcept
{
    return classIndex >= 0 && classIndex < numClasses;
}
} // namespace

int DegreeChords::degreesOf (int classIndex) noexcept
{
    return isClass (classIndex) ? classShapes[(size_t) classIndex].numNotes : 0;
}

int DegreeChords::firstPitchClassOf (int root, int classIndex) noexcept
{
    const auto pitchClass = mod12 (root);
    return isClass (classIndex) ? pitchClass % classShapes[(size_t) classIndex].transpositions : pitchClass;
}

DegreeChord DegreeChords::degreeChord (int root, int classIndex, int degree, ChordSize size) noexcept
{
    if (degree < 0 || degree >= degreesOf (classIndex) || (size != ChordSize::triads && size != ChordSize::sevenths))
        return {};
    return table[(size_t) tableIndex (mod12 (root), classIndex, size, degree)];
}

namespace
{
/** Reads "C", "Eb", "F##m7b5" ... as the page writes chords: a letter, up to two signs of
    one kind, then exactly a quality's suffix. */
bool parseChordName (std::string_view name, int& root, const Quality*& quality) noexcept
{
    if (name.empty() || name.size() > 24)
        return false;

    const auto letter = (char) (name[0] >= 'a' && name[0] <= 'g' ? name[0] - 'a' + 'A' : name[0]);
    const auto* found = std::char_traits<char>::find (letterNames, 7, letter);
    if (found == nullptr || letter == 0)
        return false;

    size_t at = 1;
    int shift = 0;
    if (at < name.size() && (name[at] == '#' || name[at] == 'b'))
    {
        const auto sign = name[at];
        const auto twice = at + 1 < name.size() && name[at + 1] == sign;
        shift = (sign == '#' ? 1 : -1) * (twice ? 2 : 1);
        at += twice ? 2 : 1;
    }

    const auto suffix = name.substr (at);
    for (const auto& q : qualities)
    {
        if (suffix == q.suffix)
        {
            root = mod12 (letterPitchClasses[found - letterNames] + shift);
            quality = &q;
            return true;
        }
    }
    return false;
}
} // namespace

bool DegreeChords::chordOfScale (std::string_view name, int root, int classIndex, DegreeChord& chord) noexcept
{
    int chordRoot = 0;
    const Quality* quality = nullptr;
    if (! isClass (classIndex) || ! parseChordName (name, chordRoot, quality))
        return false;

    const auto mask = maskOf (*quality, chordRoot);
    const auto& shape = classShapes[(size_t) classIndex];
    bool listed = false;

    if (shape.transpositions == numRoots)
    {
        // A seven-note scale lists the chords stacked on its degrees, and only those; an
        // augmented triad named from another of its notes is the same chord.
        const auto size = quality->numNotes == 3 ? ChordSize::triads : ChordSize::sevenths;
        for (int degree = 0; degree < shape.numNotes && ! listed; ++degree)
        {
            const auto candidate = degreeChord (root, classIndex, degree, size);
            listed = candidate.pitchClasses() == mask && std::equal (candidate.intervals.begin(), candidate.intervals.end(), quality->intervals.begin(), [] (std::uint8_t a, int b) { return a == b; });
        }
    }
    else
    {
        // A symmetric scale lists every chord of a quality that it holds.
        listed = (mask & ~(unsigned int) ScaleModel::pitchClassMask (root, classIndex)) == 0;
    }

    if (! listed)
        return false;

    chord = {};
    const auto length = std::min (name.size(), (size_t) DegreeChord::maxNameBytes);
    std::copy_n (name.begin(), length, chord.name.begin());
    chord.root = (std::uint8_t) chordRoot;
    chord.bass = (std::uint8_t) chordRoot;
    chord.numNotes = (std::uint8_t) quality->numNotes;
    for (int i = 0; i < quality->numNotes; ++i)
        chord.intervals[(size_t) i] = (std::uint8_t) quality->intervals[(size_t) i];
    return true;
}
