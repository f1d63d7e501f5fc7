/*
 * Implements the note engine. NoteEngineConfig::build turns output settings into fixed-size
 * outputs and port-and-channel keys with no duplicates. play compares each output's desired notes
 * with its key's memory and sends only the difference. configure carries that memory over to a new
 * configuration. silence and panic empty it. The sounding and remembered arrays are indexed by key
 * of the current config, so the memory stays consistent only when the configuration is changed
 * through configure.
 */
#include "engine/NoteEngine.h"

#include <algorithm>
#include <cstring>

namespace
{
// Only the wire value is clamped, for example 16 to 15 and -1 to 0. Keys keep the raw channel, so
// channels 15 and 16 are separate keys sharing wire channel 15.
int wireChannelOf (int channel) noexcept
{
    return juce::jlimit (0, 15, channel);
}

// Order and duplicates are dropped here, and NoteSet::add skips notes outside 0..127.
NoteSet setOf (const NoteList& notes) noexcept
{
    NoteSet set;
    for (const auto note : notes)
        set.add (note);
    return set;
}
} // namespace

bool Music::setVoicing (const int* notes, int count) noexcept
{
    // More than 128 notes is refused and leaves the voicing as it was; a count of zero copies
    // nothing.
    if (count < 0 || count > (int) voicing.size())
        return false;

    std::copy_n (notes, count, voicing.begin());
    voicingSize = count;
    return true;
}

bool NoteEngineConfig::build (const juce::Array<MidiOutputConfig>& outputs, const std::function<int (const juce::String&)>& portIndexOf,
                              NoteEngineConfig& result, juce::String& refusal)
{
    using namespace NoteEngineLimits;

    // Each output adds at most one key, so refusing more than maxOutputs outputs also keeps keys
    // from overflowing.
    if (outputs.size() > maxOutputs)
    {
        refusal = juce::String (outputs.size()) + " outputs are more than the " + juce::String (maxOutputs) + " one player takes";
        return false;
    }

    NoteEngineConfig built;
    for (const auto& output : outputs)
    {
        const auto typeBytes = output.type.getNumBytesAsUTF8();
        // The limit counts a terminator: up to 47 bytes are copied, and the zero-initialised
        // remainder of typeText ends the text.
        if (typeBytes >= (size_t) maxTypeTextBytes)
        {
            refusal = "an output type of " + juce::String ((int) typeBytes) + " bytes is longer than "
                      + juce::String (maxTypeTextBytes - 1);
            return false;
        }

        // Outputs match a key only on the same port index and raw channel; two outputs on port 0
        // channel 3 share key 0.
        const EngineKey key { portIndexOf (output.outputPortId), output.channel };
        int keyIndex = 0;
        while (keyIndex < built.numKeys && (built.keys[(size_t) keyIndex].port != key.port || built.keys[(size_t) keyIndex].channel != key.channel))
            ++keyIndex;
        if (keyIndex == built.numKeys)
            built.keys[(size_t) built.numKeys++] = key;

        auto& engineOutput = built.outputs[(size_t) built.numOutputs++];
        engineOutput.kind = outputKindOf (output.type);
        engineOutput.key = (std::uint8_t) keyIndex;
        engineOutput.wireChannel = (std::uint8_t) wireChannelOf (output.channel);
        engineOutput.octave = output.octave;
        std::memcpy (engineOutput.typeText.data(), output.type.toRawUTF8(), typeBytes);
    }

    // The result is written only after every output has passed, so a refusal leaves it untouched.
    result = built;
    return true;
}

EngineNoteDelta EngineNoteDelta::between (const NoteSet& soundingNow, const NoteList& desired) noexcept
{
    EngineNoteDelta delta;
    const auto wanted = setOf (desired);

    soundingNow.forEach ([&] (int note)
                         {
                             if (! wanted.contains (note))
                                 delta.offs.add (note); });

    NoteSet started;
    // If {60} is sounding and [60,64,64,67] is desired, no offs are sent and the ons are [64,67].
    // started keeps the repeated 64 from getting a second note-on.
    for (const auto note : desired)
    {
        if (! soundingNow.contains (note) && ! started.contains (note))
        {
            delta.ons.add (note);
            started.add (note);
        }
    }
    return delta;
}

NoteList NoteEngine::desiredNotes (const EngineOutput& output, const Music& music) const noexcept
{
    NoteList notes;
    forEachDesiredNote (output.kind, output.octave, music.scaleRoot, music.scaleClass, music.chordRoot, music.chordMask,
                        music.voicing.data(), music.voicingSize, [&notes] (int note)
                        { notes.add (note); });
    return notes;
}

void NoteEngine::configure (const NoteEngineConfig& newConfig, const Music& now, NoteSink& sink)
{
    // What a full pass would leave sounding on each new key: outputs sharing a key take
    // turns and the last one has the last word.
    std::array<NoteSet, NoteEngineLimits::maxOutputs> wanted {};
    for (int i = 0; i < newConfig.numOutputs; ++i)
        wanted[newConfig.outputs[(size_t) i].key] = setOf (desiredNotes (newConfig.outputs[(size_t) i], now));

    std::array<NoteSet, NoteEngineLimits::maxOutputs> kept {};
    std::array<bool, NoteEngineLimits::maxOutputs> keptRemembered {};

    // Old keys are matched to new ones by port and raw channel, the same rule build uses.
    for (int oldKey = 0; oldKey < config.numKeys; ++oldKey)
    {
        const auto& key = config.keys[(size_t) oldKey];
        int newKey = 0;
        while (newKey < newConfig.numKeys && (newConfig.keys[(size_t) newKey].port != key.port || newConfig.keys[(size_t) newKey].channel != key.channel))
            ++newKey;

        // A key no output uses any more is silenced and forgotten, which keeps the memory as
        // small as the configuration.
        if (newKey == newConfig.numKeys)
        {
            silenceKey (oldKey, sounding[(size_t) oldKey], sink);
            continue;
        }

        // Notes the new outputs still want keep sounding without being retriggered. Old {60,64}
        // against wanted {60,67} switches off 64 and keeps 60; 67 waits for the next play.
        NoteSet unwanted;
        sounding[(size_t) oldKey].forEach ([&] (int note)
                                           {
                                               if (wanted[(size_t) newKey].contains (note))
                                                   kept[(size_t) newKey].add (note);
                                               else
                                                   unwanted.add (note); });
        // silenceKey reads the old config's keys, so it must run before config is replaced below.
        silenceKey (oldKey, unwanted, sink);
        // A new key with no old counterpart keeps the defaults of an empty set and not remembered.
        keptRemembered[(size_t) newKey] = remembered[(size_t) oldKey];
    }

    config = newConfig;
    sounding = kept;
    remembered = keptRemembered;
}

void NoteEngine::play (const Music& music, bool includeScaleOutputs, NoteSink& sink, PassObserver* observer)
{
    for (int i = 0; i < config.numOutputs; ++i)
    {
        const auto& output = config.outputs[(size_t) i];
        // A chord-only pass leaves scale outputs and their key's notes as they are.
        if (! includeScaleOutputs && followsScale (output.kind))
            continue;

        const auto port = config.keys[output.key].port;
        auto& keyNotes = sounding[output.key];

        OutputDecision decision;
        decision.outputIndex = i;
        decision.output = &output;
        decision.desired = desiredNotes (output, music);
        // Captured before the delta, so the observer sees the state the messages start from.
        decision.soundingBefore = keyNotes;
        decision.fromVoicing = output.kind == OutputKind::chordVoicing && music.voicingSize > 0;

        if (observer != nullptr)
            observer->outputDecided (decision);

        const auto delta = EngineNoteDelta::between (keyNotes, decision.desired);
        for (const auto note : delta.offs)
            sink.noteOff (port, output.wireChannel, note);
        for (const auto note : delta.ons)
            sink.noteOn (port, output.wireChannel, note);

        // An output sharing a key sees the previous output's notes as sounding, so it switches off
        // whatever it does not want. The last output decides what stays on.
        keyNotes = setOf (decision.desired);
        remembered[output.key] = true;

        if (observer != nullptr)
            observer->outputPlayed (decision, keyNotes);
    }
}

void NoteEngine::silence (NoteSink& sink)
{
    for (int key = 0; key < config.numKeys; ++key)
        silenceKey (key, sounding[(size_t) key], sink);
    // remembered survives, so a following panic still knows which keys were played.
    sounding = {};
}

void NoteEngine::panic (NoteSink& sink)
{
    silence (sink);

    // Catches what the memory cannot know of: each port and wire channel once.
    for (int key = 0; key < config.numKeys; ++key)
    {
        if (! remembered[(size_t) key])
            continue;

        const auto port = config.keys[(size_t) key].port;
        const auto channel = wireChannelOf (config.keys[(size_t) key].channel);
        bool seen = false;
        // Dedupe by port and wire channel. Keys on channels 15 and 16 of one port send a single
        // controller 123 on channel 15.
        for (int earlier = 0; earlier < key && ! seen; ++earlier)
            seen = remembered[(size_t) earlier] && config.keys[(size_t) earlier].port == port
                   && wireChannelOf (config.keys[(size_t) earlier].channel) == channel;
        if (! seen)
            sink.allNotesOff (port, channel);
    }
}

NoteSet NoteEngine::soundingOn (int port, int channel) const noexcept
{
    const auto key = keyIndexOf (port, channel);
    // Returns an empty set when the port and channel form no key of the configuration.
    return key >= 0 ? sounding[(size_t) key] : NoteSet {};
}

void NoteEngine::assumeSounding (int port, int channel, const NoteSet& notes) noexcept
{
    // A port and channel outside the configuration are ignored.
    if (const auto key = keyIndexOf (port, channel); key >= 0)
    {
        sounding[(size_t) key] = notes;
        remembered[(size_t) key] = true;
    }
}

// Returns the first match, which is the only one because build never adds a key twice.
int NoteEngine::keyIndexOf (int port, int channel) const noexcept
{
    for (int key = 0; key < config.numKeys; ++key)
        if (config.keys[(size_t) key].port == port && config.keys[(size_t) key].channel == channel)
            return key;
    return -1;
}

// The clamped wire channel is used here, while the key keeps its configured value.
void NoteEngine::silenceKey (int key, const NoteSet& notes, NoteSink& sink)
{
    const auto port = config.keys[(size_t) key].port;
    const auto channel = wireChannelOf (config.keys[(size_t) key].channel);
    notes.forEach ([&] (int note)
                   { sink.noteOff (port, channel, note); });
}
