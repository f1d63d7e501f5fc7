#include "editor/PageScripts.h"
#include "editor/PluginEditor.h"
#include "engine/ScaleModel.h"
#include "persistence/MidiFileExport.h"
#include "persistence/SharedScaleState.h"
#include "webview/client/WebViewLog.h"

#include <cmath>

std::atomic<int> VeltraneEditor::tickCount { 0 };

namespace
{
// A page that never reports a finished load counts as loaded after this many ticks of
// its editor's timer (about ten seconds).
constexpr int loadGiveUpTick = 299;

juce::String buildText()
{
    return juce::String (__DATE__) + " " + __TIME__;
}
} // namespace

void VeltraneEditor::timerCallback()
{
    ++tickCount;
    attachWebViewOnce();

    if (webView != nullptr && ! isWebViewHelperRunning (webView))
    {
        if (isWebViewReady (webView))
        {
            onHelperEnded();
        }
        else
        {
            // It never started: restarting would only fail the same way.
            const auto failure = getWebViewFailure (webView);
            stopWebView();
            showFailure (failure);
        }
        return;
    }

    // A project restored under a loaded page: the page starts again from it, so that it
    // shows the project and sends nothing of the one before back.
    if (const auto restores = audioProcessor.getRestoreCount(); restores != restoresSeen)
    {
        restoresSeen = restores;
        if (webViewLoaded)
        {
            overdeck::webview::logLine ("[Editor] A project was restored: its page starts again");
            stopWebView();
            startWebView();
            return;
        }
    }

    if (! webViewLoaded)
    {
        // The give-up count starts once the helper has answered.
        if (webView == nullptr || ! isWebViewReady (webView))
            return;

        // The give-up count is this editor's own: a process-wide count would let an
        // editor opened later push its scripts into a page that is still loading.
        if (! isWebViewLoaded (webView) && ++ticksWaitingForLoad < loadGiveUpTick)
            return;

        webViewLoaded = true;
        runOneShotSteps();
    }

    pushTempo();
    updateWebViewScale();

    if (const auto failed = folderOpener.poll(); failed && webViewAttached)
        executeJavaScript (webView, PageScripts::exportFolderOpened (false, failed->folder, failed->message).toRawUTF8());
}

namespace
{
using RestoreTexts = VeltraneProcessor::PageRestoreTexts;

/** One step a newly loaded page gets once: the flag that says it ran, and what it does. */
struct FirstLoadStep
{
    bool VeltraneEditor::*done;
    void (*run) (VeltraneEditor&, const RestoreTexts&);
};

void runScript (VeltraneEditor& editor, const juce::String& script)
{
    executeJavaScript (editor.webView, script.toRawUTF8());
}

// In the order the page gets them: the ports and the watchers of the page's lists before
// the restores, each restore after its watcher.
const FirstLoadStep firstLoadSteps[] = {
    { &VeltraneEditor::midiPortsInjected,
      [] (VeltraneEditor& editor, const RestoreTexts&)
      {
          auto& processor = editor.audioProcessor;
          const auto devices = processor.getMidiDevices().getAvailableDevices();
          for (const auto& device : devices)
              processor.openMidiOutput (device.identifier);
          injectMidiPorts (editor.webView, makeMidiPortListJson (devices).toRawUTF8());
      } },
    { &VeltraneEditor::scaleWatcherInjected, [] (VeltraneEditor& editor, const RestoreTexts&)
      { injectScaleWatcher (editor.webView); } },
    { &VeltraneEditor::chordWatcherInjected, [] (VeltraneEditor& editor, const RestoreTexts&)
      { injectChordWatcher (editor.webView); } },
    { &VeltraneEditor::midiOutputsWatcherInjected, [] (VeltraneEditor& editor, const RestoreTexts&)
      { injectMidiOutputsWatcher (editor.webView); } },
    { &VeltraneEditor::availableChordsWatcherInjected, [] (VeltraneEditor& editor, const RestoreTexts&)
      { injectAvailableChordsWatcher (editor.webView); } },
    { &VeltraneEditor::availableScalesWatcherInjected, [] (VeltraneEditor& editor, const RestoreTexts&)
      { injectAvailableScalesWatcher (editor.webView); } },
    { &VeltraneEditor::availablePivotModulationsWatcherInjected, [] (VeltraneEditor& editor, const RestoreTexts&)
      { injectAvailablePivotModulationsWatcher (editor.webView); } },
    { &VeltraneEditor::midiOutputsSettingsInjected,
      [] (VeltraneEditor& editor, const RestoreTexts& restore)
      {
          if (restore.midiOutputsSettings.isNotEmpty())
              injectMidiOutputsSettings (editor.webView, restore.midiOutputsSettings.toRawUTF8());
      } },
    { &VeltraneEditor::initialChordSent,
      [] (VeltraneEditor& editor, const RestoreTexts& restore)
      {
          if (restore.chordName.isNotEmpty() && editor.webViewAttached)
              runScript (editor, PageScripts::setChord (restore.chordName, ++editor.chordPushes));
      } },
    { &VeltraneEditor::nextChordSettingsWatcherInjected, [] (VeltraneEditor& editor, const RestoreTexts&)
      { injectNextChordSettingsWatcher (editor.webView); } },
    { &VeltraneEditor::nextChordSettingsInjected,
      [] (VeltraneEditor& editor, const RestoreTexts& restore)
      {
          if (restore.nextChordSettings.isNotEmpty())
              injectNextChordSettings (editor.webView, restore.nextChordSettings.toRawUTF8());
      } },
    { &VeltraneEditor::tablatureWatcherInjected, [] (VeltraneEditor& editor, const RestoreTexts&)
      { injectTablatureWatcher (editor.webView); } },
    { &VeltraneEditor::tablatureInjected,
      [] (VeltraneEditor& editor, const RestoreTexts& restore)
      {
          if (restore.tablature.isNotEmpty())
              injectTablature (editor.webView, restore.tablature.toRawUTF8());
      } },
    { &VeltraneEditor::sketchpadNodesWatcherInjected, [] (VeltraneEditor& editor, const RestoreTexts&)
      { injectSketchpadNodesWatcher (editor.webView); } },
    { &VeltraneEditor::sketchpadSelectionWatcherInjected, [] (VeltraneEditor& editor, const RestoreTexts&)
      { injectSketchpadSelectionWatcher (editor.webView); } },
    { &VeltraneEditor::allNotesOffWatcherInjected, [] (VeltraneEditor& editor, const RestoreTexts&)
      { injectAllNotesOffWatcher (editor.webView); } },
    { &VeltraneEditor::playSettingsWatcherInjected, [] (VeltraneEditor& editor, const RestoreTexts&)
      { injectPlaySettingsWatcher (editor.webView); } },
    { &VeltraneEditor::playSettingsInjected,
      [] (VeltraneEditor& editor, const RestoreTexts& restore)
      {
          if (restore.playSettings.isNotEmpty())
              injectPlaySettings (editor.webView, restore.playSettings.toRawUTF8());
      } },
    // A page loaded from a local file starts with empty storage: it gets the saved nodes.
    { &VeltraneEditor::sketchpadNodesRestored,
      [] (VeltraneEditor& editor, const RestoreTexts&)
      {
          if (const auto nodes = editor.audioProcessor.getSketchpadNodesSnapshot(); nodes != nullptr && ! nodes->isEmpty())
              runScript (editor, PageScripts::setSketchpadNodes (PageScripts::sketchpadNodesJson (*nodes)));
      } },
    { &VeltraneEditor::exportMidiWatcherInjected, [] (VeltraneEditor& editor, const RestoreTexts&)
      { injectExportMidiWatcher (editor.webView); } },
    { &VeltraneEditor::openExportFolderWatcherInjected, [] (VeltraneEditor& editor, const RestoreTexts&)
      { injectOpenExportFolderWatcher (editor.webView); } },
    { &VeltraneEditor::exportFolderSent, [] (VeltraneEditor& editor, const RestoreTexts& restore)
      { runScript (editor, PageScripts::setExportFolder (MidiFileExport::defaultFolder().getFullPathName(), restore.exportName)); } },
    { &VeltraneEditor::versionInjected,
      [] (VeltraneEditor& editor, const RestoreTexts&)
      {
          const juce::String version = "v" OVERDECK_VERSION_STRING;
          const auto build = buildText();
          runScript (editor, makeVersionGlobalsScript (version, build));
          runScript (editor, makeBuildBadgeScript (version + " | " + build));
      } },
};
} // namespace

void VeltraneEditor::runOneShotSteps()
{
    const auto restore = audioProcessor.getPageRestoreTexts();

    for (const auto& step : firstLoadSteps)
        if (! std::exchange (this->*step.done, true))
            step.run (*this, restore);
}

void VeltraneEditor::rearmOneShotSteps()
{
    // A new page knows nothing: it gets every first-load step again, the host's scale
    // and tempo included, and its first scale report must not move the parameters.
    for (const auto& step : firstLoadSteps)
        this->*step.done = false;

    initialScaleSynced = false;
    lastScaleRoot = -1;
    lastScaleClass = -1;
    lastTempo = 0.0;
}

void VeltraneEditor::pushTempo()
{
    const auto bpm = audioProcessor.getHostBpm();
    if (! std::isfinite (bpm) || std::abs (bpm - lastTempo) <= 0.1)
        return;

    lastTempo = bpm;
    if (webViewAttached)
        executeJavaScript (webView, PageScripts::setBpm (bpm).toRawUTF8());
}

void VeltraneEditor::updateWebViewScale()
{
    if (scaleRootParam == nullptr || scaleClassParam == nullptr)
        return;

    const auto r = scaleRootParam->getIndex();
    const auto c = scaleClassParam->getIndex();
    if (r == lastScaleRoot && c == lastScaleClass)
        return;

    lastScaleRoot = r;
    lastScaleClass = c;
    pushingScaleToPage = true;

    if (webViewAttached)
        if (const auto scaleId = ScaleModel::makeScaleId (r, c); scaleId.isNotEmpty())
            executeJavaScript (webView, PageScripts::setScaleWithPending (scaleId).toRawUTF8());

    pushingScaleToPage = false;
    initialScaleSynced = true;
}
