#pragma once

// Well-formed UTF-8, checked byte by byte. Plain C++ (no JUCE) so that the shared-record
// reader can include it on its own; UntrustedText.h builds the JUCE side on it. Text from outside (a saved project, the page, another
// process) is checked with these before it becomes a juce::String: JUCE's UTF-8 decoding
// assumes well-formed input and may read past the end of anything else.

#include <cstddef>

namespace Utf8Text
{
/** Length of the well-formed sequence at `s` (1 to 4), or 0 when the bytes there are not
    one: no overlong forms, no surrogates, nothing above U+10FFFF, nothing cut short. */
inline std::size_t sequenceLength (const unsigned char* s, std::size_t available) noexcept
{
    if (available == 0)
        return 0;

    const auto lead = s[0];
    if (lead < 0x80)
        return 1;

    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;

    if (lead >= 0xc2 && lead < 0xe0)
        length = 2;
    else if (lead >= 0xe0 && lead < 0xf0)
    {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;
        if (lead == 0xed)
            high = 0x9f;
    }
    else if (lead >= 0xf0 && lead < 0xf5)
    {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        if (lead == 0xf4)
            high = 0x8f;
    }
    else
        return 0;

    if (available < length || s[1] < low || s[1] > high)
        return 0;

    for (std::size_t i = 2; i < length; ++i)
        if ((s[i] & 0xc0) != 0x80)
            return 0;

    return length;
}

/** True when all `length` bytes are well-formed UTF-8. */
inline bool isWellFormed (const char* text, std::size_t length) noexcept
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);
    for (std::size_t i = 0; i < length;)
    {
        const auto step = sequenceLength (bytes + i, length - i);
        if (step == 0)
            return false;
        i += step;
    }
    return true;
}
} // namespace Utf8Text
