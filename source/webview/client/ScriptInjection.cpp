/*
 * Tracks scripts sent to a view's helper by id until their "evalResult" arrives, and writes the
 * log line each script asked for. sendScript registers the log under a fresh id before sending,
 * and completeScript removes it on the answer. failPendingScripts flushes every remaining entry as
 * failed once the helper is gone.
 */
#include "webview/client/ScriptInjection.h"

#include "webview/client/WebView.h"
#include "webview/client/WebViewLog.h"

namespace overdeck::webview
{
namespace
{
constexpr const char* helperGone = "the web view helper is not running";

void logOutcome (const WebViewScriptLog& log, bool ok, const juce::String& text)
{
    // An empty line for an outcome means nothing is logged. The matching with-flag decides whether
    // the result or error text is appended.
    const auto& line = ok ? log.onSuccess : log.onFailure;
    if (line.isEmpty())
        return;

    logLine ((ok ? log.withResult : log.withError) ? line + text : line);
}
} // namespace

WebViewScriptLog executedScriptLog()
{
    return { "[WebViewWrapper] JavaScript result: ", true, "[WebViewWrapper] JavaScript error: ", true };
}

WebViewScriptLog evaluatedScriptLog()
{
    return { {}, false, "[WebViewWrapper] evaluateJavaScript error: ", true };
}

void sendScript (WebView& view, const juce::String& script, WebViewScriptLog log)
{
    const int id = view.scripts.nextId++;
    view.scripts.byId[id] = log;

    // A failed send removes the entry again, so nothing waits for an answer that cannot come, and
    // the failure is logged at once.
    if (! view.request (helperMessage_eval, { { "id", id }, { "script", script } }))
    {
        view.scripts.byId.erase (id);
        logOutcome (log, false, helperGone);
    }
}

void completeScript (WebView& view, const juce::var& evalResult)
{
    // Unknown ids are ignored, including answers that arrive after failPendingScripts cleared the
    // table.
    const auto found = view.scripts.byId.find ((int) evalResult["id"]);
    if (found == view.scripts.byId.end())
        return;

    const auto log = found->second;
    view.scripts.byId.erase (found);
    const bool ok = (bool) evalResult["ok"];
    logOutcome (log, ok, evalResult[ok ? "result" : "error"].toString());
}

void failPendingScripts (WebView& view)
{
    for (const auto& [id, log] : view.scripts.byId)
        logOutcome (log, false, helperGone);

    view.scripts.byId.clear();
}
} // namespace overdeck::webview
