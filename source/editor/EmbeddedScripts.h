#pragma once

// The scripts the editor puts into the page (source/editor/scripts/*.js), embedded by the
// build as data of the plug-in.

#include <juce_core/juce_core.h>

#include <cstddef>

namespace overdeck::page
{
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
} // namespace overdeck::page
