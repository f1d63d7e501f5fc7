#include "engine/WellFormedMidi.h"

namespace WellFormedMidi
{
namespace
{
/** Data bytes after a status byte; -1 for a status that starts no message of its own. */
int dataBytesAfter (juce::uint8 status) noexcept
{
    if (status < 0xf0)
    {
        const auto kind = status & 0xf0;
        return kind == 0xc0 || kind == 0xd0 ? 1 : 2;
    }

    switch (status)
    {
        case 0xf1:
        case 0xf3: return 1;
        case 0xf2: return 2;
        case 0xf6:
        case 0xf8:
        case 0xfa:
        case 0xfb:
        case 0xfc:
        case 0xfe:
        case 0xff: return 0;
        default: return -1; // F0 (handled by the caller), F4, F5, F7, F9, FD
    }
}

bool allDataBytes (const juce::uint8* bytes, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        if (bytes[i] >= 0x80)
            return false;
    return true;
}
} // namespace

bool isWellFormed (const juce::uint8* bytes, int size) noexcept
{
    if (bytes == nullptr || size <= 0 || bytes[0] < 0x80)
        return false;

    if (bytes[0] == 0xf0)
        return size >= 2 && bytes[size - 1] == 0xf7 && allDataBytes (bytes + 1, size - 2);

    const auto dataBytes = dataBytesAfter (bytes[0]);
    return dataBytes >= 0 && size == 1 + dataBytes && allDataBytes (bytes + 1, dataBytes);
}

juce::String describe (const juce::MidiMessage& message)
{
    const auto size = message.getRawDataSize();
    auto text = juce::String::toHexString (message.getRawData(), juce::jmin (size, 8));
    if (size > 8)
        text << " ...";
    return juce::String (size) + " bytes: " + text;
}
} // namespace WellFormedMidi
