/*
 * Shows a page's alert or confirm box as a JUCE AlertWindow and sends the chosen button back to
 * the helper. The answer looks the view up by serial when it comes, so a view destroyed meanwhile
 * sends nothing. The view keeps safe pointers to its windows so that closePageDialogs can dismiss
 * them.
 */
#include "webview/client/PageDialogs.h"

#include <algorithm>

namespace overdeck::webview
{
void showPageDialog (WebView& view, const juce::var& dialog, const LiveWebViews& live)
{
    const int id = (int) dialog["id"];
    const bool isConfirm = dialog["kind"].toString() == "confirm";

    auto* window = new juce::AlertWindow ({}, dialog["message"].toString(), juce::MessageBoxIconType::NoIcon);
    window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    if (isConfirm)
        window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    const auto serial = view.serial;
    // Before adding the new window, drops pointers to windows that are already deleted, so the
    // list holds only open dialogs.
    view.dialogs.erase (std::remove_if (view.dialogs.begin(), view.dialogs.end(),
                                        [] (const auto& open)
                                        { return open == nullptr; }),
                        view.dialogs.end());
    view.dialogs.emplace_back (window);

    // Captures the serial, not the view, so a freed view is found as missing instead of being
    // dereferenced.
    const auto answer = [&live, serial, id] (int result)
    {
        if (auto* shown = live.find (serial))
            shown->request (helperMessage_dialogAnswer, { { "id", id }, { "confirmed", result == 1 } });
    };

    // Only the OK button returns 1, so "confirmed" is true only for OK. The window is deleted when
    // dismissed.
    window->enterModalState (true, juce::ModalCallbackFunction::create (answer), true);
}

void closePageDialogs (WebView& view)
{
    for (auto& dialog : view.dialogs)
        if (auto* window = dialog.getComponent())
            window->exitModalState (0);
}
} // namespace overdeck::webview
