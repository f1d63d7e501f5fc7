/*
 * Works out the editor window's size: each side clamped into the fixed range, saved values
 * checked, and the wanted size shrunk to fit 90 % of a screen's work area with its aspect ratio
 * kept; every returned size ends in range.
 */
#include "persistence/EditorSize.h"

#include <algorithm>
#include <cstdint>

EditorSize::Size EditorSize::clamped (Size size)
{
    return { std::clamp (size.width, minimumSize.width, maximumSize.width),
             std::clamp (size.height, minimumSize.height, maximumSize.height) };
}

std::optional<EditorSize::Size> EditorSize::fromSaved (std::optional<int> width, std::optional<int> height)
{
    if (! width.has_value() || ! height.has_value() || *width <= 0 || *height <= 0)
        return std::nullopt;

    return clamped ({ *width, *height });
}

EditorSize::Size EditorSize::openingSize (std::optional<Size> saved, int workAreaWidth, int workAreaHeight)
{
    const auto wanted = saved.has_value() ? clamped (*saved) : defaultSize;
    if (workAreaWidth <= 0 || workAreaHeight <= 0)
        return wanted;

    // Widened to 64 bits so the products below cannot overflow an int.
    const auto roomWidth = (std::int64_t) workAreaWidth * 9 / 10;
    const auto roomHeight = (std::int64_t) workAreaHeight * 9 / 10;
    if (wanted.width <= roomWidth && wanted.height <= roomHeight)
        return wanted;

    // The side that runs out of room first sets the scale.
    if (roomWidth * wanted.height <= roomHeight * wanted.width)
        return clamped ({ (int) roomWidth, (int) (wanted.height * roomWidth / wanted.width) });

    return clamped ({ (int) (wanted.width * roomHeight / wanted.height), (int) roomHeight });
}
