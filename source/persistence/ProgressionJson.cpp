#include "persistence/ProgressionJson.h"

#include "common/UntrustedText.h"
#include "engine/ScaleModel.h"

#include <cmath>

namespace
{
/** As the page reads beats: a number or a number's text, cut to a whole number and
    clamped; anything else is the default. */
int beatsOf (const juce::var& value)
{
    double number = 0.0;
    if (value.isInt() || value.isInt64() || value.isDouble())
        number = value;
    else if (value.isString() && value.toString().trim().isNotEmpty()
             && value.toString().trim().containsOnly ("0123456789.-+eE"))
        number = value.toString().trim().getDoubleValue();
    else
        return 4;

    if (! std::isfinite (number))
        return 4;
    return (int) juce::jlimit (1.0, (double) ProgressionStep::maxBeats, std::trunc (number));
}

juce::String shown (const juce::var& value)
{
    const auto text = value.isString() ? value.toString() : UntrustedText::toText (value);
    return text.length() > 40 ? text.substring (0, 40) + "..." : text;
}
} // namespace

Progression ProgressionJson::read (const juce::String& json, juce::StringArray* skipped)
{
    Progression progression;
    if (json.isEmpty() || ! UntrustedText::isJsonWithinLimits (json))
        return progression;

    const auto list = UntrustedText::parseJson (json);
    const auto* steps = list.getArray();
    if (steps == nullptr)
    {
        if (skipped != nullptr)
            skipped->add ("the tablature is not a list of steps");
        return progression;
    }

    for (int i = 0; i < steps->size() && progression.count < Progression::maxSteps; ++i)
    {
        const auto& raw = steps->getReference (i);
        if (! UntrustedText::isJsonObject (raw) || raw.isArray())
        {
            if (skipped != nullptr)
                skipped->add ("entry " + juce::String (i + 1) + " is not a step: left out");
            continue;
        }

        ProgressionStep step;
        step.beats = beatsOf (raw["beats"]);

        const auto& scaleId = raw["scaleId"];
        const auto& chordName = raw["chordName"];
        const auto chordText = chordName.isString() ? chordName.toString() : juce::String();
        step.playable = scaleId.isString() && ScaleModel::readScaleId (scaleId.toString(), step.scaleRoot, step.scaleClass)
                        && chordText.isNotEmpty()
                        && DegreeChords::chordOfScale (chordText.toRawUTF8(), step.scaleRoot, step.scaleClass, step.chord);
        if (! step.playable)
        {
            step.scaleRoot = 0;
            step.scaleClass = 1;
            step.chord = {};
            if (skipped != nullptr)
                skipped->add ("step " + juce::String (progression.count + 1) + " (" + shown (chordName) + " in "
                              + shown (scaleId) + ") names no chord of its scale: its "
                              + juce::String (step.beats) + " beats are silent");
        }
        progression.add (step);
    }
    return progression;
}
