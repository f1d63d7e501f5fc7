#include "persistence/EditorSize.h"

#include <algorithm>
#include <cmath>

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

    const auto roomWidth = 0.9 * workAreaWidth;
    const auto roomHeight = 0.9 * workAreaHeight;
    const auto shrink = std::min ({ 1.0, roomWidth / wanted.width, roomHeight / wanted.height });

    return clamped ({ (int) std::floor (wanted.width * shrink), (int) std::floor (wanted.height * shrink) });
}
