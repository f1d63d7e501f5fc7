#pragma once

#include "editor/EditorMessage.h"
#include "editor/FolderOpener.h"
#include "editor/HostEmbedding.h"
#include "editor/PageInjections.h"
#include "editor/PageMessages.h"
#include "editor/X11ErrorGuard.h"
#include "processor/PluginProcessor.h"
#include "webview/client/WebViewHost.h"

#include <juce_gui_extra/juce_gui_extra.h>

/**
    The plug-in window: a component covered by the web app's web view, which runs in a
    helper process and is embedded here through XEmbed. It opens at the size the
    processor remembers (else 1440 x 900), made smaller to fit the screen, and resizes
    freely within EditorSize's range; every size the user leaves it at goes back to the
    processor, which saves it with the project. Until the view is
    embedded it shows "Loading"; when the helper cannot be started it shows what failed,
    the likely fix and a "Retry" button. A helper that dies while the editor is open is
    started again once; a second death within a minute shows the message instead.

    Message thread only. The bridges (Bridges.h) receive this editor as their user data;
    the processor's notification slots are filled with forwarders that hand their scripts
    to the message thread, where they reach the page in notification order.
*/
class VeltraneEditor : public juce::AudioProcessorEditor, public juce::Timer, public juce::AsyncUpdater
{
public:
    explicit VeltraneEditor (VeltraneProcessor&);
    ~VeltraneEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void parentHierarchyChanged() override;
    /** The host's scale (times the pixels of a GTK host's logical pixel, see HostEmbedding.h):
        the embedded view follows it and its page is zoomed to match. */
    void setScaleFactor (float newScale) override;
    void timerCallback() override;
    /** Starts the web view: asked for by the first paint, so that the helper's start-up does
        not compete with the host showing the editor's window, and once more when a probe of
        the remote app chose the address after that. */
    void handleAsyncUpdate() override;

    /** The local copy of the web app for this plug-in binary, or the fallback page. */
    static juce::String getLocalWebAppUrl();

    /** The address this editor opens; empty while the remote app is being probed. */
    const juce::String& getWebAppAddress() const { return webAppAddress; }

    /** Pushes the host's scale to the page when the parameters moved (timer step). */
    void updateWebViewScale();

    /** Whether the editor waits for its web view (and draws "Loading"). */
    bool isShowingLoading() const { return (webViewStartPending || webView != nullptr) && ! webViewAttached; }

    /** Whether the failure message is shown instead of the page. */
    bool isShowingFailure() const { return messagePanel != nullptr && messagePanel->isVisible(); }
    /** The message shown (or last shown) instead of the page. */
    EditorMessageText getFailureText() const { return messagePanel != nullptr ? messagePanel->getText() : EditorMessageText(); }
    /** The message's "Retry" button; null while no message was ever shown. */
    juce::Button* getRetryButton() { return messagePanel != nullptr ? &messagePanel->retryButton : nullptr; }

    /** Drops the web view, if any, and starts a new one with the whole first-load sequence. */
    void retry();

    /** How often a helper that died was started again without the user asking. */
    int getAutomaticRestartCount() const { return automaticRestarts; }

    VeltraneProcessor& audioProcessor;
    WebViewHandle webView = nullptr;
    /** Until the first paint has been delivered and the address is chosen: the web view is
        not started yet. */
    bool webViewStartPending = true;
    bool webViewAttached = false;
    bool webViewLoaded = false;
    /** The processor's restore count the page was set up with. */
    std::uint32_t restoresSeen = 0;

    /** Whether each first-load step ran for the current page: the table of those steps
        (firstLoadSteps, SyncTimer.cpp) runs them once and re-arms them for a new page. */
    bool midiPortsInjected = false, scaleWatcherInjected = false, chordWatcherInjected = false,
         midiOutputsWatcherInjected = false, midiOutputsSettingsInjected = false,
         availableChordsWatcherInjected = false, availableScalesWatcherInjected = false,
         availablePivotModulationsWatcherInjected = false, initialChordSent = false,
         nextChordSettingsWatcherInjected = false, nextChordSettingsInjected = false,
         tablatureWatcherInjected = false, tablatureInjected = false,
         sketchpadNodesWatcherInjected = false, sketchpadSelectionWatcherInjected = false,
         allNotesOffWatcherInjected = false, playSettingsWatcherInjected = false, playSettingsInjected = false,
         sketchpadNodesRestored = false, versionInjected = false;
    bool exportMidiWatcherInjected = false, openExportFolderWatcherInjected = false, exportFolderSent = false;

    /** Starts the file manager on an export's folder; the timer reports one that failed. */
    FolderOpener folderOpener;

    int lastScaleRoot = -1;
    int lastScaleClass = -1;
    int chordPushes = 0; // tags each chord pushed to the page, whose answer carries it back
    double lastTempo = 0.0;
    bool initialScaleSynced = false;
    bool pushingScaleToPage = false;

    /** Ticks of every editor's timer in this process; never reset. */
    static std::atomic<int> tickCount;

    /** Ticks this editor has waited for its page to load. */
    int ticksWaitingForLoad = 0;

private:
    /** The local copy, or with a remote app configured, whatever its probe (off the message
        thread) says. */
    void chooseWebAppAddress();
    void startWebView();
    /** Ends the web view and re-arms every step the next page must get again. */
    void stopWebView();
    /** The first-load steps, each once per page, in their table's order. */
    void runOneShotSteps();
    void rearmOneShotSteps();
    void showFailure (const WebViewFailure&);
    /** The helper is gone: starts it again, or shows the message if it died recently. */
    void onHelperEnded();

    /** Embeds the web view once the editor is on screen and the helper has reported its
        window. Called from paint, and from the timer because the embedded view covers the
        editor and may leave nothing to paint. */
    void attachWebViewOnce();
    /** Drops the embedding window (its X errors are ignored like all of the embedding's). */
    void releaseEmbedding();
    void registerBridges();
    void installForwarders();
    void pushTempo();
    /** Tells the web view how many screen pixels the editor draws per unit, when that
        changed since it was last told. */
    void pushPageScale();

    juce::String webAppAddress;
    bool firstFrameDelivered = false;
    // Off while the constructor gives the editor its opening size.
    bool remembersSize = false;
    double pageScaleSent = 0.0;
    juce::AudioParameterChoice* scaleRootParam = nullptr;
    juce::AudioParameterChoice* scaleClassParam = nullptr;
    // Before the embedding window, which it outlives.
    X11EmbeddingErrorsIgnored embeddingErrors;
    // Created only with a web view: it needs an X display.
    std::unique_ptr<juce::XEmbedComponent> embed;
    std::unique_ptr<EditorMessagePanel> messagePanel;

    // In a plug-in format's host; after the error guard, which it needs.
    std::unique_ptr<HostEmbedding> hostEmbedding;
    float hostScale = 1.0f;

    int automaticRestarts = 0;
    bool helperDiedBefore = false;
    juce::uint32 lastHelperDeathMs = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeltraneEditor)
};
