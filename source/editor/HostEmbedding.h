#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

/**
    The editor's own X window as a host embeds it (a plug-in format's window, not the
    Standalone app's, whose window JUCE constrains itself).

    Size range: suil, through which LV2 hosts embed the window in GTK, keeps the host's
    window at least as large as the size the plug-in last asked for, unless the plug-in's
    window carries a minimum size in its WM_NORMAL_HINTS, and reads them only when the
    plug-in asks for a size. JUCE writes none there, and replaces the whole property
    whenever it places the window itself. The editor's resize limits (and its size, as the
    base size, which suil prefers to the size the plug-in asked for) are put back on after
    each such change, in the host's pixels, and the host is asked to take them.

    Host pixels: a GTK host at an integer GDK scale (GDK_SCALE, or its desktop's setting)
    lays itself out in logical pixels, and suil sizes the plug-in's window with those same
    numbers as if they were the screen's: at scale 2 the window gets a quarter of the room
    the host gives it, and suil shrinks it back whenever the host's window changes. JUCE
    knows nothing of that scale. When the window the editor's is embedded in is exactly an
    integer (2 to 4) times as large in both directions, that integer becomes the host's
    logical pixel scale: the editor draws at it (onLogicalScaleChanged), and its window is
    made to fill the host's again after each time suil shrank it.

    Checked ten times a second while the editor is on an X display. Message thread only.
*/
class HostEmbedding : private juce::Timer
{
public:
    /** Watches <editor>'s window; <onLogicalScaleChanged> runs when getLogicalScale() changed. */
    HostEmbedding (juce::AudioProcessorEditor& editor, std::function<void()> onLogicalScaleChanged);
    ~HostEmbedding() override;

    /** Screen pixels per pixel of the host (1 until a scale was seen, see above). */
    int getLogicalScale() const { return logicalScale; }

    /** Puts the editor's size range back on its window: after the editor's bounds or its
        window changed. */
    void applySizeRange();
    /** Call from the editor's paint(): JUCE places its window again before its first
        paint, which drops the range, and a GTK host asks for it only now and then (when the
        plug-in asks for a size), so it goes back on before the host can ask. */
    void editorPainted();

    HostEmbedding (const HostEmbedding&) = delete;
    HostEmbedding& operator= (const HostEmbedding&) = delete;

private:
    void timerCallback() override;
    bool sizeRangeIsOn() const;
    /** Has a GTK host ask for the editor's size again, and with it the range. */
    void askHostForSize();

    juce::AudioProcessorEditor& editor;
    std::function<void()> onLogicalScaleChanged;
    int logicalScale = 1;
    bool painted = false;
    // A GTK host asks for the range once the editor's window is inside its own, not before.
    bool hostAskedForSize = false;
};
