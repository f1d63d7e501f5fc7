#include "editor/PluginEditor.h"

#include "editor/Bridges.h"
#include "editor/PageScripts.h"
#include "editor/WebAppAddress.h"
#include "editor/X11ErrorGuard.h"
#include "processor/HostParameters.h"

VeltraneEditor::VeltraneEditor (VeltraneProcessor& p) :
    juce::AudioProcessorEditor (p), audioProcessor (p)
{
    setSize (1440, 900);
    setResizable (false, false);
    setOpaque (true);

    scaleRootParam = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter (HostParameters::scaleRoot));
    scaleClassParam = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter (HostParameters::scaleClass));

    webAppAddress = WebAppAddress::chooseAddress (WebAppAddress::getBaseUrl(),
                                                  juce::File::getSpecialLocation (juce::File::currentExecutableFile),
                                                  juce::SystemStats::getEnvironmentVariable ("VT_LOCAL_UI", {}),
                                                  juce::Time::currentTimeMillis());

    webView = createWebView (getWidth(), getHeight(), webAppAddress.toRawUTF8());

    if (webView != nullptr)
    {
        registerBridges();
        embed = std::make_unique<juce::XEmbedComponent> (true, false);
        addAndMakeVisible (*embed);
        embed->setBounds (getLocalBounds());
    }

    installForwarders();
    startTimer (33);
}

VeltraneEditor::~VeltraneEditor()
{
    audioProcessor.setHostNotifications ({}, {}, {});

    stopTimer();

    if (webView != nullptr)
    {
        // The embedding window goes first, while the helper's window still exists.
        releaseEmbedding();
        destroyWebView (std::exchange (webView, nullptr));
    }
}

juce::String VeltraneEditor::getLocalWebAppUrl()
{
    return WebAppAddress::getLocalWebAppUrl (WebAppAddress::getBaseUrl(),
                                             juce::File::getSpecialLocation (juce::File::currentExecutableFile),
                                             juce::Time::currentTimeMillis());
}

void VeltraneEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
    attachWebViewOnce();
}

void VeltraneEditor::releaseEmbedding()
{
    if (embed == nullptr)
        return;

    const ScopedX11ErrorsIgnored ignoreErrors;
    removeChildComponent (embed.get());
    embed.reset();
}

void VeltraneEditor::attachWebViewOnce()
{
    if (webView == nullptr || embed == nullptr || webViewAttached || getPeer() == nullptr)
        return;

    // The embedding component's socket window lives inside our peer from now on.
    const auto socket = embed->getHostWindowID();
    if (socket != 0 && attachWebViewToWindow (webView, socket))
        webViewAttached = true;
}

void VeltraneEditor::resized()
{
    if (embed != nullptr)
        embed->setBounds (getLocalBounds());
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
    setTablatureChangedCallback (webView, tablatureChangedCallbackBridge, this);
    setSketchpadNodesChangedCallback (webView, sketchpadNodesChangedCallbackBridge, this);
    setSketchpadNodeSelectedCallback (webView, sketchpadNodeSelectedCallbackBridge, this);
    setAllNotesOffCallback (webView, allNotesOffCallbackBridge, this);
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
                    executeJavaScript (e.webView, PageScripts::setChord (chordName).toRawUTF8()); });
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
}
