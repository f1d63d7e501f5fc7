#pragma once

#include "engine/Progression.h"
#include "processor/LatestValue.h"

#include <cstdint>

/** Where the host's play head is in a block, as the block read it. */
struct BlockTransport
{
    bool playing = false;
    bool hasPosition = false; // a position in quarter notes and a tempo were both given
    double ppq = 0.0; // at the block's first sample
    double bpm = 120.0;
};

/**
    The tablature's steps on the host's timeline. The first step starts at quarter note 0,
    each lasts its beats, and the steps repeat over their total.

    Audio thread: `process` finds in a block where a step starts sounding, at the first
    sample at or after its beat, and where the steps' notes end (a stop, a position the host
    does not give, or following turned off); the owner plays each change. A locate, a loop
    or a tempo change needs no notice: the step under the new position starts at the
    block's first sample when it is not the one sounding.

    Writers (`setProgression`, `setFollowing`) are serialised by the caller.
*/
class HostTimeline
{
public:
    class Changes
    {
    public:
        virtual ~Changes() = default;

        /** Step `index` sounds from `sample` on. False when it could not start in this
            block; it is tried again at the start of the next. */
        virtual bool stepStarts (int sample, int index, const ProgressionStep& step) noexcept = 0;

        /** The steps' notes end at `sample`. */
        virtual void stepsEnd (int sample) noexcept = 0;
    };

    //==============================================================================
    // Any thread but the audio thread, one at a time.
    void setProgression (const Progression& progression) noexcept;
    void setFollowing (bool follow) noexcept;

    //==============================================================================
    // Audio thread.
    void process (const BlockTransport& transport, int numSamples, double sampleRate, Changes& changes) noexcept;

    /** Whether `process` has anything to do: while nothing follows the transport and
        nothing was handed over, a block skips it. */
    bool mayAct() const noexcept { return active || (current != nullptr && current->following) || handover.hasNew(); }

    /** The step sounding after the last block: -1 for none. */
    int soundingStep() const noexcept { return sounding; }

    /** Forgets the step sounding: the next block with a position starts the one under
        the play head (its notes were ended by the owner). */
    void forgetSounding() noexcept
    {
        active = false;
        sounding = -1;
    }

    /** Whether the steps follow the transport now, as the last block saw it. */
    bool isFollowing() const noexcept { return current != nullptr && current->following; }

    /** More boundaries than this in one block wait for the next block. */
    static constexpr int maxChangesPerBlock = 1024;

private:
    struct Settings
    {
        Progression progression;
        std::uint32_t progressionSerial = 0; // moves with every new tablature
        bool following = false;
    };

    void start (int sample, int index, Changes& changes) noexcept;

    // Writers' side.
    Settings staged;
    LatestValue<Settings> handover;

    // Audio side.
    const Settings* current = nullptr; // the handover's slot, valid until the next take
    std::uint32_t progressionTaken = 0;
    bool followingTaken = false;
    double expectedPpq = 0.0; // where the last block said the play head would be now
    int sounding = -1;
    bool active = false; // a step has started since the steps last ended
    bool retry = false; // a step could not start: the next block starts what is under the play head
};
