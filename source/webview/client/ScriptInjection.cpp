#include "webview/client/ScriptInjection.h"

#include "common/UntrustedText.h"
#include "webview/client/InjectedScripts.h"
#include "webview/client/JavaScriptLiteral.h"
#include "webview/client/WebViewInternals.h"
#include "webview/client/WebViewLog.h"

#include <juce_events/juce_events.h>

namespace overdeck::webview
{
namespace
{
void logCompletion (const Completion& completion, bool ok, const juce::String& text)
{
    switch (completion.kind)
    {
        case CompletionKind::execute:
            logLine (ok ? "[WebViewWrapper] JavaScript result: " + text
                        : "[WebViewWrapper] JavaScript error: " + text);
            break;
        case CompletionKind::evaluate:
            if (! ok)
                logLine ("[WebViewWrapper] evaluateJavaScript error: " + text);
            break;
        case CompletionKind::inject:
            logLine (ok ? "[WebViewWrapper] " + completion.operation + " success"
                        : "[WebViewWrapper] " + completion.operation + " error: " + text);
            break;
        case CompletionKind::userAgentProbe:
            logLine ("[WebViewWrapper] User Agent: " + (ok ? text : juce::String ("(null)")));
            break;
        case CompletionKind::midiTypeProbe:
            logLine ("[WebViewWrapper] requestMIDIAccess type: " + (ok ? text : juce::String ("(null)")));
            break;
        case CompletionKind::forceMidiEnable:
            logLine (ok ? juce::String ("[WebViewWrapper] Force MIDI enable executed")
                        : "[WebViewWrapper] Force MIDI enable error: " + text);
            break;
    }
}

constexpr const char* helperGone = "the web view helper is not running";

void runScript (WebViewHandle view, const juce::String& script, bool logScript)
{
    if (! isLive (view))
        return;

    if (logScript)
        logLine ("[WebViewWrapper] executeJavaScript: " + script);

    sendScript (*view, script, { logScript ? CompletionKind::execute : CompletionKind::evaluate, {} });
}

void runScriptFromAnyThread (WebViewHandle view, const char* scriptUtf8, bool logScript)
{
    if (view == nullptr || scriptUtf8 == nullptr)
        return;

    auto script = juce::String::fromUTF8 (scriptUtf8);

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        runScript (view, script, logScript);
        return;
    }

    // Posted in call order; a web view destroyed in the meantime is not reached.
    const auto serial = serialOf (view);
    if (serial == 0)
        return;

    juce::MessageManager::callAsync ([serial, script, logScript]
                                     {
                if (auto* live = findLive (serial))
                    runScript (live, script, logScript); });
}

void injectRestore (WebViewHandle view, const char* savedJsonUtf8, const char* scriptName,
                    const char* operation, const char* logPrefix)
{
    if (! isLive (view) || savedJsonUtf8 == nullptr)
        return;

    const auto saved = juce::String::fromUTF8 (savedJsonUtf8);
    logLine (logPrefix + saved);

    if (! UntrustedText::isStrictJson (saved))
    {
        logLine ("[WebViewWrapper] " + juce::String (operation) + " skipped: the saved text is not valid JSON");
        return;
    }

    const auto script = fillScriptTemplate (getInjectedScript (scriptName), { { "VALUE", saved } });
    sendScript (*view, script, { CompletionKind::inject, operation });
}
} // namespace

void sendScript (WebView& view, const juce::String& script, Completion completion)
{
    const int id = view.scripts.nextId++;
    view.scripts.byId[id] = completion;

    if (! sendRequest (view, "eval", { { "id", id }, { "script", script } }))
    {
        view.scripts.byId.erase (id);
        logCompletion (completion, false, helperGone);
    }
}

void completeScript (WebView& view, const juce::var& evalResult)
{
    const auto found = view.scripts.byId.find ((int) evalResult["id"]);
    if (found == view.scripts.byId.end())
        return;

    const auto completion = found->second;
    view.scripts.byId.erase (found);
    const bool ok = (bool) evalResult["ok"];
    logCompletion (completion, ok, evalResult[ok ? "result" : "error"].toString());
}

void failPendingScripts (WebView& view)
{
    for (const auto& [id, completion] : view.scripts.byId)
        logCompletion (completion, false, helperGone);

    view.scripts.byId.clear();
}

void injectScript (WebViewHandle view, const char* scriptName, const char* operation, const char* logText)
{
    if (! isLive (view))
        return;

    logLine (logText);
    sendScript (*view, getInjectedScript (scriptName), { CompletionKind::inject, operation });
}

void runLoadedPageScripts (WebView& view)
{
    sendScript (view, "navigator.userAgent", { CompletionKind::userAgentProbe, {} });
    sendScript (view, "typeof navigator.requestMIDIAccess", { CompletionKind::midiTypeProbe, {} });
    sendScript (view, getInjectedScript ("force-midi-enable"), { CompletionKind::forceMidiEnable, {} });
}
} // namespace overdeck::webview

//==============================================================================
using namespace overdeck::webview;

void executeJavaScript (WebViewHandle view, const char* scriptUtf8)
{
    runScriptFromAnyThread (view, scriptUtf8, true);
}

void evaluateJavaScript (WebViewHandle view, const char* scriptUtf8)
{
    runScriptFromAnyThread (view, scriptUtf8, false);
}

void injectMidiPorts (WebViewHandle view, const char* portListJsonUtf8)
{
    if (! isLive (view) || portListJsonUtf8 == nullptr)
        return;

    const auto literal = toJavaScriptStringLiteral (juce::String::fromUTF8 (portListJsonUtf8));
    logLine ("[WebViewWrapper] Injecting MIDI ports: " + literal);

    const auto script = fillScriptTemplate (getInjectedScript ("midi-ports"),
                                            { { "VALUE", juce::String::fromUTF8 (portListJsonUtf8) } });
    sendScript (*view, script, { CompletionKind::inject, "injectMidiPorts" });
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
