#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <map>

namespace overdeck::webview
{
/** One script of source/webview/scripts, embedded by the build. */
struct EmbeddedScript
{
    const char* name; // file name without ".js"
    const char* text;
    size_t length;
};

extern const EmbeddedScript embeddedScripts[];
extern const int numEmbeddedScripts;

/** The embedded script with that name (e.g. "midi-shim"), or an empty text. */
juce::String getInjectedScript (const juce::String& name);

/** Replaces every marker "@@KEY@@" (written with its double quotes in the script) by
        the JavaScript string literal of its value, in one pass over the script, so that a
        value can never introduce a marker of its own. Markers without a value stay. */
juce::String fillScriptTemplate (const juce::String& script,
                                 const std::map<juce::String, juce::String>& values);
} // namespace overdeck::webview
