#pragma once

#include "engine/NoteEngine.h"

#include <juce_core/juce_core.h>

/** The trace lines of an output pass, whichever thread made it. */
namespace PassTrace
{
/** The number of the next pass in this process, shared by every instance and both players.
    Lock-free. */
int nextCallNumber() noexcept;

juce::String enterLine (int call, const juce::String& scaleName, int scaleRoot, const juce::String& chordName,
                        int chordRoot, int voicingSize, unsigned int chordMask);
juce::String configLine (const char* typeText, OutputKind kind, const NoteList& desired, bool fromVoicing);
juce::String deltaLine (int call, const NoteSet& soundingBefore, const NoteList& desired);
juce::String sendLine (bool on, int note);
juce::String finalLine (const NoteSet& sounding);

inline constexpr const char* exitLine = "[B] generateMidiForAllOutputs() EXIT";
inline constexpr const char* noOutputsLine = "[B] generateMidiForAllOutputs: NO CONFIGS - returning";

/** Writes the config and delta lines when an output is decided and its final line when it
    has played; the sends write their own lines. */
class Writer final : public PassObserver
{
public:
    explicit Writer (int callNumber) :
        call (callNumber) {}

    void outputDecided (const OutputDecision& decision) override;
    void outputPlayed (const OutputDecision& decision, const NoteSet& nowSounding) override;

private:
    int call;
};
} // namespace PassTrace
