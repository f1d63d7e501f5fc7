#include "engine/NoteGeneration.h"

#include "engine/ScaleModel.h"

#include <algorithm>
#include <iterator>

std::vector<int> desiredNotesFor (const MidiOutputConfig& output, const MusicNow& music)
{
    std::vector<int> notes;

    // 64-bit sum: octave and the pitch values are stored unchecked and may be any int.
    const auto addNote = [&] (juce::int64 pitchValue)
    {
        const auto note = (juce::int64) output.octave + pitchValue;
        if (note >= 0 && note <= 127)
            notes.push_back ((int) note);
    };

    const auto addMaskFromC = [&]
    {
        for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
            if ((music.chordMask >> pitchClass) & 1)
                addNote (pitchClass);
    };

    const auto& type = output.type;

    if (type == OutputTypes::scalePitchClasses)
    {
        if (juce::isPositiveAndBelow (music.scaleClass, (int) scalePitchClassTable.size()))
            for (const auto offset : scalePitchClassTable[(size_t) music.scaleClass])
                addNote (((juce::int64) music.scaleRoot + offset) % 12);
    }
    else if (type == OutputTypes::scaleRoot)
    {
        addNote (music.scaleRoot);
    }
    else if (type == OutputTypes::scaleClass)
    {
        addNote (music.scaleClass);
    }
    else if (type == OutputTypes::chordRoot)
    {
        addNote (music.chordRoot);
    }
    else if (type == OutputTypes::chordVoicing)
    {
        if (! music.voicing.empty())
            for (const auto note : music.voicing)
                addNote (note);
        else
            addMaskFromC();
    }
    else if (type == OutputTypes::hostScale)
    {
        // The class tokens are listed in the order of the class names.
        const auto hostScaleIndex = ScaleModel::hostScaleIndexOfToken (ScaleModel::getClassTokens()[music.scaleClass]);
        if (hostScaleIndex >= 0)
        {
            addNote (music.scaleRoot);
            addNote (hostScaleIndex + 12);
        }
    }
    else if (type == OutputTypes::chordPitchClasses)
    {
        addMaskFromC();
    }

    return notes;
}

NoteDelta computeNoteDelta (const std::set<int>& active, const std::vector<int>& desired)
{
    NoteDelta delta;
    const std::set<int> desiredSet (desired.begin(), desired.end());

    std::set_difference (active.begin(), active.end(), desiredSet.begin(), desiredSet.end(),
                         std::back_inserter (delta.offList));

    // Each note is switched on once, however often the desired list names it: a second
    // note-on would need a second note-off, which the active set cannot remember.
    for (const auto note : desired)
        if (active.count (note) == 0 && std::find (delta.onList.begin(), delta.onList.end(), note) == delta.onList.end())
            delta.onList.push_back (note);

    return delta;
}
