#include "processor/HostOutputQueue.h"
#include "processor/HostStream.h"

// Audio thread: what the page sent to the host port, into the host's stream. Nothing here
// allocates, waits or makes a system call.

void HostOutputQueue::drainInto (HostStream& stream) noexcept
{
    const auto ready = juce::jmin (maxPerBlock, fifo.getNumReady());
    if (ready <= 0)
        return;

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToRead (ready, start1, size1, start2, size2);

    const auto hand = [&stream] (const ShortMessage& message) noexcept
    {
        const auto* bytes = message.event.data() + ShortMessage::headerBytes;
        const auto size = message.size();
        const auto kind = size == 3 ? (bytes[0] & 0xf0) : 0;

        // The page's notes are counted with the players', like every note on the stream.
        if (kind == 0x90 && bytes[2] > 0)
            stream.noteOn (0, bytes[0] & 0x0f, bytes[1], bytes[2]);
        else if (kind == 0x80 || kind == 0x90)
            stream.noteOff (0, bytes[0] & 0x0f, bytes[1]);
        else
            stream.message (0, bytes, size);
    };

    for (int i = 0; i < size1; ++i)
        hand (slots[(size_t) (start1 + i)]);
    for (int i = 0; i < size2; ++i)
        hand (slots[(size_t) (start2 + i)]);
    fifo.finishedRead (ready);
}
