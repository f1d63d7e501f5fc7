/*
 * Adapts the engine's note logic to standard containers. desiredNotesFor runs forEachDesiredNote
 * on an output's settings. computeNoteDelta copies a std::set and a std::vector into NoteSet and
 * NoteList, calls EngineNoteDelta::between, and copies the result back.
 */
#include "engine/NoteGeneration.h"

#include "engine/NoteEngine.h"

std::vector<int> desiredNotesFor (const MidiOutputConfig& output, const MusicNow& music)
{
    std::vector<int> notes;
    forEachDesiredNote (outputKindOf (output.type), output.octave, music.scaleRoot, music.scaleClass, music.chordRoot,
                        music.chordMask, music.voicing.data(), (int) music.voicing.size(), [&notes] (int note)
                        { notes.push_back (note); });
    return notes;
}

NoteDelta computeNoteDelta (const std::set<int>& active, const std::vector<int>& desired)
{
    NoteSet sounding;
    for (const auto note : active)
        sounding.add (note);

    NoteList desiredList;
    // NoteList keeps at most the first 128 desired notes, and NoteSet drops active notes outside
    // 0..127.
    for (const auto note : desired)
        desiredList.add (note);

    const auto delta = EngineNoteDelta::between (sounding, desiredList);
    return { std::vector<int> (delta.offs.begin(), delta.offs.end()), std::vector<int> (delta.ons.begin(), delta.ons.end()) };
}
