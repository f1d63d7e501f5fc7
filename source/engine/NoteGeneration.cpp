#include "../persistence/DiagLog.h"
#include "../processor/PluginProcessor.h"
#include "../processor/ScaleModel.h"

#include <algorithm>
#include <atomic>
#include <iterator>

namespace
{
bool isScaleType (const juce::String& type)
{
    return type == "current_scale_pitch_classes" || type == "current_scale_root" || type == "current_scale_class"
        || type == "ableton_scale_awareness";
}

/** What one output's desired notes are computed from. */
struct MusicNow
{
    int scaleRoot = 0;
    int scaleClass = 1;
    int chordRoot = 0;
    unsigned short chordMask = 0;
    const std::vector<int>& voicing;
};

/** The notes one output wants now, in its type's order, duplicates kept. */
std::vector<int> desiredNotesFor (const VeltraneProcessor::MidiOutputConfig& output, const MusicNow& music)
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

    if (type == "current_scale_pitch_classes")
    {
        if (music.scaleClass >= 0 && music.scaleClass < (int) scalePitchClassTable.size())
            for (const auto offset : scalePitchClassTable[(size_t) music.scaleClass])
                addNote (((juce::int64) music.scaleRoot + offset) % 12);
    }
    else if (type == "current_scale_root")
    {
        addNote (music.scaleRoot);
    }
    else if (type == "current_scale_class")
    {
        addNote (music.scaleClass);
    }
    else if (type == "current_chord_root")
    {
        addNote (music.chordRoot);
    }
    else if (type == "current_chord_original_voicing")
    {
        if (! music.voicing.empty())
            for (const auto note : music.voicing)
                addNote (note);
        else
            addMaskFromC();
    }
    else if (type == "ableton_scale_awareness")
    {
        // The class tokens are listed in the order of the class names.
        const auto hostScaleIndex = VeltraneProcessor::getAbletonScaleIndex (ScaleModel::getClassTokens()[music.scaleClass]);
        if (hostScaleIndex >= 0)
        {
            addNote (music.scaleRoot);
            addNote (hostScaleIndex + 12);
        }
    }
    else if (type == "chord_pitch_classes")
    {
        addMaskFromC();
    }

    return notes;
}

void log (const juce::String& line)
{
    DiagLog::log (line.toStdString());
}
} // namespace

void VeltraneProcessor::generateMidiForAllOutputs (bool includeScaleOutputs)
{
    // Numbers the trace lines of every pass in the process, across instances.
    static std::atomic<int> callCount { 0 };

    const juce::ScopedLock lock (engineLock);

    const auto call = ++callCount;

    juce::String scaleNameNow;
    int scaleRootNow = 0;
    {
        const juce::SpinLock::ScopedLockType scale (scaleLock);
        scaleNameNow = scaleName;
        scaleRootNow = root;
    }

    log ("[B] generateMidiForAllOutputs() ENTER call #" + juce::String (call) + " SCALE=" + scaleNameNow
         + " root=" + juce::String (scaleRootNow) + " | CHORD=" + chordName + " chordRoot=" + juce::String (chordRoot)
         + " voicing.size()=" + juce::String ((int) voicing.size())
         + " bitmask=0x" + ScaleModel::maskToHex (chordPitchClasses));

    if (midiOutputConfigs.isEmpty())
    {
        log ("[B] generateMidiForAllOutputs: NO CONFIGS - returning");
        return;
    }

    for (const auto& output : midiOutputConfigs)
    {
        if (! includeScaleOutputs && isScaleType (output.type))
            continue;

        const auto outputKey = output.key();

        const MusicNow music { scaleRootNow,
                               scaleClassParam != nullptr ? scaleClassParam->getIndex() : 1,
                               chordRoot,
                               chordPitchClasses,
                               voicing };
        const auto desired = desiredNotesFor (output, music);
        std::set<int> desiredSet (desired.begin(), desired.end());

        auto configLine = "[B] config type=" + output.type + " desiredNotes=" + ScaleModel::noteListText (desired);
        if (output.type == "current_chord_original_voicing")
            configLine << (voicing.empty() ? " (FALLBACK from pitch classes)" : " (from VOICING)");
        log (configLine);

        auto& active = activeNotes[outputKey];

        std::vector<int> offList;
        std::set_difference (active.begin(), active.end(), desiredSet.begin(), desiredSet.end(),
                             std::back_inserter (offList));

        // Each note is switched on once, however often the desired list names it: a second
        // note-on would need a second note-off, which the active set cannot remember.
        std::vector<int> onList;
        for (const auto note : desired)
            if (active.count (note) == 0 && std::find (onList.begin(), onList.end(), note) == onList.end())
                onList.push_back (note);

        log ("[B2] DELTA ANALYSIS call#" + juce::String (call) + ": active=" + ScaleModel::noteListText (active)
             + " desired=" + ScaleModel::noteListText (desired) + " OFF=" + ScaleModel::noteListText (offList) + " ON=" + ScaleModel::noteListText (onList));

        // Only the status byte is clamped; the output key keeps the channel as configured.
        const auto channel = juce::jlimit (0, 15, output.channel);

        for (const auto note : offList)
        {
            sendToOpenPort (output.outputPortId, juce::MidiMessage (0x80 | channel, note & 0x7f, 0x00));
            log ("[SEND source=headless] OFF note=" + juce::String (note));
        }

        for (const auto note : onList)
        {
            sendToOpenPort (output.outputPortId, juce::MidiMessage (0x90 | channel, note & 0x7f, 0x7f));
            log ("[SEND source=headless] ON note=" + juce::String (note));
        }

        active = std::move (desiredSet);

        log ("[B2] FINAL activeNotes=" + ScaleModel::noteListText (active));
    }

    log ("[B] generateMidiForAllOutputs() EXIT");
}
