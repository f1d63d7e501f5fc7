/*
 * Builds what the editor sends into its web views from the embedded script table: makePageSetup
 * assembles the setup each new view gets, and the inject functions fill a script template with a
 * value and run it, logging the outcome through injectionLog. Each inject function returns without
 * a log line when the view is not live or its text pointer is null.
 */
#include "editor/PageInjections.h"

#include "common/UntrustedText.h"
#include "editor/EmbeddedScripts.h"
#include "editor/PageMessages.h"
#include "webview/client/JavaScriptLiteral.h"
#include "webview/client/WebViewHost.h"
#include "webview/client/WebViewLog.h"

using overdeck::page::getInjectedScript;
using overdeck::webview::logLine;

namespace
{
// Fixed user-agent text that each web view built from makePageSetup reports to the page.
constexpr const char* userAgent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 "
                                  "(KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 VeltranePlugin/1.0";

// On success the bare "<operation> success" line is logged; on error the prefix is followed by
// what the page reported.
WebViewScriptLog injectionLog (const juce::String& operation)
{
    return { "[WebViewWrapper] " + operation + " success", false, "[WebViewWrapper] " + operation + " error: ", true };
}

void injectRestore (WebViewHandle view, const char* savedJsonUtf8, const char* scriptName,
                    const char* operation, const char* logPrefix)
{
    if (! isWebViewLive (view) || savedJsonUtf8 == nullptr)
        return;

    // Logged before the check, so a text that fails it still appears in the log, followed by the
    // skipped line.
    const auto saved = juce::String::fromUTF8 (savedJsonUtf8);
    logLine (logPrefix + saved);

    // Only text that passes the strict JSON check is put into the template's VALUE slot.
    if (! UntrustedText::isStrictJson (saved))
    {
        logLine ("[WebViewWrapper] " + juce::String (operation) + " skipped: the saved text is not valid JSON");
        return;
    }

    const auto script = fillScriptTemplate (getInjectedScript (scriptName), { { "VALUE", saved } });
    runWebViewScript (view, script, injectionLog (operation));
}
} // namespace

//==============================================================================
WebViewPageSetup overdeck::page::makePageSetup()
{
    WebViewPageSetup setup;
    setup.userAgent = userAgent;
    // A name missing from the embedded table yields an empty script here, since getInjectedScript
    // returns empty text for it.
    setup.documentStartScripts = { { true, getInjectedScript ("plugin-mode") }, { false, getInjectedScript ("midi-shim") } };
    setup.messageHandlers = pageMessageHandlersAtCreation();
    // Run after each load: the first two only log what the page reports, the third runs the script
    // that enables Web MIDI.
    setup.loadedPageScripts = {
        { "navigator.userAgent", { "[WebViewWrapper] User Agent: ", true, "[WebViewWrapper] User Agent: (null)", false } },
        { "typeof navigator.requestMIDIAccess",
          { "[WebViewWrapper] requestMIDIAccess type: ", true, "[WebViewWrapper] requestMIDIAccess type: (null)", false } },
        { getInjectedScript ("force-midi-enable"),
          { "[WebViewWrapper] Force MIDI enable executed", false, "[WebViewWrapper] Force MIDI enable error: ", true } },
    };
    return setup;
}

void overdeck::page::usePageSetup()
{
    setWebViewPageSetup (makePageSetup());
}

void overdeck::page::injectPageScript (WebViewHandle view, const char* scriptName, const char* operation, const char* logText)
{
    if (! isWebViewLive (view))
        return;

    logLine (logText);
    runWebViewScript (view, getInjectedScript (scriptName), injectionLog (operation));
}

//==============================================================================
void injectMidiPorts (WebViewHandle view, const char* portListJsonUtf8)
{
    if (! isWebViewLive (view) || portListJsonUtf8 == nullptr)
        return;

    const auto ports = juce::String::fromUTF8 (portListJsonUtf8);
    // Unlike the restores, the port list is not checked as JSON here; it is logged in its
    // string-literal form rather than raw.
    logLine ("[WebViewWrapper] Injecting MIDI ports: " + toJavaScriptStringLiteral (ports));

    const auto script = fillScriptTemplate (getInjectedScript ("midi-ports"), { { "VALUE", ports } });
    runWebViewScript (view, script, injectionLog ("injectMidiPorts"));
}

void injectMidiOutputsSettings (WebViewHandle view, const char* savedJsonUtf8)
{
    injectRestore (view, savedJsonUtf8, "midi-outputs-restore", "injectMidiOutputsSettings",
                   "[WebViewWrapper] Injecting MIDI outputs settings: ");
}

void injectNextChordSettings (WebViewHandle view, const char* savedJsonUtf8)
{
    injectRestore (view, savedJsonUtf8, "next-chord-settings-restore", "injectNextChordSettings",
                   "[WebViewWrapper] Injecting next chord settings: ");
}

void injectTablature (WebViewHandle view, const char* savedJsonUtf8)
{
    injectRestore (view, savedJsonUtf8, "tablature-restore", "injectTablature", "[WebViewWrapper] Injecting tablature: ");
}

void injectPlaySettings (WebViewHandle view, const char* savedJsonUtf8)
{
    injectRestore (view, savedJsonUtf8, "play-settings-restore", "injectPlaySettings",
                   "[WebViewWrapper] Injecting play settings: ");
}

juce::String makeVersionGlobalsScript (const juce::String& version, const juce::String& build)
{
    return fillScriptTemplate (getInjectedScript ("version-globals"), { { "VERSION", version }, { "BUILD", build } });
}

juce::String makeBuildBadgeScript (const juce::String& badgeText)
{
    return fillScriptTemplate (getInjectedScript ("build-badge"), { { "VALUE", badgeText } });
}

juce::String makeMidiPortListJson (const juce::Array<juce::MidiDeviceInfo>& devices)
{
    // Built as UTF-8 bytes and converted once at the end with its explicit length; with no devices
    // the result is "[]", with two it is [{"id":…,"name":…},{"id":…,"name":…}] with no spaces.
    std::string json = "[";

    for (int i = 0; i < devices.size(); ++i)
    {
        if (i > 0)
            json += ',';

        json += "{\"id\":";
        appendJsonStringLiteral (json, devices.getReference (i).identifier);
        json += ",\"name\":";
        appendJsonStringLiteral (json, devices.getReference (i).name);
        json += '}';
    }

    json += ']';
    return juce::String::fromUTF8 (json.data(), (int) json.size());
}
