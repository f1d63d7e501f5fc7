#pragma once

#include <juce_core/juce_core.h>

/** Reads the diagnostic trace the test process writes under $HOME/Desktop. */
namespace DiagLogReader
{
inline juce::File logFile()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", {})).getChildFile ("Desktop/overdeck-diag.log");
}

/** Number of lines in the file now; remember it before an action. */
inline int lineCount()
{
    juce::StringArray lines;
    lines.addLines (logFile().loadFileAsString());
    lines.removeEmptyStrings();
    return lines.size();
}

/** Messages (text after "T=<n>ms  ") of the lines written after `fromLine`. */
inline juce::StringArray messagesSince (int fromLine)
{
    juce::StringArray lines;
    lines.addLines (logFile().loadFileAsString());
    lines.removeEmptyStrings();
    juce::StringArray messages;
    for (int i = fromLine; i < lines.size(); ++i)
        messages.add (lines[i].fromFirstOccurrenceOf ("ms  ", false, false));
    return messages;
}
} // namespace DiagLogReader
