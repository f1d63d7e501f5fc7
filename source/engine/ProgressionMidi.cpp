/*
 * Writes a progression as a one-track MIDI file: a tempo event at tick 0, then for each playable
 * step a text marker and its note-ons at its start and its note-offs at its end. Tick positions
 * come from startBeat times ticksPerQuarterNote. The notes come from the first output that plays
 * the chord, through forEachDesiredNote, or else from the step's own voicing. toBytes serialises
 * the built file.
 */
#include "engine/ProgressionMidi.h"

#include "engine/NoteEngine.h"

#include <cmath>

namespace
{
/** The output whose voicing the file takes: the first that plays the chord. */
const MidiOutputConfig* firstChordOutput (const juce::Array<MidiOutputConfig>& outputs)
{
    // Only array order decides: outputs of unknown type and those that follow the scale are
    // skipped.
    for (const auto& output : outputs)
        if (const auto kind = outputKindOf (output.type); kind != OutputKind::unknown && ! followsScale (kind))
            return &output;
    return nullptr;
}

/** The step's notes as that output plays them (each once, in its order), or the step's
    own voicing. */
NoteList notesOf (const ProgressionStep& step, const MidiOutputConfig* output)
{
    const auto music = step.music();
    NoteList notes;
    NoteSet seen;
    // Keeps each note's first position and drops repeats, so no note gets two note-ons at the same
    // tick.
    const auto add = [&] (int note)
    {
        if (! seen.contains (note))
        {
            seen.add (note);
            notes.add (note);
        }
    };

    if (output != nullptr)
        forEachDesiredNote (outputKindOf (output->type), output->octave, music.scaleRoot, music.scaleClass, music.chordRoot,
                            music.chordMask, music.voicing.data(), music.voicingSize, add);
    else
        for (int i = 0; i < music.voicingSize; ++i)
            if (music.voicing[(size_t) i] >= 0 && music.voicing[(size_t) i] <= 127)
                add (music.voicing[(size_t) i]);
    return notes;
}

int microsecondsPerQuarterNote (double bpm)
{
    // 120 bpm gives 60000000 / 120 = 500000 microseconds. A bpm of 0, a negative value or NaN
    // falls back to the default, and a very slow tempo is clamped to 0xffffff.
    if (! std::isfinite (bpm) || bpm <= 0.0)
        bpm = ProgressionMidi::defaultBpm;
    // The meta event holds 24 bits.
    return (int) juce::jlimit (1.0, (double) 0xffffff, std::round (60000000.0 / bpm));
}
} // namespace

juce::MidiFile ProgressionMidi::build (const Progression& progression, double bpm, const juce::Array<MidiOutputConfig>& outputs)
{
    const auto* output = firstChordOutput (outputs);
    // JUCE counts channels from 1; the page's are the wire's, 0..15.
    const auto channel = output != nullptr ? juce::jlimit (0, 15, output->channel) + 1 : 1;

    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent (microsecondsPerQuarterNote (bpm)), 0.0);

    for (int i = 0; i < progression.count; ++i)
    {
        const auto& step = progression.steps[(size_t) i];
        // With steps of 4 and 2 beats, the second starts at 4 × 480 = 1920 and ends at 2880. A
        // silent step adds no events, but later steps still start after its beats, because
        // startBeat counts it.
        const auto start = (double) progression.startBeat (i) * ticksPerQuarterNote;
        const auto end = start + (double) step.beats * ticksPerQuarterNote;

        if (! step.playable)
            continue;

        // The name is read as UTF-8 from the step's character array, and an empty name writes no
        // marker.
        if (const auto name = juce::String::fromUTF8 (step.chord.name.data()); name.isNotEmpty())
            track.addEvent (juce::MidiMessage::textMetaEvent (6, name), start);

        const auto notes = notesOf (step, output);
        // All note-ons of a step come before its note-offs, and every note-off falls at the step's
        // end tick.
        for (const auto note : notes)
            track.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity), start);
        for (const auto note : notes)
            track.addEvent (juce::MidiMessage::noteOff (channel, note), end);
    }

    // Ending the track at the full length keeps the beats of trailing silent steps in the file.
    track.addEvent (juce::MidiMessage::endOfTrack(), (double) progression.totalBeats() * ticksPerQuarterNote);
    // Links each note-on to its matching note-off in the sequence.
    track.updateMatchedPairs();

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarterNote);
    file.addTrack (track);
    return file;
}

juce::MemoryBlock ProgressionMidi::toBytes (const juce::MidiFile& file)
{
    juce::MemoryOutputStream out;
    file.writeTo (out, 0); // one track: format 0
    return out.getMemoryBlock();
}
