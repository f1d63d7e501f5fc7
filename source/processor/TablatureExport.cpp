/*
 * Exports the tablature as a MIDI file. The tablature and output configs are copied under
 * engineLock, then parsed, built into bytes at the host tempo and written with no lock held. On
 * success the trimmed file name is stored as pageLists.exportName, which getStateInformation saves
 * with the project. Every outcome is logged, together with what the parser left out.
 */
#include "processor/PluginProcessor.h"

#include "engine/ProgressionMidi.h"
#include "persistence/DiagLog.h"
#include "persistence/MidiFileExport.h"
#include "persistence/ProgressionJson.h"

VeltraneProcessor::MidiExportResult VeltraneProcessor::exportTablatureMidi (const juce::String& folder, const juce::String& fileName,
                                                                            bool replaceExisting)
{
    juce::String tablature;
    juce::Array<MidiOutputConfig> outputs;
    {
        const juce::ScopedLock lock (engineLock);
        tablature = pageLists.tablature;
        outputs = midiOutputConfigs;
    }
    // Read outside engineLock; the whole file is built at this one tempo.
    const auto bpm = getHostBpm();

    // The disk may be slow: nothing below holds a lock.
    ProgressionJson::Report report;
    const auto progression = ProgressionJson::read (tablature, &report);
    // Describes whatever the parser skipped; this is added to both the refusal log and the result
    // log.
    const auto leftOut = report.isEmpty() ? juce::String() : " (" + report.describe() + ")";

    MidiExportResult result;
    // Nothing is written and no name is stored; only the message is set on the result.
    if (progression.count == 0)
    {
        result.message = "The tablature has no steps. Add chords to it, then export again.";
        DiagLog::log (("[X] export refused: the tablature has no steps" + leftOut).toStdString());
        return result;
    }

    // An empty folder means the default one, the only folder an export creates.
    const auto defaultFolder = MidiFileExport::defaultFolder();
    const auto folderText = folder.isEmpty() ? defaultFolder.getFullPathName() : folder;
    // Trailing slashes are trimmed before comparing, so the default path with a final "/" still
    // counts as the default folder.
    const auto isDefault = folderText.trimCharactersAtEnd ("/") == defaultFolder.getFullPathName();

    const auto bytes = ProgressionMidi::toBytes (ProgressionMidi::build (progression, bpm, outputs));
    const auto written = MidiFileExport::write (folderText, fileName, bytes, isDefault,
                                                replaceExisting ? MidiFileExport::Existing::replace : MidiFileExport::Existing::keep);

    result = { written.ok, written.path, written.message, written.taken, written.freeName };
    if (written.ok)
    {
        const juce::ScopedLock lock (engineLock);
        // Stored trimmed, and only after a successful write, so a failed export keeps the previous
        // name.
        pageLists.exportName = fileName.trim();
    }
    DiagLog::log (("[X] export of " + juce::String (progression.count) + " steps at " + juce::String (bpm, 2)
                   + " bpm to " + written.path.quoted() + (replaceExisting ? " (replacing)" : "") + ": "
                   + (written.ok ? juce::String (bytes.getSize()) + " bytes written" : "failed: " + written.message) + leftOut)
                      .toStdString());
    return result;
}
