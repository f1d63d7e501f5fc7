#include "editor/PluginEditor.h"

#include "editor/Bridges.h"
#include "editor/PageScripts.h"
#include "editor/WebAppAddress.h"
#include "processor/HostParameters.h"
#include "webview/client/WebViewLog.h"

namespace
{
/** The work area of the main screen, in JUCE's units; empty without a display. */
juce::Rectangle<int> mainWorkArea()
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    return display != nullptr ? display->userArea : juce::Rectangle<int>();
}
} // namespace

VeltraneEditor::VeltraneEditor (VeltraneProcessor& p) :
    juce::AudioProcessorEditor (p), audioProcessor (p), restoresSeen (p.getRestoreCount())
{
    // The embedded view covers the editor, so a corner resizer would never be seen: the
    // host's window frame resizes it.
    setResizeLimits (EditorSize::minimumSize.width, EditorSize::minimumSize.height,
                     EditorSize::maximumSize.width, EditorSize::maximumSize.height);
    setResizable (true, false);
    const auto workArea = mainWorkArea();
    const auto opening = EditorSize::openingSize (p.getEditorSize(), workArea.getWidth(), workArea.getHeight());
    setSize (opening.width, opening.height);
    remembersSize = true;
    setOpaque (true);
    if (p.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        hostEmbedding = std::make_unique<HostEmbedding> (*this, [this]
                                                         { setScaleFactor (hostScale); });

    scaleRootParam = dynamic_cast<juce::AudioParameterChoice*> (p.getParameterState().getParameter (HostParameters::scaleRoot));
    scaleClassParam = dynamic_cast<juce::AudioParameterChoice*> (p.getParameterState().getParameter (HostParameters::scaleClass));

    chooseWebAppAddress();
    installForwarders();
    startTimer (33);
    overdeck::webview::logLine ("[Editor] Opened; the web view starts after the first frame");
}

VeltraneEditor::~VeltraneEditor()
{
    audioProcessor.setHostNotifications ({}, {}, {});
    audioProcessor.setTimelineNotification ({});

    stopTimer();
    stopWebView();
}

void VeltraneEditor::chooseWebAppAddress()
{
    const auto baseUrl = WebAppAddress::getBaseUrl();
    const auto binary = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const auto openedAt = juce::Time::currentTimeMillis();

    if (! WebAppAddress::shouldProbe (baseUrl, juce::SystemStats::getEnvironmentVariable ("VT_LOCAL_UI", {})))
    {
        webAppAddress = WebAppAddress::getLocalWebAppUrl (baseUrl, binary, openedAt);
        return;
    }

    // An offline machine would hold the host's message thread for the probe's whole time-out.
    // Until its answer, the editor shows "Loading".
    juce::Component::SafePointer<VeltraneEditor> self (this);
    WebAppAddress::probeRemoteInBackground (baseUrl, [self, baseUrl, binary, openedAt] (bool answered)
                                            {
        if (auto* editor = self.getComponent())
        {
            editor->webAppAddress = WebAppAddress::addressAfterProbe (baseUrl, binary, answered, openedAt);
            overdeck::webview::logLine ("[Editor] Web app address: " + editor->webAppAddress);
            if (editor->firstFrameDelivered)
                editor->handleAsyncUpdate();
        } });
}

void VeltraneEditor::startWebView()
{
    // The helper answers through the message loop; until then the editor shows "Loading".
    overdeck::page::usePageSetup();
    webView = beginWebView (getWidth(), getHeight(), webAppAddress.toRawUTF8());

    if (webView == nullptr)
    {
        showFailure (getLastWebViewCreationFailure());
        return;
    }

    if (messagePanel != nullptr)
        messagePanel->setVisible (false);

    registerBridges();
    repaint();
}

void VeltraneEditor::stopWebView()
{
    if (webView != nullptr)
    {
        // The embedding window goes first, while the helper's window still exists.
        releaseEmbedding();
        destroyWebView (std::exchange (webView, nullptr));
    }

    webViewAttached = false;
    webViewLoaded = false;
    ticksWaitingForLoad = 0;
    rearmOneShotSteps();

    // The page that started them is gone (closed, restarted or crashed) and can no longer
    // end them.
    audioProcessor.endPageNotes();
}

void VeltraneEditor::showFailure (const WebViewFailure& failure)
{
    if (messagePanel == nullptr)
    {
        messagePanel = std::make_unique<EditorMessagePanel>();
        messagePanel->onRetry = [this]
        { retry(); };
        addChildComponent (*messagePanel);
    }

    const auto text = describeWebViewFailure (failure);
    overdeck::webview::logLine ("[Editor] Showing the failure message: " + text.title);
    messagePanel->setBounds (getLocalBounds());
    messagePanel->setText (text);
    messagePanel->setVisible (true);
    messagePanel->toFront (false);
    repaint();
}

void VeltraneEditor::retry()
{
    if (webAppAddress.isEmpty())
        return; // the probe starts the web view when it has its answer

    webViewStartPending = false;
    overdeck::webview::logLine ("[Editor] Retry: starting the web view again");
    stopWebView();
    startWebView();
}

void VeltraneEditor::onHelperEnded()
{
    const auto failure = getWebViewFailure (webView);
    stopWebView();

    const auto now = juce::Time::getMillisecondCounter();
    const bool diedRecently = helperDiedBefore && now - lastHelperDeathMs < 60000;
    helperDiedBefore = true;
    lastHelperDeathMs = now;

    if (diedRecently)
    {
        overdeck::webview::logLine ("[Editor] The web view helper stopped again within a minute; not restarting it");
        showFailure (failure);
        return;
    }

    overdeck::webview::logLine ("[Editor] The web view helper stopped; starting it again");
    ++automaticRestarts;
    startWebView();
}

juce::String VeltraneEditor::getLocalWebAppUrl()
{
    return WebAppAddress::getLocalWebAppUrl (WebAppAddress::getBaseUrl(),
                                             juce::File::getSpecialLocation (juce::File::currentExecutableFile),
                                             juce::Time::currentTimeMillis());
}

void VeltraneEditor::handleAsyncUpdate()
{
    firstFrameDelivered = true;

    // With a remote app, the address may still be waiting for its probe.
    if (webViewStartPending && webAppAddress.isNotEmpty())
    {
        webViewStartPending = false;
        startWebView();
    }
}

void VeltraneEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1b1d22));
    if (hostEmbedding != nullptr)
        hostEmbedding->editorPainted();

    // The helper starts once this first frame is out: started in the constructor, its
    // start-up ran while the host was showing the window and made that stall twice as long.
    if (webViewStartPending)
        triggerAsyncUpdate();

    if (isShowingLoading())
    {
        g.setColour (juce::Colour (0xffb8bcc6));
        g.setFont (juce::Font (24.0f));
        g.drawText (juce::String::fromUTF8 ("Loading Overdeck\xe2\x80\xa6"), getLocalBounds(), juce::Justification::centred);
    }

    attachWebViewOnce();
}

void VeltraneEditor::releaseEmbedding()
{
    if (embed == nullptr)
        return;

    removeChildComponent (embed.get());
    embed.reset();
}

void VeltraneEditor::attachWebViewOnce()
{
    if (webView == nullptr || webViewAttached || getPeer() == nullptr || ! isWebViewReady (webView))
        return;

    if (embed == nullptr)
    {
        embed = std::make_unique<juce::XEmbedComponent> (true, false);
        // Sized before it joins the editor on screen: X refuses a window of size zero.
        embed->setBounds (getLocalBounds());
        addAndMakeVisible (*embed);
    }

    // The embedding component's socket window lives inside our peer from now on.
    const auto socket = embed->getHostWindowID();
    if (socket != 0 && attachWebViewToWindow (webView, socket))
    {
        webViewAttached = true;
        pageScaleSent = 0.0;
        pushPageScale();
    }
}

void VeltraneEditor::resized()
{
    if (embed != nullptr)
        embed->setBounds (getLocalBounds());
    if (messagePanel != nullptr)
        messagePanel->setBounds (getLocalBounds());

    if (remembersSize)
        audioProcessor.setEditorSize ({ getWidth(), getHeight() });
    if (hostEmbedding != nullptr)
        hostEmbedding->applySizeRange();
}

void VeltraneEditor::parentHierarchyChanged()
{
    if (hostEmbedding != nullptr)
        hostEmbedding->applySizeRange();
}

void VeltraneEditor::setScaleFactor (float newScale)
{
    hostScale = newScale;
    juce::AudioProcessorEditor::setScaleFactor (newScale * (float) (hostEmbedding != nullptr ? hostEmbedding->getLogicalScale() : 1));
    if (hostEmbedding != nullptr)
        hostEmbedding->applySizeRange();

    // A transform of the editor moves no bounds of the embedding component, which sizes
    // its X windows only when its own bounds change.
    if (embed != nullptr)
        embed->updateEmbeddedBounds();
    pushPageScale();
}

void VeltraneEditor::pushPageScale()
{
    if (webView == nullptr || ! webViewAttached)
        return;

    // As the embedding component sizes its windows: the editor's transforms, the desktop's
    // scale and the screen's.
    auto scale = (double) juce::Component::getApproximateScaleFactorForComponent (this)
                 * (double) juce::Desktop::getInstance().getGlobalScaleFactor();
    if (auto* peer = getPeer())
        scale *= peer->getPlatformScaleFactor();

    if (std::abs (scale - pageScaleSent) < 0.001)
        return;

    pageScaleSent = scale;
    overdeck::webview::logLine ("[Editor] Page scale " + juce::String (scale, 3));
    setWebViewScale (webView, scale);
}

void VeltraneEditor::registerBridges()
{
    setMidiOutputCallback (webView, midiOutputCallbackBridge, this);
    setScaleChangedCallback (webView, scaleChangedCallbackBridge, this);
    setChordChangedCallback (webView, chordChangedCallbackBridge, this);
    setMidiOutputsChangedCallback (webView, midiOutputsChangedCallbackBridge, this);
    setAvailableChordsChangedCallback (webView, availableChordsChangedCallbackBridge, this);
    setAvailableScalesChangedCallback (webView, availableScalesChangedCallbackBridge, this);
    setAvailablePivotModulationsChangedCallback (webView, availablePivotModulationsChangedCallbackBridge, this);
    setNextChordSettingsChangedCallback (webView, nextChordSettingsChangedCallbackBridge, this);
    setPlaySettingsChangedCallback (webView, playSettingsChangedCallbackBridge, this);
    setTablatureChangedCallback (webView, tablatureChangedCallbackBridge, this);
    setSketchpadNodesChangedCallback (webView, sketchpadNodesChangedCallbackBridge, this);
    setSketchpadNodeSelectedCallback (webView, sketchpadNodeSelectedCallbackBridge, this);
    setAllNotesOffCallback (webView, allNotesOffCallbackBridge, this);
    setExportMidiCallback (webView, exportMidiCallbackBridge, this);
    setOpenExportFolderCallback (webView, openExportFolderCallbackBridge, this);
}

void VeltraneEditor::installForwarders()
{
    // The slots are called on the processor's worker thread. Each forwarder posts its
    // script to the message thread (posted calls run in order); a SafePointer drops
    // anything that arrives after this editor is gone.
    juce::Component::SafePointer<VeltraneEditor> self (this);

    auto onMessageThread = [self] (std::function<void (VeltraneEditor&)> action)
    {
        juce::MessageManager::callAsync ([self, action = std::move (action)]
                                         {
            if (auto* editor = self.getComponent())
                action (*editor); });
    };

    audioProcessor.setHostNotifications (
        [onMessageThread] (const juce::String& chordName)
        {
            onMessageThread ([chordName] (VeltraneEditor& e)
                             {
                if (e.webView != nullptr && e.webViewAttached && e.webViewLoaded)
                    executeJavaScript (e.webView, PageScripts::setChord (chordName, ++e.chordPushes).toRawUTF8()); });
        },
        [onMessageThread] (const juce::String& scaleId)
        {
            onMessageThread ([scaleId] (VeltraneEditor& e)
                             {
                if (e.webView != nullptr && e.webViewAttached && e.webViewLoaded)
                    executeJavaScript (e.webView, PageScripts::setScale (scaleId).toRawUTF8()); });
        },
        [onMessageThread] (int slot, const juce::String& nodeId)
        {
            onMessageThread ([slot, nodeId] (VeltraneEditor& e)
                             {
                if (e.webView != nullptr && e.webViewLoaded)
                    evaluateJavaScript (e.webView, PageScripts::selectSketchpadNode (nodeId, slot).toRawUTF8()); });
        });

    audioProcessor.setTimelineNotification (
        [onMessageThread] (const VeltraneProcessor::TimelineStepNotice& notice)
        {
            onMessageThread ([notice] (VeltraneEditor& e)
                             {
                if (e.webView != nullptr && e.webViewAttached && e.webViewLoaded)
                    executeJavaScript (e.webView, PageScripts::setTimelineStep (notice.step, notice.scaleId, notice.chordName).toRawUTF8()); });
        });
}
