/*
 * Finds an embedded script by exact name and decodes its stored bytes as UTF-8; an unknown name
 * gives empty text.
 */
#include "editor/EmbeddedScripts.h"

namespace overdeck::page
{
juce::String getInjectedScript (const juce::String& name)
{
    for (int i = 0; i < numEmbeddedScripts; ++i)
        if (name == embeddedScripts[i].name)
            return juce::String::fromUTF8 (embeddedScripts[i].text, (int) embeddedScripts[i].length);

    return {};
}
} // namespace overdeck::page
