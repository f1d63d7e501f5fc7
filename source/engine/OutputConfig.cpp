#include "engine/OutputConfig.h"

#include "common/UntrustedText.h"

#include <iterator>

namespace
{
// The page may send a type as its integer code instead of its name.
juce::String typeFromCode (int code)
{
    static const char* const namesByCode[] = {
        OutputTypes::scalePitchClasses,
        OutputTypes::scaleRoot,
        OutputTypes::scaleClass,
        OutputTypes::chordRoot,
        OutputTypes::chordVoicing,
        OutputTypes::hostScale,
    };

    if (code >= 0 && code < (int) std::size (namesByCode))
        return namesByCode[code];

    return "unknown";
}

juce::String readType (const juce::var& value)
{
    // Only a value that fits 32 bits counts as a code; a larger integer keeps its digits.
    if (value.isInt())
        return typeFromCode ((int) value);

    return value.toString();
}
} // namespace

bool OutputTypes::followsScale (const juce::String& type)
{
    return type == scalePitchClasses || type == scaleRoot || type == scaleClass || type == hostScale;
}

juce::Array<MidiOutputConfig> readOutputConfigs (const juce::var& settings)
{
    juce::Array<MidiOutputConfig> outputs;

    if (const auto* elements = settings.getArray())
    {
        for (const auto& element : *elements)
        {
            if (! UntrustedText::isJsonObject (element))
                continue;

            MidiOutputConfig output;
            output.type = readType (element.getProperty ("type", {}));
            output.outputPortId = element.getProperty ("outputPortId", {}).toString();
            output.channel = UntrustedText::toInt (element.getProperty ("channel", 0));
            output.octave = UntrustedText::toInt (element.getProperty ("octave", 0));

            if (output.type.isNotEmpty() && output.outputPortId.isNotEmpty())
                outputs.add (output);
        }
    }

    return outputs;
}
