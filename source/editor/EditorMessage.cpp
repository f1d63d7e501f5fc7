/*
 * This file turns a WebViewFailure into a title, an explanation, a fix and details that the user
 * can read, and it draws them on a card with a Retry button. describeWebViewFailure chooses the
 * text by the failure's kind. When the helper exited at start, it searches the helper's output for
 * the dynamic loader's "error while loading shared libraries" line and maps the library it names
 * to a Debian package name. EditorMessagePanel keeps one EditorMessageText. paint and resized both
 * work from cardBounds, so the Retry button stays at the bottom of the card drawn.
 */
#include "editor/EditorMessage.h"

#include <cstring>

namespace
{
#ifndef OVERDECK_WEBKIT_RUNTIME_PACKAGE
// This default applies only when the build does not define the macro, for example with a -D
// option.
#define OVERDECK_WEBKIT_RUNTIME_PACKAGE "libwebkit2gtk-4.1-0"
#endif

// The package of the WebKitGTK run-time library the helper is linked with.
constexpr const char* webKitPackage = OVERDECK_WEBKIT_RUNTIME_PACKAGE;

// A signal takes precedence over an exit code, and a negative exit code means none is known.
// strsignal may give null, in which case only the number is shown.
juce::String howItEnded (const WebViewFailure& failure)
{
    if (failure.signal > 0)
    {
        const char* name = strsignal (failure.signal);
        return "it was stopped by signal " + juce::String (failure.signal)
               + (name != nullptr ? " (" + juce::String (name) + ")" : juce::String());
    }

    if (failure.exitCode >= 0)
        return "it ended with exit code " + juce::String (failure.exitCode);

    return "it ended";
}

// This uses the last loader error in the output. It returns the text after the marker up to the
// next colon, trimmed: "…shared libraries: libfoo.so.6: cannot open…" gives "libfoo.so.6". It
// returns an empty text when the marker is absent.
juce::String missingLibrary (const juce::String& output)
{
    const juce::String marker = "error while loading shared libraries: ";
    const auto at = output.lastIndexOf (marker);
    if (at < 0)
        return {};

    return output.substring (at + marker.length()).upToFirstOccurrenceOf (":", false, false).trim();
}
} // namespace

juce::String packageForMissingLibrary (const juce::String& helperOutput)
{
    const auto library = missingLibrary (helperOutput);
    // Only names like lib*.so* go on; any other name gives an empty package, which makes the
    // caller fall back to the general text.
    if (! library.startsWith ("lib") || ! library.contains (".so"))
        return {};

    // The helper's own libraries whose packages do not follow the naming rule.
    struct Known
    {
        const char* prefix;
        const char* package;
    };
    // Each entry is matched as a prefix and the first match wins, so "libglib-2.0.so.0" gives
    // libglib2.0-0.
    const Known known[] = { { "libglib-2.0.so", "libglib2.0-0" },
                            { "libgobject-2.0.so", "libglib2.0-0" },
                            { "libgio-2.0.so", "libglib2.0-0" },
                            { "libgdk-3.so", "libgtk-3-0" },
                            { "libgtk-3.so", "libgtk-3-0" } };

    for (const auto& entry : known)
        if (library.startsWith (entry.prefix))
            return entry.package;

    // Debian names a library package after the soname: libfoo.so.6 is libfoo6, and a name
    // that ends in a digit gets a hyphen (libwebkit2gtk-4.1.so.0 is libwebkit2gtk-4.1-0).
    const auto stem = library.upToFirstOccurrenceOf (".so", false, false).toLowerCase();
    const auto version = library.fromFirstOccurrenceOf (".so.", false, false).upToFirstOccurrenceOf (".", false, false);
    // "libbar.so" has no ".so." and gives an empty version, and "libbar.so.x" is not all digits;
    // both give no package.
    if (version.isEmpty() || ! version.containsOnly ("0123456789"))
        return {};

    return stem + (juce::CharacterFunctions::isDigit (stem.getLastCharacter()) ? "-" : "") + version;
}

EditorMessageText describeWebViewFailure (const WebViewFailure& failure)
{
    EditorMessageText text;
    // When the helper's path is not known, the bare program name is used in the texts.
    const auto path = failure.helperPath.isNotEmpty() ? failure.helperPath : juce::String ("overdeck-webview-helper");
    const juce::String retry = " Then press Retry.";

    switch (failure.kind)
    {
        case WebViewFailureKind::helperMissing:
            text.title = "Overdeck's window cannot open: a part of the plug-in is missing";
            text.explanation = "The helper program that shows Overdeck's controls is not where the plug-in expects it:\n" + path;
            text.fix = "Reinstall Overdeck, or put overdeck-webview-helper back at that path." + retry;
            break;

        case WebViewFailureKind::helperNotExecutable:
            text.title = "Overdeck's window cannot open: its helper program may not be run";
            text.explanation = "The helper program is there but cannot be executed"
                               + (failure.systemError.isNotEmpty() ? " (" + failure.systemError + ")" : juce::String()) + ":\n" + path;
            text.fix = "Make it executable (chmod +x \"" + path + "\") or reinstall Overdeck. A folder on a file system"
                       + " mounted with \"noexec\" cannot run it either." + retry;
            break;

        case WebViewFailureKind::cannotStart:
            text.title = "Overdeck's window cannot open: the helper program could not be started";
            text.explanation = "The system refused to start it: " + failure.systemError + ".";
            text.fix = "Close some programs or plug-in windows to free system resources." + retry;
            break;

        case WebViewFailureKind::exitedAtStart:
            // The library's name is read a second time here from the same output, and it is the
            // name the package was derived from.
            if (const auto package = packageForMissingLibrary (failure.helperOutput); package.isNotEmpty())
            {
                text.title = "Overdeck's window cannot open: a system library is missing";
                text.explanation = "The helper program needs " + missingLibrary (failure.helperOutput) + ", which is not installed.";
                text.fix = "Install the Debian package " + package + " (sudo apt install " + package + ")." + retry;
            }
            else
            {
                text.title = "Overdeck's window cannot open: its helper program stopped at once";
                text.explanation = "The helper program that shows Overdeck's controls started, but " + howItEnded (failure) + ".";
                text.fix = "Make sure WebKitGTK's run-time library is installed (Debian package " + juce::String (webKitPackage)
                           + ") and reinstall Overdeck if this keeps happening." + retry;
            }
            break;

        case WebViewFailureKind::noDisplay:
            text.title = "Overdeck's window cannot open: no connection to the display";
            // DISPLAY is read from this process's environment when the text is built; when it is
            // unset, the quotes are shown empty.
            text.explanation = "The helper program could not open the X11 display \""
                               + juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}) + "\". Overdeck's window needs X11.";
            text.fix = "Start the host from a desktop session with DISPLAY set (on Wayland, with XWayland running)." + retry;
            break;

        case WebViewFailureKind::noAnswer:
            text.title = "Overdeck's window is not responding";
            text.explanation = "The helper program started but did not show the window in time.";
            text.fix = "The computer may be very busy: wait a moment." + retry;
            break;

        case WebViewFailureKind::pageEnded:
            text.title = "Overdeck's window stopped";
            text.explanation = "The page that shows Overdeck's controls stopped twice within a minute (its process "
                               + failure.systemError + "), so it was not started again. The plug-in keeps playing.";
            text.fix = juce::String ("Press Retry to start it again. If it keeps stopping, close other plug-in windows to free ")
                       + "memory, and make sure " + webKitPackage + " is up to date.";
            break;

        case WebViewFailureKind::exitedLater:
        // A failure of kind none gets the same text as one that exited later.
        case WebViewFailureKind::none:
            text.title = "Overdeck's window stopped";
            text.explanation = "The helper program that shows Overdeck's controls stopped twice within a minute ("
                               + howItEnded (failure) + "), so it was not started again. The plug-in keeps playing.";
            text.fix = "Press Retry to start it again. If it keeps stopping, reinstall Overdeck and make sure "
                       + juce::String (webKitPackage) + " is up to date.";
            break;
    }

    // Any non-empty details make the card taller and add the output box in paint.
    text.details = failure.helperOutput.trimEnd();
    return text;
}

//==============================================================================
namespace
{
const juce::Colour background { 0xff1b1d22 };
const juce::Colour card { 0xff2a2d35 };
const juce::Colour accent { 0xffe0a040 };
const juce::Colour textColour { 0xffeef0f4 };
const juce::Colour dimText { 0xffb8bcc6 };
const juce::Colour detailsBackground { 0xff15161a };

constexpr int cardWidth = 900;
constexpr int padding = 36;
constexpr int detailsHeight = 230;
} // namespace

EditorMessagePanel::EditorMessagePanel()
{
    setOpaque (true);
    retryButton.setColour (juce::TextButton::buttonColourId, accent);
    retryButton.setColour (juce::TextButton::textColourOffId, juce::Colours::black);
    // onRetry may be left empty, so the button checks it before calling it.
    retryButton.onClick = [this]
    {
        if (onRetry)
            onRetry();
    };
    addAndMakeVisible (retryButton);
}

void EditorMessagePanel::setText (const EditorMessageText& newText)
{
    text = newText;
    // resized runs here because the card's height, and with it the button's place, depends on
    // whether the new text has details.
    resized();
    repaint();
}

juce::Rectangle<int> EditorMessagePanel::cardBounds() const
{
    // The heights are the title (60), explanation (90), "What to do" with the fix (26 + 74) and
    // the button (60), plus padding. That is 382 without details and 652 with them. Both the
    // height and the width (at most 900) stay 40 below the component, so a 700 × 500 window with
    // details gets a 660 × 460 card.
    const int height = padding * 2 + 60 + 90 + 100 + (text.details.isNotEmpty() ? detailsHeight + 40 : 0) + 60;
    return getLocalBounds().withSizeKeepingCentre (juce::jmin (cardWidth, getWidth() - 40), juce::jmin (height, getHeight() - 40));
}

void EditorMessagePanel::paint (juce::Graphics& g)
{
    g.fillAll (background);

    const auto box = cardBounds();
    g.setColour (card);
    g.fillRoundedRectangle (box.toFloat(), 10.0f);
    g.setColour (accent);
    // A 6-pixel accent stripe on the card's left edge, inset 10 pixels from its top and bottom.
    g.fillRect (box.withWidth (6).reduced (0, 10));

    auto area = box.reduced (padding);

    g.setColour (textColour);
    g.setFont (juce::Font (26.0f, juce::Font::bold));
    g.drawFittedText (text.title, area.removeFromTop (60), juce::Justification::topLeft, 2);

    g.setFont (juce::Font (18.0f));
    g.setColour (dimText);
    g.drawFittedText (text.explanation, area.removeFromTop (90), juce::Justification::topLeft, 4);

    g.setColour (textColour);
    g.setFont (juce::Font (18.0f, juce::Font::bold));
    g.drawText ("What to do", area.removeFromTop (26), juce::Justification::topLeft);
    g.setFont (juce::Font (18.0f));
    g.drawFittedText (text.fix, area.removeFromTop (74), juce::Justification::topLeft, 3);

    if (text.details.isNotEmpty())
    {
        g.setFont (juce::Font (15.0f, juce::Font::bold));
        g.setColour (dimText);
        g.drawText ("What the helper printed", area.removeFromTop (28).withTrimmedTop (6), juce::Justification::bottomLeft);

        // On a card clamped shorter than its full height, removeFromTop gets only what is left, so
        // the box may be smaller than detailsHeight.
        const auto detailsArea = area.removeFromTop (detailsHeight);
        g.setColour (detailsBackground);
        g.fillRoundedRectangle (detailsArea.toFloat(), 4.0f);

        // The last lines that fit, drawn as plain text.
        const juce::Font mono (juce::Font::getDefaultMonospacedFontName(), 14.0f, juce::Font::plain);
        g.setFont (mono);
        g.setColour (textColour);
        const auto inner = detailsArea.reduced (10);
        // There is at least one line and at least 20 characters per line, with the width measured
        // from "M" in the monospaced font. For example, a 210-pixel-high area at a 15-pixel line
        // height holds 14 lines.
        const auto maxLines = juce::jmax (1, (int) ((float) inner.getHeight() / mono.getHeight()));
        const auto maxChars = juce::jmax (20, (int) ((float) inner.getWidth() / mono.getStringWidthFloat ("M")));
        juce::StringArray given, lines;
        given.addLines (text.details);
        // Each line is cut into pieces of maxChars. With a limit of 20, a 45-character line
        // becomes 20, 20 and 5 characters. The do-while keeps an empty line as one empty row.
        for (auto line : given)
        {
            do
            {
                lines.add (line.substring (0, maxChars));
                line = line.substring (maxChars);
            } while (line.isNotEmpty());
        }
        // Only the last maxLines rows are drawn, so the end of the output stays in view when the
        // output is long.
        const auto first = juce::jmax (0, lines.size() - maxLines);
        auto lineArea = inner;
        for (int i = first; i < lines.size(); ++i)
            g.drawText (lines[i], lineArea.removeFromTop ((int) mono.getHeight()), juce::Justification::centredLeft, true);
    }
}

void EditorMessagePanel::resized()
{
    const auto box = cardBounds().reduced (padding);
    // The button is 140 × 44, at the bottom left inside the card's padding. It uses the same
    // cardBounds as paint, so it follows the card's height.
    retryButton.setBounds (box.getX(), box.getBottom() - 44, 140, 44);
}
