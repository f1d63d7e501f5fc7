/*
 * Implements requests about one view and the locked table of live views. add gives each new view
 * the next serial and records it in both maps and in its helper's list of views. remove and the
 * lookups take the same mutex, so other threads may query while the message thread changes the
 * table.
 */
#include "webview/client/WebView.h"

bool WebView::request (HelperMessageType type, std::vector<overdeck::webview::HelperConnection::Field> fields)
{
    // The view's serial goes first, so that the helper can tell which view each request is about.
    fields.insert (fields.begin(), { "view", (juce::int64) serial });
    return helper->connection.send (type, fields);
}

namespace overdeck::webview
{
WebView* LiveWebViews::add (std::shared_ptr<SharedHelper> helper)
{
    auto* view = new WebView();
    view->helper = std::move (helper);

    std::lock_guard<std::mutex> lock (mutex);
    // Serials start at 1; serialOf uses 0 to mean not live.
    view->serial = ++lastSerial;
    bySerial[view->serial] = view;
    byPointer[view] = view->serial;
    view->helper->views.push_back (view->serial);
    return view;
}

void LiveWebViews::remove (const WebView* view)
{
    std::lock_guard<std::mutex> lock (mutex);
    bySerial.erase (view->serial);
    byPointer.erase (view);
}

WebView* LiveWebViews::find (juce::uint64 serial) const
{
    std::lock_guard<std::mutex> lock (mutex);
    const auto found = bySerial.find (serial);
    return found != bySerial.end() ? found->second : nullptr;
}

juce::uint64 LiveWebViews::serialOf (const WebView* view) const
{
    std::lock_guard<std::mutex> lock (mutex);
    const auto found = byPointer.find (view);
    return found != byPointer.end() ? found->second : 0;
}
} // namespace overdeck::webview
