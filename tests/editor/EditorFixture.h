#pragma once

#include "editor/Bridges.h"
#include "editor/PluginEditor.h"
#include "support/FakeMidiDevices.h"

#include <gtest/gtest.h>

/** A processor on fake devices and an editor without a web view (no helper is started),
    which is all the bridges and the timer's host-side steps need. */
class EditorFixture : public ::testing::Test
{
protected:
    EditorFixture()
    {
        setWebViewHelperExecutable (juce::File ("/nonexistent/overdeck-webview-helper"));
        processor = std::make_unique<VeltraneProcessor> (devices);
        editor = std::make_unique<VeltraneEditor> (*processor);
    }

    ~EditorFixture() override
    {
        editor.reset();
        processor.reset();
    }

    juce::AudioParameterChoice& choice (const char* id)
    {
        return *dynamic_cast<juce::AudioParameterChoice*> (processor->getParameterState().getParameter (id));
    }

    void send (void (*bridge) (const char*, void*), const juce::String& text)
    {
        bridge (text.toRawUTF8(), editor.get());
    }

    std::shared_ptr<FakeMidiDevices> devices = makeFakeDevices ({ { "port-a", "Synth A" }, { "port-b", "Synth B" } });
    std::unique_ptr<VeltraneProcessor> processor;
    std::unique_ptr<VeltraneEditor> editor;
};
