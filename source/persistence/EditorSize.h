#pragma once

#include <optional>

/**
    The editor window's size in the editor's own units (before any scale factor a host
    or the desktop applies): its range, the size a new editor opens at, and what a saved
    size becomes. Pure arithmetic, usable from any thread.
*/
namespace EditorSize
{
struct Size
{
    int width = 0;
    int height = 0;

    bool operator== (const Size& other) const { return width == other.width && height == other.height; }
    bool operator!= (const Size& other) const { return ! operator== (other); }
};

inline constexpr Size defaultSize { 1440, 900 };
inline constexpr Size minimumSize { 960, 600 };
inline constexpr Size maximumSize { 2560, 1600 };

/** Each side moved into the range. */
Size clamped (Size size);

/** A saved width and height: clamped into the range, or nothing when either is not a
    positive number (garbage, or a project saved before the editor had a size). */
std::optional<Size> fromSaved (std::optional<int> width, std::optional<int> height);

/** The size an editor opens at on a screen whose work area is that large: the wanted size
    (the saved one, else the default) when it fits into 90 % of the area, else the largest
    size of its aspect ratio that does; never below the minimum. An area of no size (no
    display known) leaves the wanted size as it is. */
Size openingSize (std::optional<Size> saved, int workAreaWidth, int workAreaHeight);
} // namespace EditorSize
