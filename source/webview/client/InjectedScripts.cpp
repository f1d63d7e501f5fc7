/*
 * Looks up scripts the build embedded by name, and fills their quoted "@@KEY@@" markers with
 * JavaScript string literals. It makes one pass over the template and copies the text between
 * markers unchanged.
 */
#include "webview/client/InjectedScripts.h"

#include "webview/client/JavaScriptLiteral.h"

namespace overdeck::webview
{
juce::String getInjectedScript (const juce::String& name)
{
    // Linear search over the embedded table: the first entry whose name matches wins, and its
    // stored length bounds the UTF-8 decode.
    for (int i = 0; i < numEmbeddedScripts; ++i)
        if (name == embeddedScripts[i].name)
            return juce::String::fromUTF8 (embeddedScripts[i].text, (int) embeddedScripts[i].length);

    return {};
}

juce::String fillScriptTemplate (const juce::String& script,
                                 const std::map<juce::String, juce::String>& values)
{
    static const juce::String open ("\"@@"), close ("@@\"");

    juce::String result;
    int position = 0;

    for (;;)
    {
        const int start = script.indexOf (position, open);
        if (start < 0)
            break;

        // An opening marker with no closing one ends the loop, and the rest of the script is
        // copied verbatim by the final append.
        const int end = script.indexOf (start + open.length(), close);
        if (end < 0)
            break;

        const auto key = script.substring (start + open.length(), end);
        const auto found = values.find (key);

        result << script.substring (position, start);

        // For a key such as URL, the whole quoted marker, quotes included, becomes the quoted
        // literal of its value. An unknown key copies the marker back unchanged.
        if (found != values.end())
            result << toJavaScriptStringLiteral (found->second);
        else
            result << script.substring (start, end + close.length());

        // Scanning resumes after the marker in the original script, so text from a value is never
        // searched for markers.
        position = end + close.length();
    }

    result << script.substring (position);
    return result;
}
} // namespace overdeck::webview
