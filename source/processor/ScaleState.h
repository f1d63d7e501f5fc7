#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

/**
    The current scale: its name and root, with the spin lock that guards them. The audio
    thread follows the host's parameters into it (`follow`); restores and tests write it
    (`write`). Every holder of the lock keeps it for a few instructions only.
*/
class ScaleState
{
public:
    struct Now
    {
        juce::String name;
        int root = 0;
    };

    /** A copy of both, taken together. Not for the audio thread (copies a string). */
    Now read() const
    {
        const juce::SpinLock::ScopedLockType scale (lock);
        return { scaleName, root };
    }

    int readRoot() const noexcept
    {
        const juce::SpinLock::ScopedLockType scale (lock);
        return root;
    }

    /** Writers other than the audio thread. `alsoUnderLock` runs inside the same lock (a
        restore moves the parameters together with the scale). The next block compares
        again. The name released is released after the lock. */
    template <typename Also>
    void write (const juce::String& name, int newRoot, Also&& alsoUnderLock)
    {
        juce::String released;
        {
            const juce::SpinLock::ScopedLockType scale (lock);
            released = std::move (keepAlive);
            scaleName = name;
            keepAlive = scaleName;
            root = newRoot;
            alsoUnderLock();
            generation.fetch_add (1, std::memory_order_release);
        }
    }

    void write (const juce::String& name, int newRoot)
    {
        write (name, newRoot, [] {});
    }

    /**
        Audio thread: takes the parameters' root and class into the scale. `readParameters (r, c)`
        reads them (again under the lock, where a restore moves them together with the
        scale); `classNameAt (c)` names a class with a string that outlives the call. True
        when the scale moved; `r` and `c` are the values taken. No allocation, and no lock
        while nothing changed.
    */
    template <typename ReadParameters, typename ClassNameAt>
    bool follow (ReadParameters&& readParameters, ClassNameAt&& classNameAt, int numClasses, int& r, int& c) noexcept
    {
        readParameters (r, c);
        if (generation.load (std::memory_order_acquire) == audioGeneration && r == audioKnownRoot && c == audioKnownClass)
            return false;

        const juce::SpinLock::ScopedLockType scale (lock);
        readParameters (r, c);
        const juce::String& name = classNameAt (c);

        // Assigning a string the class list keeps alive never frees one here.
        const auto changed = r != root || name != scaleName;
        if (changed)
        {
            root = r;
            scaleName = name;
        }

        audioGeneration = generation.load (std::memory_order_relaxed);
        audioKnownRoot = r;
        audioKnownClass = juce::isPositiveAndBelow (c, numClasses) ? c : -1;
        return changed;
    }

    /** Audio thread: whether a writer other than the block moved the scale since the
        block last followed the parameters. */
    bool writtenSinceFollow() const noexcept { return generation.load (std::memory_order_acquire) != audioGeneration; }

    /** Audio thread: a scale the block makes current without the parameters (a step of the
        timeline). `follow` keeps it until the parameters move or another writer writes.
        `classNameAt` as for `follow`. */
    template <typename ClassNameAt>
    void overlay (int newRoot, int classIndex, ClassNameAt&& classNameAt) noexcept
    {
        const juce::SpinLock::ScopedLockType scale (lock);
        root = newRoot;
        scaleName = classNameAt (classIndex);
    }

private:
    juce::String scaleName { "major" };
    int root = 0;
    mutable juce::SpinLock lock;

    // Bumped by every writer but the audio thread, so that an idle block skips the lock
    // while nothing changed.
    std::atomic<std::uint32_t> generation { 0 };

    // The last name written off the audio thread, so that the audio thread's assignment of
    // a class name never frees a string.
    juce::String keepAlive { scaleName };

    // The audio thread's view of what it last compared, valid while `generation` holds.
    std::uint32_t audioGeneration = ~0u;
    int audioKnownRoot = -1;
    int audioKnownClass = -1;
};
