#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/**
    Whether bytes make one complete MIDI message as a port or a host's stream carries it:
    a status byte, then exactly the data bytes that status takes, each below 0x80. A
    system exclusive message runs from F0 to its F7 with only data bytes between. Running
    status, a lone F7 and the undefined statuses (F4, F5, F9, FD) are refused.
*/
namespace WellFormedMidi
{
bool isWellFormed (const juce::uint8* bytes, int size) noexcept;

inline bool isWellFormed (const juce::MidiMessage& message) noexcept
{
    return isWellFormed (message.getRawData(), message.getRawDataSize());
}

/** The bytes in hex, at most the first eight, for a trace line about a refused message. */
juce::String describe (const juce::MidiMessage& message);
} // namespace WellFormedMidi
