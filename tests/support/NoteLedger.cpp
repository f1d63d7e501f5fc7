/*
 * Tallies note-ons and note-offs per (port, channel, note) as messages arrive, then compares those
 * tallies with what the processor believes is sounding. add decodes one raw message. addFrom
 * replays the unread tail of a growing recording and returns where the next call should resume, so
 * each message is counted once. findMismatches builds the believed counts and reports each key
 * whose two counts differ.
 */
#include "NoteLedger.h"

void NoteLedger::add (const juce::String& portId, const std::vector<juce::uint8>& message)
{
    // Shorter messages are dropped, so the three indexes below stay in range.
    if (message.size() < 3)
        return;

    const auto kind = message[0] & 0xf0;
    const auto channel = message[0] & 0x0f;
    const auto note = message[1] & 0x7f;

    // A note-on with velocity 0 counts as a note-off: 0x93 0x3c 0x00 on port "a" lowers ("a", 3,
    // 60).
    if (kind == 0x90 && message[2] > 0)
    {
        ++sounding[{ portId, channel, note }];
        ++noteOns;
    }
    else if (kind == 0x80 || kind == 0x90)
    {
        // An off without an earlier on leaves a negative count, which is kept and reported.
        --sounding[{ portId, channel, note }];
        ++noteOffs;
    }
}

size_t NoteLedger::addFrom (const juce::String& portId, const std::vector<std::vector<juce::uint8>>& messages, size_t from)
{
    for (auto i = from; i < messages.size(); ++i)
        add (portId, messages[i]);
    // Passing this back as `from` next time reads only messages added since.
    return messages.size();
}

juce::StringArray NoteLedger::findMismatches (const std::map<juce::String, std::set<int>>& soundingPerKey,
                                              const juce::StringArray& portIds,
                                              const std::map<std::tuple<juce::String, int, int>, int>& alsoSounding) const
{
    std::map<std::tuple<juce::String, int, int>, int> believed;
    for (const auto& [where, count] : alsoSounding)
        if (portIds.contains (std::get<0> (where)))
            believed[where] += count;

    for (const auto& [key, notes] : soundingPerKey)
    {
        // Splitting at the last colon keeps colons inside a port id: "x:y:4" gives port "x:y",
        // channel 4.
        const auto colon = key.lastIndexOfChar (':');
        const auto portId = key.substring (0, colon);
        if (colon < 0 || ! portIds.contains (portId))
            continue;

        // Clamped as on the wire, so "p:20" reads as channel 15.
        const auto channel = juce::jlimit (0, 15, key.substring (colon + 1).getIntValue());
        for (const auto note : notes)
            ++believed[{ portId, channel, note }];
    }

    juce::StringArray mismatches;
    const auto describe = [&] (const std::tuple<juce::String, int, int>& where, int heard, int thought)
    {
        mismatches.add (std::get<0> (where) + " channel " + juce::String (std::get<1> (where)) + " note "
                        + juce::String (std::get<2> (where)) + ": sounding " + juce::String (heard) + ", believed "
                        + juce::String (thought));
    };

    for (const auto& [where, count] : sounding)
    {
        const auto found = believed.find (where);
        const auto thought = found == believed.end() ? 0 : found->second;
        if (count != thought)
            describe (where, count, thought);
    }

    // Catches believed notes the ports never switched on. Ledger entries back at 0 match an absent
    // belief and stay silent.
    for (const auto& [where, count] : believed)
        if (sounding.find (where) == sounding.end())
            describe (where, 0, count);

    return mismatches;
}
