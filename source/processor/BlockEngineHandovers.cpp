/*
 * Takes what other threads hand to the block engine: each call publishes its value through a
 * handover or an atomic flag, then posts `wake` so that the next block looks. Marker requests go
 * into a fixed FIFO of note pairs, and `markerWriters` guards every touch of that FIFO.
 * `waitingMarkers` turns the ready pairs into note-ons. `writeTrace` logs the counters that blocks
 * raised, then sets them back to zero.
 */
#include "processor/BlockEngine.h"

#include "persistence/DiagLog.h"

// The engine's other side: what other threads hand to the next block, and the worker's
// trace of what blocks decided. Nothing here runs on the audio thread.

void BlockEngine::handPlaySettings (const PlaySettings& settings) noexcept
{
    // Markers are switched before the settings are published, and `wake` is posted last, after
    // everything the block may read.
    setMarkersEnabled (settings.markers);
    settingsHandover.publish (settings);
    timeline.setFollowing (settings.followTransport);
    wake.post();
}

void BlockEngine::handChordChoices (const ChordChoices& choices) noexcept
{
    chordChoicesHandover.publish (choices);
    wake.post();
}

void BlockEngine::handScaleChoices (int list, const ScaleChoices& choices) noexcept
{
    // The list index is clamped, so 5 publishes to list 1 and -1 to list 0.
    scaleChoicesHandover[(size_t) juce::jlimit (0, 1, list)].publish (choices);
    wake.post();
}

void BlockEngine::requestEndAll() noexcept
{
    // The flag is stored before `wake` is posted, so a block that takes the wake also sees the
    // request.
    endAllRequested.store (true, std::memory_order_release);
    wake.post();
}

void BlockEngine::requestPanic()
{
    // The host player is asked first, then the engine's own flag is raised.
    hostPlayer.requestPanic();
    panicRequested.store (true, std::memory_order_release);
    wake.post();
}

void BlockEngine::queueMarkers (int root, int classKey) noexcept
{
    if (! markersEnabled.load (std::memory_order_relaxed))
        return;

    // The FIFO itself allows one writer, so this mutex lets any number of threads queue markers;
    // `waitingMarkers` takes the same mutex.
    const std::lock_guard<std::mutex> writing (markerWriters);
    const auto scope = markerFifo.write (1);
    if (scope.blockSize1 + scope.blockSize2 == 0)
        return; // no block has run for 512 scale picks: the older ones are enough

    // The one slot written is in the first part of the write scope, or in the wrapped second part
    // when the first is empty.
    auto& pair = markerSlots[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
    // A value out of range is stored as -1, which `waitingMarkers` skips, so a root of 12 sends no
    // root note.
    pair[0] = (std::int8_t) (root >= 0 && root < 12 ? root : -1);
    pair[1] = (std::int8_t) (classKey >= 0 && classKey < 128 ? classKey : -1);
    wake.post();
}

juce::MidiBuffer BlockEngine::waitingMarkers() const
{
    const std::lock_guard<std::mutex> writing (markerWriters);
    juce::MidiBuffer markers;
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    // Calling `prepareToRead` without `finishedRead` leaves the read position where it was, so
    // these markers stay queued.
    markerFifo.prepareToRead (markerFifo.getNumReady(), start1, size1, start2, size2);
    const auto add = [&] (int start, int count)
    {
        for (int i = start; i < start + count; ++i)
            for (int channel = 0; channel < 2; ++channel)
                if (const auto key = markerSlots[(size_t) i][(size_t) channel]; key >= 0)
                    markers.addEvent (juce::MidiMessage::noteOn (channel + 1, key, (juce::uint8) 127), 0);
    };
    add (start1, size1);
    add (start2, size2);
    return markers;
}

void BlockEngine::selectSlotFromPage (int slot) noexcept
{
    slotFromPage.store (true);
    sketchpadSlot.store (slot);
    wake.post();
}

void BlockEngine::writeTrace()
{
    hostPlayer.writeTrace();

    // The exchange reads and zeroes the count in one step, so blocks counted meanwhile appear in
    // the next trace.
    if (const auto blocks = oversizedBlocks.exchange (0, std::memory_order_relaxed); blocks > 0)
        DiagLog::log ("[K] " + std::to_string (blocks) + " blocks carried more than " + std::to_string (maxIncomingBytes)
                      + " bytes of MIDI: they passed as they came, the keys unplayed, after every note the keys held ended");

    if (const auto refused = refusedEvents.exchange (0, std::memory_order_relaxed); refused > 0)
        DiagLog::log ("[B] " + std::to_string (refused) + " note-ons, controllers or marker notes were not sent: "
                      + "the host's MIDI buffer had no room for them for many blocks");
}
