#include "editor/PageScripts.h"
#include "editor/PluginEditor.h"
#include "engine/ScaleModel.h"
#include "persistence/SharedScaleState.h"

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
}

void VeltraneEditor::runOneShotSteps()
{
    auto& p = audioProcessor;

    auto once = [] (bool& flag)
    { return ! std::exchange (flag, true); };

    if (once (midiPortsInjected))
    {
        const auto devices = p.getMidiDevices().getAvailableDevices();
        for (const auto& device : devices)
            p.openMidiOutput (device.identifier);
        injectMidiPorts (webView, makeMidiPortListJson (devices).toRawUTF8());
    }

    if (once (scaleWatcherInjected))
        injectScaleWatcher (webView);
    if (once (chordWatcherInjected))
        injectChordWatcher (webView);
    if (once (midiOutputsWatcherInjected))
        injectMidiOutputsWatcher (webView);
    if (once (availableChordsWatcherInjected))
        injectAvailableChordsWatcher (webView);
    if (once (availableScalesWatcherInjected))
        injectAvailableScalesWatcher (webView);
    if (once (availablePivotModulationsWatcherInjected))
        injectAvailablePivotModulationsWatcher (webView);

    const auto restore = p.getPageRestoreTexts();
    const auto& outputsSettings = restore.midiOutputsSettings;
    const auto& chord = restore.chordName;
    const auto& nextChord = restore.nextChordSettings;
    const auto& tab = restore.tablature;

    if (once (midiOutputsSettingsInjected) && outputsSettings.isNotEmpty())
        injectMidiOutputsSettings (webView, outputsSettings.toRawUTF8());

    if (once (initialChordSent) && chord.isNotEmpty() && webViewAttached)
        executeJavaScript (webView, PageScripts::setChord (chord).toRawUTF8());

    if (once (nextChordSettingsWatcherInjected))
        injectNextChordSettingsWatcher (webView);
    if (once (nextChordSettingsInjected) && nextChord.isNotEmpty())
        injectNextChordSettings (webView, nextChord.toRawUTF8());

    if (once (tablatureWatcherInjected))
        injectTablatureWatcher (webView);
    if (once (tablatureInjected) && tab.isNotEmpty())
        injectTablature (webView, tab.toRawUTF8());

    if (once (sketchpadNodesWatcherInjected))
        injectSketchpadNodesWatcher (webView);
    if (once (sketchpadSelectionWatcherInjected))
        injectSketchpadSelectionWatcher (webView);
    if (once (allNotesOffWatcherInjected))
        injectAllNotesOffWatcher (webView);

    // A page loaded from a local file starts with empty storage: give it the saved nodes.
    if (once (sketchpadNodesRestored))
        if (const auto nodes = p.getSketchpadNodesSnapshot(); nodes != nullptr && ! nodes->isEmpty())
            executeJavaScript (webView, PageScripts::setSketchpadNodes (PageScripts::sketchpadNodesJson (*nodes)).toRawUTF8());

    if (once (versionInjected))
    {
        const juce::String version = "v" OVERDECK_VERSION_STRING;
        const auto build = buildText();
        executeJavaScript (webView, makeVersionGlobalsScript (version, build).toRawUTF8());
        executeJavaScript (webView, makeBuildBadgeScript (version + " | " + build).toRawUTF8());
    }
}

void VeltraneEditor::pushTempo()
{
    const auto bpm = audioProcessor.getHostBpm();
    if (! std::isfinite (bpm) || std::abs (bpm - lastTempo) <= 0.1)
        return;

    lastTempo = bpm;
    if (webViewAttached)
        executeJavaScript (webView, PageScripts::setBpm (bpm).toRawUTF8());
    SharedScaleState::getInstance().publishTempo (bpm);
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
