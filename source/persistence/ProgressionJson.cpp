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

/** A value as the trace line names it: at most 40 characters, control characters as '?'
    so that it stays one line. */
juce::String shown (const juce::var& value)
{
    auto text = value.isString() ? value.toString() : UntrustedText::toText (value);
    if (text.length() > 40)
        text = text.substring (0, 40) + "...";

    juce::String line;
    for (auto c : text)
        line += c < 0x20 || c == 0x7f ? (juce::juce_wchar) '?' : c;
    return line;
}

bool isSpace (char c) noexcept
{
    return c == ' ' || (c >= 9 && c <= 13);
}

/**
    The entries of a JSON array, one at a time, as spans of the text. Only their bounds
    are found (strings, with either quote as juce::JSON takes them, and nesting), so an
    entry costs its length and nothing else. The text must have passed
    UntrustedText::isJsonWithinLimits, which leaves only ASCII outside strings.
*/
class ArrayEntries
{
public:
    explicit ArrayEntries (const char* text) :
        p (text)
    {
        skipSpace();
        if (*p != '[')
        {
            broken = true;
            return;
        }
        ++p;
        skipSpace();
        if (*p == ']')
            done = true;
    }

    /** The next entry; false at the end of the list or where the text stops being one. */
    bool next (const char*& start, size_t& length)
    {
        if (done || broken)
            return false;

        skipSpace();
        start = p;
        if (! skipValue())
        {
            broken = true;
            return false;
        }
        auto end = p;
        while (end > start && isSpace (end[-1]))
            --end;
        length = (size_t) (end - start);

        skipSpace();
        if (*p == ',')
        {
            ++p;
            skipSpace();
            done = *p == ']'; // juce::JSON takes a comma before the end
        }
        else if (*p == ']')
            done = true;
        else
            broken = true;

        if (length == 0)
            broken = true;
        return ! broken;
    }

    /** The text is no array, or stops being one before it closes. */
    bool isBroken() const noexcept { return broken; }

private:
    void skipSpace() noexcept
    {
        while (isSpace (*p))
            ++p;
    }

    /** Moves past one value: a string, a bracketed value, or anything up to a ',', ']' or
        space; false where the text ends first. */
    bool skipValue() noexcept
    {
        int depth = 0;
        for (;;)
        {
            const auto c = *p;
            if (c == 0)
                return false;
            if (c == '"' || c == '\'')
            {
                for (++p; *p != c; ++p)
                {
                    if (*p == 0)
                        return false;
                    if (*p == '\\' && p[1] != 0)
                        ++p;
                }
                ++p;
                if (depth == 0)
                    return true;
                continue;
            }
            if (c == '[' || c == '{')
                ++depth;
            else if (c == ']' || c == '}')
            {
                if (depth == 0)
                    return true;
                if (--depth == 0)
                {
                    ++p;
                    return true;
                }
            }
            else if (depth == 0 && (c == ',' || isSpace (c)))
                return true;
            ++p;
        }
    }

    const char* p;
    bool done = false, broken = false;
};

ProgressionStep readStep (const juce::var& raw, int stepNumber, ProgressionJson::Report* report)
{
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
        if (report != nullptr)
            report->note ([&]
                          { return "step " + juce::String (stepNumber) + " (" + shown (chordName) + " in " + shown (scaleId)
                                   + ") names no chord of its scale: its " + juce::String (step.beats) + " beats are silent"; });
    }
    return step;
}
} // namespace

void ProgressionJson::Report::add (const juce::String& what)
{
    if (named.size() < maxNamed)
        named.add (what);
    ++total;
}

juce::String ProgressionJson::Report::describe() const
{
    auto text = named.joinIntoString ("; ");
    if (total > named.size())
        text << "; and " << (total - named.size()) << " more entries left out or silent";
    return text;
}

Progression ProgressionJson::read (const juce::String& json, Report* report)
{
    Progression progression;
    if (json.isEmpty())
        return progression;

    if (! UntrustedText::isJsonWithinLimits (json))
    {
        if (report != nullptr)
            report->add ("the tablature is no JSON text that can be read safely: no steps");
        return progression;
    }

    const auto* text = json.toRawUTF8();
    ArrayEntries entries (text);
    int entryNumber = 0, pastTheLast = 0;
    const char* start = nullptr;
    size_t length = 0;

    while (entries.next (start, length))
    {
        ++entryNumber;
        if (*start != '{')
        {
            if (report != nullptr)
                report->note ([entryNumber]
                              { return "entry " + juce::String (entryNumber) + " is not a step: left out"; });
            continue;
        }

        if (progression.count >= Progression::maxSteps)
        {
            ++pastTheLast;
            continue;
        }

        const auto raw = UntrustedText::parseJson (juce::String::fromUTF8 (start, (int) length));
        if (! UntrustedText::isJsonObject (raw))
        {
            if (report != nullptr)
                report->note ([entryNumber]
                              { return "entry " + juce::String (entryNumber) + " is not a step: left out"; });
            continue;
        }
        progression.add (readStep (raw, progression.count + 1, report));
    }

    if (entries.isBroken())
    {
        if (report != nullptr)
            report->add ("the tablature is not a list of steps: no steps");
        return {};
    }

    if (pastTheLast > 0 && report != nullptr)
        report->add (juce::String (pastTheLast) + " steps after the " + juce::String (Progression::maxSteps)
                     + "th: left out");
    return progression;
}

juce::String ProgressionJson::summary (const Progression& progression, const Report& report)
{
    juce::String line;
    line << "the timeline has " << progression.count << " steps, " << progression.totalBeats() << " beats a round";
    if (! report.isEmpty())
        line << "; " << report.describe();
    return line;
}
