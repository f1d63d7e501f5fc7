#include "processor/PluginProcessor.h"

#include "engine/ScaleModel.h"

#include <cstring>

// Audio thread only: the tablature's steps on the host's timeline. Nothing here
// allocates, waits beyond the scale's and the markers' spin locks, or makes a system call.
// Each step change is played on the host's stream at its sample; the worker takes it to
// the current chord, the ports, the shared record and the editor.

struct VeltraneProcessor::TimelineChanges final : public HostTimeline::Changes
{
    TimelineChanges (VeltraneProcessor& p, juce::MidiBuffer& midi) :
        processor (p), hostMidi (midi), room (roomWithoutAllocating (midi)) {}

    bool stepStarts (int sample, int index, const ProgressionStep& step) noexcept override
    {
        auto& player = processor.hostPlayer;
        if (! player.canPlayAt())
            return false;

        ProcessorWorker::Command command;
        command.type = ProcessorWorker::Command::Type::timelineStep;
        command.step = index;

        if (! step.playable)
        {
            player.silenceAt (sample, hostMidi, room);
            processor.worker.post (command);
            return true;
        }

        int currentRoot = 0, currentClass = 1;
        processor.currentBlockScale (currentRoot, currentClass);
        const auto scaleMoves = step.scaleRoot != currentRoot || step.scaleClass != currentClass;
        if (scaleMoves)
        {
            processor.hostMidiOut.addMarkersAt (sample, step.scaleRoot, ScaleModel::markerKeyForClassName (classNameAt (step.scaleClass)),
                                                hostMidi, room);
            processor.scale.overlay (step.scaleRoot, step.scaleClass, classNameAt);
            processor.scaleOverlay.store (step.scaleRoot * 16 + step.scaleClass, std::memory_order_relaxed);
        }

        command.newRoot = step.scaleRoot;
        command.newClass = step.scaleClass;
        command.stepScaleMoved = scaleMoves;
        command.chord.valid = true;
        command.chord.root = step.chord.root;
        command.chord.pitchClasses = step.chordMask();
        std::memcpy (command.chord.name.data(), step.chord.name.data(), step.chord.name.size());

        std::array<char, 64> name {};
        std::memcpy (name.data(), step.chord.name.data(), step.chord.name.size());
        player.playAt (sample, step.music(), name, scaleMoves, hostMidi, room);

        processor.worker.post (command);
        return true;
    }

    void stepsEnd (int sample) noexcept override
    {
        // Nothing waits from an earlier block while the steps play (each start checks), so
        // the notes end here; a stop also leaves the current chord and scale as they are.
        if (processor.hostPlayer.canPlayAt())
            processor.hostPlayer.silenceAt (sample, hostMidi, room);

        ProcessorWorker::Command command;
        command.type = ProcessorWorker::Command::Type::timelineStep;
        command.step = -1;
        processor.worker.post (command);
    }

    VeltraneProcessor& processor;
    juce::MidiBuffer& hostMidi;
    int room;
};

void VeltraneProcessor::followTimeline (int numSamples, juce::MidiBuffer& hostMidi) noexcept
{
    // A block without samples (a host's flush call) may have its output discarded.
    if (numSamples <= 0)
        return;

    TimelineChanges changes (*this, hostMidi);
    hostTimeline.process (blockTransport, numSamples, getSampleRate(), changes);
}

void VeltraneProcessor::currentBlockScale (int& root, int& classIndex) const noexcept
{
    if (const auto overlay = scaleOverlay.load (std::memory_order_relaxed); overlay >= 0)
    {
        root = overlay / 16;
        classIndex = overlay % 16;
        return;
    }
    root = scaleRootParam != nullptr ? scaleRootParam->getIndex() : 0;
    classIndex = scaleClassParam != nullptr ? scaleClassParam->getIndex() : 1;
}
