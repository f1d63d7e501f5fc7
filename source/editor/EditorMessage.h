#pragma once

#include "webview/client/WebViewHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** What the editor tells the user when its web view cannot be shown. */
struct EditorMessageText
{
    juce::String title; // what failed
    juce::String explanation; // why, as far as is known
    juce::String fix; // the likely fix
    juce::String details; // what the helper printed, shown as it is
};

/** The product's words for each failure the web view host reports. */
EditorMessageText describeWebViewFailure (const WebViewFailure& failure);

/** The Debian package that most likely holds the shared library the loader could not find,
    named in the helper's output ("error while loading shared libraries: <name>: ...");
    empty when the output names none. */
juce::String packageForMissingLibrary (const juce::String& helperOutput);

/** Covers the editor with the message and a "Retry" button, drawn by JUCE. */
class EditorMessagePanel : public juce::Component
{
public:
    EditorMessagePanel();

    void setText (const EditorMessageText& newText);
    const EditorMessageText& getText() const { return text; }

    void paint (juce::Graphics&) override;
    void resized() override;

    std::function<void()> onRetry;
    juce::TextButton retryButton { "Retry" };

private:
    juce::Rectangle<int> cardBounds() const;

    EditorMessageText text;
};
