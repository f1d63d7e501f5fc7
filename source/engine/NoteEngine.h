#pragma once

#include "engine/OutputConfig.h"
#include "engine/ScaleModel.h"

#include <array>
#include <cstdint>
#include <functional>

// The note engine plays the current scale and chord on a set of outputs and remembers
// what it left sounding on each port and channel. Once configured it allocates nothing,
// takes no lock and makes no system call, so it runs on the audio thread as well as on
// any other; it reaches ports only through the sink it is handed.

namespace NoteEngineLimits
{
constexpr int maxOutputs = 32; // per engine; a configuration with more is refused whole
constexpr int maxVoicing = 128; // notes of a chord voicing
constexpr int maxTypeTextBytes = 48; // an output's type text, for the trace, with its terminator
} // namespace NoteEngineLimits

/** A set of MIDI notes 0..127, in two words. */
class NoteSet
{
public:
    bool contains (int note) const noexcept { return inRange (note) && ((bits[(size_t) note >> 6] >> (note & 63)) & 1u) != 0; }
    void add (int note) noexcept
    {
        if (inRange (note))
            bits[(size_t) note >> 6] |= std::uint64_t { 1 } << (note & 63);
    }
    void remove (int note) noexcept
    {
        if (inRange (note))
            bits[(size_t) note >> 6] &= ~(std::uint64_t { 1 } << (note & 63));
    }
    void clear() noexcept { bits = {}; }
    bool isEmpty() const noexcept { return (bits[0] | bits[1]) == 0; }
    bool operator== (const NoteSet& other) const noexcept { return bits == other.bits; }
    bool operator!= (const NoteSet& other) const noexcept { return bits != other.bits; }

    /** Calls `f (note)` for every note in the set, ascending. */
    template <typename Function>
    void forEach (Function&& f) const
    {
        for (int note = 0; note < 128; ++note)
            if (contains (note))
                f (note);
    }

private:
    static bool inRange (int note) noexcept { return note >= 0 && note < 128; }
    std::array<std::uint64_t, 2> bits {};
};

/** Notes in an order that matters, duplicates kept; as long as the longest voicing. */
struct NoteList
{
    int size = 0;
    std::array<std::uint8_t, NoteEngineLimits::maxVoicing> notes {};

    void add (int note) noexcept
    {
        if (size < (int) notes.size())
            notes[(size_t) size++] = (std::uint8_t) note;
    }
    const std::uint8_t* begin() const noexcept { return notes.data(); }
    const std::uint8_t* end() const noexcept { return notes.data() + size; }
};

/** What the outputs play from. A plain value: copying it allocates nothing. */
struct Music
{
    int scaleRoot = 0;
    int scaleClass = 1;
    int chordRoot = 0;
    std::uint16_t chordMask = 0;
    int voicingSize = 0;
    std::array<int, NoteEngineLimits::maxVoicing> voicing {};

    /** False, and the voicing unchanged, when it has more notes than fit. */
    bool setVoicing (const int* notes, int count) noexcept;
};

/** Calls `add (note)` for each note an output of this kind and octave wants now, in the
    kind's order, duplicates kept; notes outside 0..127 are left out. */
template <typename Add>
void forEachDesiredNote (OutputKind kind, int octave, int scaleRoot, int scaleClass, int chordRoot,
                         unsigned int chordMask, const int* voicing, int voicingSize, Add&& add);

/** One output of an engine's configuration. */
struct EngineOutput
{
    OutputKind kind = OutputKind::unknown;
    std::uint8_t key = 0; // index of its port-and-channel key in the configuration
    std::uint8_t wireChannel = 0; // the configured channel, clamped to 0..15
    int octave = 0;
    std::array<char, NoteEngineLimits::maxTypeTextBytes> typeText {}; // as configured, for the trace
};

/** A port and a channel as configured; outputs that name both share one note memory. */
struct EngineKey
{
    int port = 0; // the caller's index of the port
    int channel = 0; // as configured (the wire channel is clamped)
};

/** The outputs an engine plays, in order, and their keys. A plain value of fixed size. */
struct NoteEngineConfig
{
    std::array<EngineOutput, NoteEngineLimits::maxOutputs> outputs {};
    std::array<EngineKey, NoteEngineLimits::maxOutputs> keys {};
    int numOutputs = 0;
    int numKeys = 0;

    /** Builds the configuration of these outputs, naming each port by `portIndexOf`. False,
        with `refusal` saying why, when they do not fit: then nothing of them is kept. */
    static bool build (const juce::Array<MidiOutputConfig>& outputs, const std::function<int (const juce::String&)>& portIndexOf,
                       NoteEngineConfig& result, juce::String& refusal);
};

/** Where an engine's messages go: the caller's port index and wire channel 0..15. */
class NoteSink
{
public:
    virtual ~NoteSink() = default;
    virtual void noteOff (int port, int channel, int note) = 0;
    virtual void noteOn (int port, int channel, int note) = 0; // velocity 127
    virtual void allNotesOff (int port, int channel) = 0; // controller 123
};

/** One output's step in a pass, as the trace tells it. */
struct OutputDecision
{
    int outputIndex = 0;
    const EngineOutput* output = nullptr;
    NoteList desired;
    NoteSet soundingBefore;
    bool fromVoicing = false; // a voicing output playing the voicing, not the pitch classes
};

/** Told of every output a pass brings up to date: before its messages, and after. */
class PassObserver
{
public:
    virtual ~PassObserver() = default;
    virtual void outputDecided (const OutputDecision& decision) = 0;
    virtual void outputPlayed (const OutputDecision& decision, const NoteSet& nowSounding) = 0;
};

/** The notes a pass sends for one key: offs ascending, then each new note once in the
    desired order (a second note-on would need a second note-off, which a set cannot
    remember). */
struct EngineNoteDelta
{
    NoteList offs;
    NoteList ons;

    static EngineNoteDelta between (const NoteSet& sounding, const NoteList& desired) noexcept;
};

class NoteEngine
{
public:
    /** Takes a new configuration. Every note the new outputs would not play with `now` is
        switched off; keys no output uses any more are silenced and forgotten. Starts no note. */
    void configure (const NoteEngineConfig& config, const Music& now, NoteSink& sink);

    /** One pass: per output in order, note-offs then note-ons. Without `includeScaleOutputs`
        the outputs that follow the scale are passed over. */
    void play (const Music& music, bool includeScaleOutputs, NoteSink& sink, PassObserver* observer = nullptr);

    /** Note-offs for everything sounding, then controller 123 on every port and wire channel
        a remembered key names; the memory is emptied. */
    void panic (NoteSink& sink);

    /** Note-offs for everything sounding; the memory is emptied. */
    void silence (NoteSink& sink);

    const NoteEngineConfig& getConfig() const noexcept { return config; }
    bool hasOutputs() const noexcept { return config.numOutputs > 0; }

    /** What the engine left sounding on a key of its configuration; empty for none. */
    NoteSet soundingOn (int port, int channel) const noexcept;

    /** Records notes as sounding on a key of the configuration, as if a pass had left them:
        for a caller that takes over notes some earlier player started. */
    void assumeSounding (int port, int channel, const NoteSet& notes) noexcept;

    /** The desired notes of an output of the configuration with this music. */
    NoteList desiredNotes (const EngineOutput& output, const Music& music) const noexcept;

private:
    int keyIndexOf (int port, int channel) const noexcept;
    void silenceKey (int key, const NoteSet& notes, NoteSink& sink);

    NoteEngineConfig config;
    std::array<NoteSet, NoteEngineLimits::maxOutputs> sounding {}; // per key of config
    std::array<bool, NoteEngineLimits::maxOutputs> remembered {}; // per key: a pass has played it
};

//==============================================================================
template <typename Add>
void forEachDesiredNote (OutputKind kind, int octave, int scaleRoot, int scaleClass, int chordRoot,
                         unsigned int chordMask, const int* voicing, int voicingSize, Add&& add)
{
    // 64-bit sums: the octave and the pitch values are stored unchecked and may be any int.
    const auto addNote = [&] (std::int64_t pitchValue)
    {
        const auto note = (std::int64_t) octave + pitchValue;
        if (note >= 0 && note <= 127)
            add ((int) note);
    };

    const auto addMaskFromC = [&]
    {
        for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
            if ((chordMask >> pitchClass) & 1u)
                addNote (pitchClass);
    };

    switch (kind)
    {
        case OutputKind::scalePitchClasses:
            if (juce::isPositiveAndBelow (scaleClass, (int) scalePitchClassTable.size()))
                for (const auto offset : scalePitchClassTable[(size_t) scaleClass])
                    addNote (((std::int64_t) scaleRoot + offset) % 12);
            break;
        case OutputKind::scaleRoot: addNote (scaleRoot); break;
        case OutputKind::scaleClass: addNote (scaleClass); break;
        case OutputKind::chordRoot: addNote (chordRoot); break;
        case OutputKind::chordVoicing:
            if (voicingSize > 0)
                for (int i = 0; i < voicingSize; ++i)
                    addNote (voicing[i]);
            else
                addMaskFromC();
            break;
        case OutputKind::hostScale:
            if (const auto hostScaleIndex = ScaleModel::hostScaleIndexOfClass (scaleClass); hostScaleIndex >= 0)
            {
                addNote (scaleRoot);
                addNote (hostScaleIndex + 12);
            }
            break;
        case OutputKind::chordPitchClasses: addMaskFromC(); break;
        case OutputKind::unknown: break;
    }
}
