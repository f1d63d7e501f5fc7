#pragma once

#include "WebViewTestSupport.h"
#include "editor/PluginEditor.h"
#include "support/FakeMidiDevices.h"

#include <gtest/gtest.h>

/** A processor on fake MIDI devices with its editor open in a desktop window, the real
    helper and the real local web app. */
class EditorSession
{
public:
    explicit EditorSession (std::shared_ptr<FakeMidiDevices> devices = defaultDevices());
    ~EditorSession();

    /** Opens the editor and waits until the page is loaded, the one-shot steps have run
        and the web app is drawn. */
    void open();
    void close();

    /** Runs one audio block on this thread, then lets the worker finish. */
    /** One block; returns what the plug-in put into the host's MIDI stream. */
    juce::MidiBuffer runBlock();

    /** JSON of a page expression (see webviewtest::query). */
    juce::String page (const juce::String& expression);

    /** Runs a statement in the page. */
    void act (const juce::String& statement);

    /** Waits until the page expression is JSON-equal to the expected text. */
    bool waitForPage (const juce::String& expression, const juce::String& expectedJson, int timeoutMs = 15000);

    void setParameter (const char* id, float normalisedValue);
    int choiceIndex (const char* id);

    static std::shared_ptr<FakeMidiDevices> defaultDevices();

    /** A saved project with outputs, a chord, next-chord settings, tablature, two sketchpad
        nodes and the scale A harmonic minor. */
    static juce::MemoryBlock savedProjectWithEverything();

    /** The log lines a page gets when it first loads with that project, in order. */
    static juce::StringArray firstLoadSequence();

    /** Each line appears exactly once in the log since `mark`, in the given order. */
    static void expectEachOnceInOrder (const juce::StringArray& lines, juce::int64 mark);

    std::shared_ptr<FakeMidiDevices> devices;
    VeltraneProcessor processor;
    std::unique_ptr<VeltraneEditor> editor;
};
