#pragma once

#include "persistence/SharedScaleRecord.h"

#include <juce_core/juce_core.h>

#include <string>

/**
    The process-wide owner of the published scale, chord and tempo record.

    The first call of getInstance() opens "/VeltraneSharedState" or creates it (80 bytes,
    mode 0644: this user writes, every local process reads). An object that cannot be
    opened for writing, or that is shorter than the record, leaves the state unavailable
    for the life of the process; every publish call is then skipped. The mapping stays
    until the process ends and the name is never removed.

    After construction a publish call is a few stores and atomic increments: no lock, no
    allocation, no system call.
*/
class SharedScaleState
{
public:
    static SharedScaleState& getInstance();

    /** Attaches to (or creates) the named object; tests use their own names. */
    explicit SharedScaleState (const std::string& objectName);
    ~SharedScaleState();

    bool isAvailable() const noexcept { return record != nullptr; }

    /** True when this object created the shared-memory object (and initialised it). */
    bool wasCreatedHere() const noexcept { return createdHere; }

    /** The mapped record, null while unavailable. For readers in this process. */
    const SharedScaleRecord* getRecord() const noexcept { return record; }

    void publishScale (int scaleRoot, int scaleClassIndex) noexcept;

    /** Two write groups: root and mask, then the name; the counter advances by 2. */
    void publishChord (int chordRoot, unsigned short pitchClasses, const juce::String& name) noexcept;

    void publishTempo (double beatsPerMinute) noexcept;

    /** Hundredths of a beat per minute: float, times 100 in float, truncated (clamped to 32 bits). */
    static std::int32_t tempoToHundredths (double beatsPerMinute) noexcept;

private:
    SharedScaleRecord* record = nullptr;
    int descriptor = -1;
    bool createdHere = false;

    JUCE_DECLARE_NON_COPYABLE (SharedScaleState)
};
