#pragma once

#include <array>
#include <atomic>
#include <cstddef>

/**
    Hands a plain value from one writer to the audio thread, the latest value winning.
    Three slots: the writer fills its own and swaps it with the middle one, the reader
    swaps its own with the middle one when the writer has published since. Neither side
    waits or allocates. One writer at a time (callers serialise writers themselves).
*/
template <typename Value>
class LatestValue
{
public:
    /** Writer side. */
    void publish (const Value& value) noexcept
    {
        slots[(std::size_t) writerSlot] = value;
        writerSlot = middle.exchange (writerSlot | freshBit, std::memory_order_acq_rel) & slotMask;
    }

    /** Reader side: whether a value was published since the last take. */
    bool hasNew() const noexcept { return (middle.load (std::memory_order_acquire) & freshBit) != 0; }

    /** Reader side: the latest published value, or null when nothing was published since
        the last call. The value stays valid until the next call. */
    const Value* takeLatest() noexcept
    {
        if ((middle.load (std::memory_order_acquire) & freshBit) == 0)
            return nullptr;

        readerSlot = middle.exchange (readerSlot, std::memory_order_acq_rel) & slotMask;
        return &slots[(std::size_t) readerSlot];
    }

private:
    static constexpr int freshBit = 4;
    static constexpr int slotMask = 3;

    std::array<Value, 3> slots {};
    std::atomic<int> middle { 1 };
    int writerSlot = 2; // writer side only
    int readerSlot = 0; // reader side only
};
