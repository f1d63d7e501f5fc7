#include "processor/HostMidiOut.h"

HostMidiOut::HostMidiOut (BlockWake& wakeToPost) :
    wake (wakeToPost),
    queue (wakeToPost)
{
    // Reserved once, so that queueing a marker never allocates.
    markers.ensureSize ((size_t) capacityBytes);
}

juce::MidiBuffer HostMidiOut::waitingMarkers() const
{
    const juce::ScopedLock held (lock);
    return markers;
}
