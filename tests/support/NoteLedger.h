#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <set>
#include <tuple>
#include <vector>

/**
    Counts the note-ons and note-offs that reached MIDI ports and compares what they leave
    sounding with what the processor believes is sounding.

    A note sounds on a port and channel as many times as it was switched on minus the
    times it was switched off. The processor's belief for that port and channel is the
    number of output keys ("port:channel", the channel clamped to 0..15 as on the wire)
    whose sounding notes hold the note. The two must agree for every note of every port
    given.
*/
class NoteLedger
{
public:
    /** Adds one message as received by a port; anything but a note-on or note-off is ignored. */
    void add (const juce::String& portId, const std::vector<juce::uint8>& message);

    /** Adds messages [from, end) of a port's recording; returns the new end. */
    size_t addFrom (const juce::String& portId, const std::vector<std::vector<juce::uint8>>& messages, size_t from);

    /** Every disagreement with `soundingPerKey` (output key -> notes, as
        deviceNotesSounding reads them) on the given ports, one line each; empty when they
        agree. `alsoSounding` adds what else the processor accounts for, as (port, channel,
        note) -> count: the notes the page played itself. Both must be read while nothing
        else plays. */
    juce::StringArray findMismatches (const std::map<juce::String, std::set<int>>& soundingPerKey,
                                      const juce::StringArray& portIds,
                                      const std::map<std::tuple<juce::String, int, int>, int>& alsoSounding = {}) const;

    int totalNoteOns() const { return noteOns; }
    int totalNoteOffs() const { return noteOffs; }

private:
    std::map<std::tuple<juce::String, int, int>, int> sounding; // (port, channel, note) -> count
    int noteOns = 0, noteOffs = 0;
};
