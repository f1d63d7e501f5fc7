#pragma once

#include <array>
#include <cstdint>

/**
    How many times each channel and note sounds on one MIDI stream, counted over every
    player that writes to it. A note-on goes out only when its count goes from 0 to 1, a
    note-off only when it goes from 1 to 0: two players that share a note strike it once,
    and the one that lets go first does not cut the other's.

    Channels are wire channels, 0..15; notes 0..127 (other values are ignored). Fixed size,
    no allocation, no lock: it belongs to the one thread that writes the stream.
*/
class StreamLedger
{
public:
    static constexpr int numChannels = 16;
    static constexpr int numNotes = 128;

    /** Counts one more holder of the note; true when its note-on must go out. */
    bool strike (int channel, int note) noexcept
    {
        if (! valid (channel, note))
            return false;
        auto& count = counts[index (channel, note)];
        if (count == maxCount)
            return false; // never counted, so never owed a note-off
        if (count++ == 0)
        {
            ++sounding;
            return true;
        }
        return false;
    }

    /** Counts one holder fewer; true when its note-off must go out. A note nobody holds
        stays at 0. */
    bool release (int channel, int note) noexcept
    {
        if (! valid (channel, note))
            return false;
        auto& count = counts[index (channel, note)];
        if (count == 0)
            return false;
        if (--count == 0)
        {
            --sounding;
            return true;
        }
        return false;
    }

    int countOf (int channel, int note) const noexcept { return valid (channel, note) ? counts[index (channel, note)] : 0; }

    /** How many channel-and-note pairs sound. */
    int numSounding() const noexcept { return sounding; }

    /** Calls `noteOff (channel, note)` for every note that sounds, ascending by channel
        then note, and forgets them all. */
    template <typename NoteOff>
    void releaseAll (NoteOff&& noteOff) noexcept
    {
        for (int i = 0; i < numChannels * numNotes && sounding > 0; ++i)
        {
            if (counts[(std::size_t) i] == 0)
                continue;
            counts[(std::size_t) i] = 0;
            --sounding;
            noteOff (i / numNotes, i % numNotes);
        }
    }

private:
    static constexpr std::uint16_t maxCount = 0xffff;

    static bool valid (int channel, int note) noexcept { return channel >= 0 && channel < numChannels && note >= 0 && note < numNotes; }
    static std::size_t index (int channel, int note) noexcept { return (std::size_t) (channel * numNotes + note); }

    std::array<std::uint16_t, numChannels * numNotes> counts {};
    int sounding = 0;
};
