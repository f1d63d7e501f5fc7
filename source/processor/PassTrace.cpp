/*
 * Formats the diagnostic lines of one output pass and writes them through DiagLog. nextCallNumber
 * gives each pass a process-wide number, and the line builders turn scale, chord and note sets
 * into text. Writer is the observer a pass is given. It carries that number and writes the config
 * and delta lines when an output is decided, then the final sounding notes once the output has
 * played.
 */
#include "processor/PassTrace.h"

#include "engine/ScaleModel.h"
#include "persistence/DiagLog.h"

#include <atomic>
#include <vector>

namespace
{
// Gathers a NoteSet's notes in the order forEach visits them, since noteListText takes a list.
std::vector<int> notesOf (const NoteSet& set)
{
    std::vector<int> notes;
    set.forEach ([&notes] (int note)
                 { notes.push_back (note); });
    return notes;
}

void log (const juce::String& line)
{
    DiagLog::log (line.toStdString());
}
} // namespace

int PassTrace::nextCallNumber() noexcept
{
    // A function-local static, so every instance and thread shares one counter. Pre-increment
    // makes the first pass number 1.
    static std::atomic<int> callCount { 0 };
    static_assert (std::atomic<int>::is_always_lock_free);
    return ++callCount;
}

juce::String PassTrace::enterLine (int call, const juce::String& scaleName, int scaleRoot, const juce::String& chordName,
                                   int chordRoot, int voicingSize, unsigned int chordMask)
{
    return "[B] generateMidiForAllOutputs() ENTER call #" + juce::String (call) + " SCALE=" + scaleName
           + " root=" + juce::String (scaleRoot) + " | CHORD=" + chordName + " chordRoot=" + juce::String (chordRoot)
           + " voicing.size()=" + juce::String (voicingSize) + " bitmask=0x" + ScaleModel::maskToHex (chordMask);
}

juce::String PassTrace::configLine (const char* typeText, OutputKind kind, const NoteList& desired, bool fromVoicing)
{
    auto line = "[B] config type=" + juce::String::fromUTF8 (typeText) + " desiredNotes=" + ScaleModel::noteListText (desired);
    if (kind == OutputKind::chordVoicing)
        line << (fromVoicing ? " (from VOICING)" : " (FALLBACK from pitch classes)");
    return line;
}

// The OFF and ON lists are worked out again here from the notes sounding before and the desired
// list, only for the trace.
juce::String PassTrace::deltaLine (int call, const NoteSet& soundingBefore, const NoteList& desired)
{
    const auto delta = EngineNoteDelta::between (soundingBefore, desired);
    return "[B2] DELTA ANALYSIS call#" + juce::String (call) + ": active=" + ScaleModel::noteListText (notesOf (soundingBefore))
           + " desired=" + ScaleModel::noteListText (desired) + " OFF=" + ScaleModel::noteListText (delta.offs)
           + " ON=" + ScaleModel::noteListText (delta.ons);
}

juce::String PassTrace::sendLine (bool on, int note)
{
    return (on ? "[SEND source=headless] ON note=" : "[SEND source=headless] OFF note=") + juce::String (note);
}

juce::String PassTrace::finalLine (const NoteSet& sounding)
{
    return "[B2] FINAL activeNotes=" + ScaleModel::noteListText (notesOf (sounding));
}

// The decision's output is dereferenced, so it must not be null. Its typeText is read as
// terminated UTF-8.
void PassTrace::Writer::outputDecided (const OutputDecision& decision)
{
    log (configLine (decision.output->typeText.data(), decision.output->kind, decision.desired, decision.fromVoicing));
    log (deltaLine (call, decision.soundingBefore, decision.desired));
}

// Only the notes sounding after the pass are logged; the decision itself is not read.
void PassTrace::Writer::outputPlayed (const OutputDecision&, const NoteSet& nowSounding)
{
    log (finalLine (nowSounding));
}
