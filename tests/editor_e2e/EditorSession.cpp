#include "EditorSession.h"

std::shared_ptr<FakeMidiDevices> EditorSession::defaultDevices()
{
    return makeFakeDevices ({ { "port-a", "Loopback A" }, { "port-q", "Synth \"Blue\"" } });
}

EditorSession::EditorSession (std::shared_ptr<FakeMidiDevices> d) :
    devices (d), processor (std::move (d)) {}

EditorSession::~EditorSession()
{
    close();
}

void EditorSession::open()
{
    editor = std::make_unique<VeltraneEditor> (processor);
    editor->addToDesktop (0);
    editor->setVisible (true);

    const auto ready = webviewtest::runUntil ([this]
                                              { return editor->webViewAttached && editor->versionInjected; },
                                              60000);
    ASSERT_TRUE (ready) << "editor never attached and loaded its page";
    ASSERT_TRUE (waitForPage ("document.querySelectorAll('#chord-grid button').length > 0", "true"));
}

void EditorSession::close()
{
    if (editor != nullptr)
    {
        editor.reset();
        webviewtest::runFor (100);
    }
}

juce::MidiBuffer EditorSession::runBlock()
{
    juce::AudioBuffer<float> audio (2, 256);
    audio.clear();
    juce::MidiBuffer midi;
    processor.processBlock (audio, midi);
    processor.waitForPendingWork();
    return midi;
}

juce::String EditorSession::page (const juce::String& expression)
{
    return webviewtest::query (editor->webView, expression);
}

void EditorSession::act (const juce::String& statement)
{
    evaluateJavaScript (editor->webView, statement.toRawUTF8());
}

bool EditorSession::waitForPage (const juce::String& expression, const juce::String& expectedJson, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    juce::String last;
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        last = page (expression);
        if (last == expectedJson)
            return true;
        webviewtest::runFor (50);
    }
    ADD_FAILURE() << "page expression " << expression << " stayed " << last << ", expected " << expectedJson;
    return false;
}

void EditorSession::setParameter (const char* id, float normalisedValue)
{
    processor.parameters.getParameter (id)->setValueNotifyingHost (normalisedValue);
}

int EditorSession::choiceIndex (const char* id)
{
    return dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter (id))->getIndex();
}
