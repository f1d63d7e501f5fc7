#include "engine/OutputConfig.h"

#include "common/UntrustedText.h"

namespace
{
/** Every output type: its text, its kind, and whether it follows the scale. The page may
    send a type as its integer code, which is its row here (the last row has none). */
struct OutputTypeRow
{
    const char* text;
    OutputKind kind;
    bool followsScale;
};

constexpr OutputTypeRow outputTypes[] = {
    { OutputTypes::scalePitchClasses, OutputKind::scalePitchClasses, true },
    { OutputTypes::scaleRoot, OutputKind::scaleRoot, true },
    { OutputTypes::scaleClass, OutputKind::scaleClass, true },
    { OutputTypes::chordRoot, OutputKind::chordRoot, false },
    { OutputTypes::chordVoicing, OutputKind::chordVoicing, false },
    { OutputTypes::hostScale, OutputKind::hostScale, true },
    { OutputTypes::chordPitchClasses, OutputKind::chordPitchClasses, false },
};
constexpr int numTypeCodes = 6;

juce::String readType (const juce::var& value)
{
    // Only a value that fits 32 bits counts as a code; a larger integer keeps its digits.
    if (value.isInt())
    {
        const auto code = (int) value;
        return juce::isPositiveAndBelow (code, numTypeCodes) ? outputTypes[code].text : "unknown";
    }

    return value.toString();
}
} // namespace

OutputKind outputKindOf (const juce::String& type)
{
    for (const auto& row : outputTypes)
        if (type == row.text)
            return row.kind;
    return OutputKind::unknown;
}

bool followsScale (OutputKind kind) noexcept
{
    for (const auto& row : outputTypes)
        if (row.kind == kind)
            return row.followsScale;
    return false;
}

bool OutputTypes::followsScale (const juce::String& type)
{
    return ::followsScale (outputKindOf (type));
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
