/*
 * Test hosting helpers that load the built plug-in bundles through JUCE's own VST3 and LV2
 * hosting. builtFormats names each bundle, describe checks that a search of the bundle's folder
 * finds that plug-in alone and returns its one description, and instantiate creates the instance
 * from it. runBlock sends host events through processBlock, reports whether the audio changed, and
 * uses takeHostEvents to separate the events that came back from those the plug-in added.
 * hostStateWith takes the host's own saved state as a template and swaps in given plug-in bytes,
 * so a test can restore any plug-in state in either format.
 */
#include "HostedPlugin.h"

#include <algorithm>

namespace HostedPlugin
{
namespace
{
// OVERDECK_HOST_VST3_BUNDLE / OVERDECK_HOST_LV2_BUNDLE point the tests at other bundles,
// e.g. installed ones.
juce::String bundlePath (const char* variable, const char* built)
{
    // getEnvironmentVariable returns `built` when the variable is unset, so the compiled-in bundle
    // is the default.
    return juce::SystemStats::getEnvironmentVariable (variable, built);
}
} // namespace

std::vector<Format> builtFormats()
{
    const juce::File vst3Bundle { bundlePath ("OVERDECK_HOST_VST3_BUNDLE", OVERDECK_TEST_VST3_BUNDLE) };
    // The VST3 entry is identified by its bundle path and the LV2 entry by its URI; the last flag,
    // controllersKeepTiming, is true only for LV2.
    const juce::File lv2Bundle { bundlePath ("OVERDECK_HOST_LV2_BUNDLE", OVERDECK_TEST_LV2_BUNDLE) };

    // lilv resolves bundles from absolute folder paths only.
    return {
        { "VST3", []
          { return std::make_unique<juce::VST3PluginFormat>(); },
          vst3Bundle.getFullPathName(), vst3Bundle.getFullPathName(), vst3Bundle.getParentDirectory().getFullPathName(), false },
        { "LV2", []
          { return std::make_unique<juce::LV2PluginFormat>(); },
          lv2Bundle.getFullPathName(), OVERDECK_TEST_LV2_URI, lv2Bundle.getParentDirectory().getFullPathName(), true },
    };
}

std::unique_ptr<juce::PluginDescription> describe (juce::AudioPluginFormat& format, const Format& which, juce::String& error)
{
    if (! juce::File (which.bundlePath).exists())
    {
        error = "bundle not built: " + which.bundlePath;
        return {};
    }

    // The search must find this plug-in and nothing else: anything more was loaded from
    // outside the folder under test (for LV2: LV2_PATH unset, see ConfinedLv2Path.cpp).
    const auto found = format.searchPathsForPlugins (juce::FileSearchPath (which.searchFolder), false, false);
    // The comparison is exact: a result with this plug-in plus any other, or with nothing, fails
    // the same way.
    if (found != juce::StringArray (which.identifier))
    {
        error = "search of " + which.searchFolder + " (LV2_PATH=" + juce::SystemStats::getEnvironmentVariable ("LV2_PATH", "unset")
                + ") found [" + found.joinIntoString (", ") + "], expected only " + which.identifier;
        return {};
    }

    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, which.identifier);

    // Exactly one type is required; a bundle with none or several is reported with its count.
    if (types.size() != 1)
    {
        error = juce::String (types.size()) + " plug-in types in " + which.identifier;
        return {};
    }

    // The description is copied because `types` owns its entries and frees them on return.
    return std::make_unique<juce::PluginDescription> (*types[0]);
}

std::unique_ptr<juce::AudioPluginInstance> instantiate (juce::AudioPluginFormat& format,
                                                        const juce::PluginDescription& description,
                                                        double sampleRate, int blockSize, juce::String& error)
{
    // Called on the message thread, so the format creates the instance synchronously.
    return format.createInstanceFromDescription (description, sampleRate, blockSize, error);
}

std::vector<Event> eventsOf (const juce::MidiBuffer& buffer)
{
    std::vector<Event> events;
    for (const auto metadata : buffer)
        events.push_back ({ metadata.samplePosition,
                            std::vector<juce::uint8> (metadata.data, metadata.data + metadata.numBytes) });
    return events;
}

juce::String describe (const std::vector<Event>& events)
{
    juce::StringArray parts;
    for (const auto& event : events)
        parts.add ("@" + juce::String (event.sample) + " "
                   + juce::String::toHexString (event.bytes.data(), (int) event.bytes.size()));
    return "[" + parts.joinIntoString ("; ") + "]";
}

BlockResult runBlock (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& audioIn,
                      const std::vector<Event>& hostEvents, bool controllersKeepTiming)
{
    // The copy is processed so that audioIn stays intact for the comparison below.
    juce::AudioBuffer<float> audio (audioIn);
    juce::MidiBuffer midi;
    for (const auto& event : hostEvents)
        midi.addEvent (event.message(), event.sample);

    instance.processBlock (audio, midi);

    BlockResult result;

    // Any sample that differs, compared with exact float inequality and only over audioIn's
    // channels, clears the flag.
    result.audioUnchanged = true;
    for (int channel = 0; channel < audioIn.getNumChannels(); ++channel)
        for (int i = 0; i < audioIn.getNumSamples(); ++i)
            if (audio.getSample (channel, i) != audioIn.getSample (channel, i))
                result.audioUnchanged = false;

    auto returned = eventsOf (midi);
    // takeHostEvents erases matched events from `returned`, so what is left afterwards is only
    // what the plug-in added.
    result.hostEventsMissing = takeHostEvents (hostEvents, returned, controllersKeepTiming);
    result.added = std::move (returned);
    return result;
}

std::vector<Event> takeHostEvents (const std::vector<Event>& hostEvents, std::vector<Event>& returned, bool controllersKeepTiming)
{
    std::vector<Event> missing;
    for (const auto& sent : hostEvents)
    {
        const auto message = sent.message();
        // For example, with controllersKeepTiming false, a controller sent at sample 40 and
        // returned at sample 0 still matches; a note must come back at its own sample.
        const bool timingMayMove = ! controllersKeepTiming
                                   && (message.isController() || message.isPitchWheel() || message.isChannelPressure());

        // The first match is taken and erased, so two identical sent events need two returned
        // events, and an event that is returned once can satisfy only one of them.
        const auto match = std::find_if (returned.begin(), returned.end(), [&] (const Event& back)
                                         { return back.bytes == sent.bytes && (timingMayMove || back.sample == sent.sample); });

        if (match == returned.end())
            missing.push_back (sent);
        else
            returned.erase (match);
    }
    return missing;
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const Format& format, const juce::String& parameterId)
{
    // VST3 parameters are found by the ID's hashCode masked to 31 bits, as a decimal string; LV2
    // parameters by "des:", the plug-in URI, ":" and the ID.
    const auto wanted = juce::String (format.label) == "VST3"
                            ? juce::String ((juce::uint32) parameterId.hashCode() & 0x7fffffffu)
                            : "des:" + format.identifier + ":" + parameterId;
    for (auto* parameter : instance.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (hosted->getParameterID() == wanted)
                return parameter;
    // Null when no hosted parameter has this ID.
    return nullptr;
}
juce::MemoryBlock hostStateWith (juce::AudioPluginInstance& instance, const std::vector<std::uint8_t>& pluginState)
{
    juce::MemoryBlock hostState;
    // The host's current state supplies the framing that the restore expects around the plug-in's
    // block.
    instance.getStateInformation (hostState);
    const juce::MemoryBlock plugin (pluginState.data(), pluginState.size());
    juce::MemoryBlock result;

    // VST3: JUCE's hosting keeps the component's chunk, in base 64, in its own XML.
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
    {
        auto* chunk = xml->getChildByName ("IComponent");
        // Without a component chunk, the empty result is returned.
        if (chunk == nullptr)
            return result;

        chunk->deleteAllTextElements();
        chunk->addTextElement (plugin.toBase64Encoding());
        // With the controller's chunk removed, the restored state carries only the replaced
        // component bytes.
        xml->removeChildElement (xml->getChildByName ("IEditController"), true);
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
        return result;
    }

    // LV2: lilv's Turtle text, where the plug-in's block is the one string literal in
    // JUCE's base-64 form ("<size>.<digits>").
    const auto text = hostState.toString();
    // Quoted literals are checked in order, and the first of the form "<digits>.<base-64
    // characters>" is replaced; for example "12.Ab+" matches, while "a.b" fails because its size
    // part is not digits.
    for (int open = text.indexOfChar ('"'); open >= 0;)
    {
        const auto close = text.indexOfChar (open + 1, '"');
        if (close < 0)
            break;

        const auto literal = text.substring (open + 1, close);
        const auto size = literal.upToFirstOccurrenceOf (".", false, false);
        if (literal.contains (".") && size.isNotEmpty() && size.containsOnly ("0123456789")
            && literal.fromFirstOccurrenceOf (".", false, false).containsOnly (".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"))
        {
            // substring (0, open + 1) keeps the opening quote and substring (close) starts at the
            // closing one, so the new bytes stay inside the same literal.
            const auto replaced = text.substring (0, open + 1) + plugin.toBase64Encoding() + text.substring (close);
            result.append (replaced.toRawUTF8(), replaced.getNumBytesAsUTF8());
            return result;
        }
        // The search resumes after the closing quote, so that quote is never taken as the opening
        // of the next literal.
        open = text.indexOfChar (close + 1, '"');
    }
    // Empty when no literal matched; the tests assert a non-zero size before restoring.
    return result;
}
} // namespace HostedPlugin
