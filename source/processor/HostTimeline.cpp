#include "processor/HostTimeline.h"

#include <algorithm>
#include <cmath>

// Audio thread only, but for the two setters: nothing in `process` allocates, waits or
// makes a system call.

namespace
{
// Tempos outside this range are taken as no position at all.
constexpr double lowestBpm = 1.0;
constexpr double highestBpm = 1000.0;

// A boundary this close to a sample (in samples) lands on it: the host's position and
// the step's beat are both rounded.
constexpr double sampleTolerance = 1.0e-6;
} // namespace

void HostTimeline::setProgression (const Progression& progression) noexcept
{
    staged.progression = progression;
    ++staged.progressionSerial;
    handover.publish (staged);
}

void HostTimeline::setFollowing (bool follow) noexcept
{
    staged.following = follow;
    handover.publish (staged);
}

void HostTimeline::process (const BlockTransport& transport, int numSamples, double sampleRate, Changes& changes) noexcept
{
    if (const auto* latest = handover.takeLatest())
    {
        // A new tablature, or following turned on, plays from the step under the play head
        // at once; anything else handed over (the same settings again) changes nothing.
        if (latest->progressionSerial != progressionTaken || (latest->following && ! followingTaken))
            retry = true;
        progressionTaken = latest->progressionSerial;
        followingTaken = latest->following;
        current = latest;
    }

    const auto follows = current != nullptr && current->following && current->progression.totalBeats() > 0;
    const auto positioned = transport.playing && transport.hasPosition && std::isfinite (transport.ppq)
                            && transport.bpm >= lowestBpm && transport.bpm <= highestBpm && sampleRate > 0.0;

    if (! follows || ! positioned || numSamples <= 0)
    {
        if (active && numSamples > 0)
        {
            changes.stepsEnd (0);
            active = false;
            sounding = -1;
        }
        return;
    }

    const auto& progression = current->progression;
    const auto quartersPerSample = transport.bpm / 60.0 / sampleRate;

    // A position a sample or two from where the last block said the play head would be is
    // the same place, rounded: taking it as given would start the step before a boundary
    // that was already crossed, then cross it again.
    auto ppq = transport.ppq;
    if (active && std::abs (ppq - expectedPpq) <= 2.0 * quartersPerSample)
        ppq = expectedPpq;
    expectedPpq = ppq + quartersPerSample * numSamples;

    const auto first = progression.stepAt (ppq);
    if (! active || retry || first != sounding)
    {
        retry = false;
        start (0, first, changes);
    }

    auto boundary = progression.nextBoundaryAfter (ppq);
    for (int changesMade = 0; boundary > ppq && changesMade < maxChangesPerBlock; ++changesMade)
    {
        const auto samples = std::ceil ((boundary - ppq) / quartersPerSample - sampleTolerance);
        if (! (samples < (double) numSamples))
            break;

        start (std::max ((int) samples, 0), progression.stepAt (boundary), changes);
        boundary = progression.nextBoundaryAfter (boundary);
    }
}

void HostTimeline::start (int sample, int index, Changes& changes) noexcept
{
    const auto wasActive = active;
    active = true;

    if (index < 0)
    {
        // Before the song's start: nothing sounds.
        if (wasActive && sounding >= 0)
            changes.stepsEnd (sample);
        sounding = -1;
        return;
    }

    if (changes.stepStarts (sample, index, current->progression.steps[(size_t) index]))
    {
        sounding = index;
    }
    else
    {
        sounding = -1;
        retry = true;
    }
}
