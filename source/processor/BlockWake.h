#pragma once

#include <atomic>

/**
    Tells the audio thread that something was handed to it since its last look, so that a
    block in which nothing changed can skip all its steps. Any thread posts after it has
    published what it hands over; the block takes the flag before it looks.
*/
class BlockWake
{
public:
    void post() noexcept { posted.store (true, std::memory_order_release); }

    /** Audio thread: whether anything was posted since the last call. */
    bool take() noexcept { return posted.load (std::memory_order_acquire) && posted.exchange (false, std::memory_order_acq_rel); }

private:
    std::atomic<bool> posted { true };
};
