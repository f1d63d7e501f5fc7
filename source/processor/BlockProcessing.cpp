#include "PluginProcessor.h"

#include "../persistence/BlockTap.h"
#include "../persistence/DiagLog.h"
#include "../persistence/SharedScaleState.h"
#include "ScaleModel.h"

#include <array>
#include <cstring>

// processBlock runs on the host's audio thread: it allocates nothing, takes only
// pendingHostMidiLock and scaleLock (both held for a few instructions by every thread),
// and hands every effect that logs, publishes, sends or notifies to the worker, in the
// order the block found them.

namespace
{
// A MidiBuffer event is stored as a 4-byte sample position, a 2-byte size and its bytes.
constexpr int midiEventHeaderBytes = 6;

const juce::String noClassName;

/** True in the block in which the trigger is first seen on. A missing trigger keeps its flag. */
bool risingEdge (const juce::AudioParameterBool* trigger, bool& wasOn) noexcept
{
    if (trigger == nullptr)
        return false;

    const auto on = trigger->get();
    const auto risen = on && ! wasOn;
    wasOn = on;
    return risen;
}

/** Bytes of the whole events at the front of `events` that fit into `limit` bytes. */
int wholeEventBytesWithin (const juce::uint8* events, int available, int limit) noexcept
{
    int bytes = 0;
    while (bytes + midiEventHeaderBytes <= available)
    {
        const auto eventBytes = midiEventHeaderBytes + (int) juce::readUnaligned<juce::uint16> (events + bytes + 4);
        if (bytes + eventBytes > juce::jmin (available, limit))
            break;
        bytes += eventBytes;
    }
    return bytes;
}

/**
    Removes the first `consumedBytes` of events and keeps the rest in the same storage.
    MidiBuffer::clear (start, length) would shrink the reserved storage (a reallocation on
    the audio thread, and another one when the queue grows again), so the kept events move
    to the front through a stack copy instead. Only blocks that keep events come here.
*/
void dropHandedOverEvents (juce::MidiBuffer& queue, int consumedBytes) noexcept
{
    auto& bytes = queue.data;
    std::array<juce::uint8, (size_t) VeltraneProcessor::pendingHostMidiCapacityBytes> kept;
    const auto copied = wholeEventBytesWithin (bytes.begin() + consumedBytes, bytes.size() - consumedBytes, (int) kept.size());
    std::memcpy (kept.data(), bytes.begin() + consumedBytes, (size_t) copied);
    bytes.clearQuick();
    bytes.addArray (kept.data(), copied);
}
} // namespace

void VeltraneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    // Tempo.
    if (auto* hostPlayHead = getPlayHead())
        if (const auto position = hostPlayHead->getPosition())
            if (const auto bpm = position->getBpm())
                hostBpm.store (*bpm, std::memory_order_relaxed); // a value, not a signal

    // Hand the queued events over; what lies beyond this block stays for the next one.
    // The flag is set under the lock by every writer; a write that races with this read
    // is seen by the next block.
    if (hostMidiQueued.load (std::memory_order_acquire))
    {
        const juce::ScopedLock lock (pendingHostMidiLock);
        const auto numSamples = buffer.getNumSamples();
        int consumedBytes = 0;

        for (const auto metadata : pendingHostMidi)
        {
            if (numSamples >= 0 && metadata.samplePosition >= numSamples)
                break;

            consumedBytes += midiEventHeaderBytes + metadata.numBytes;

            if (metadata.samplePosition >= 0)
                midiMessages.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);
        }

        if (consumedBytes >= pendingHostMidi.data.size())
            pendingHostMidi.clear();
        else if (consumedBytes > 0)
            dropHandedOverEvents (pendingHostMidi, consumedBytes);

        if (pendingHostMidi.isEmpty())
            hostMidiQueued.store (false, std::memory_order_release);
    }

    // Scale from the parameters.
    {
        const auto& classNames = getScaleClassOptions();
        const auto readParameters = [this] (int& rootIndex, int& classIndex)
        {
            rootIndex = scaleRootParam != nullptr ? scaleRootParam->getIndex() : 0;
            classIndex = scaleClassParam != nullptr ? scaleClassParam->getIndex() : 1;
        };

        int r = 0, c = 1;
        readParameters (r, c);

        // Unchanged since the last comparison and nobody else wrote the scale: no lock.
        const auto generation = scaleGeneration.load (std::memory_order_acquire);
        const auto knownUnchanged = generation == audioScaleGeneration && r == audioKnownRoot
                                 && c == audioKnownClassIndex;

        // An entry of the static list: comparing costs no reference count, and assigning
        // it never frees a string because the list keeps every name alive.
        const auto className = [&classNames] (int classIndex) -> const juce::String&
        {
            return juce::isPositiveAndBelow (classIndex, classNames.size()) ? classNames.getReference (classIndex) : noClassName;
        };

        bool changed = false;
        if (! knownUnchanged)
        {
            const juce::SpinLock::ScopedLockType scale (scaleLock);

            // A restore moves the scale and the parameters together under this lock.
            readParameters (r, c);
            const auto& n = className (c);

            if (r != root || n != scaleName)
            {
                root = r;
                scaleName = n;
                changed = true;
            }
            audioScaleGeneration = scaleGeneration.load (std::memory_order_relaxed);
            audioKnownRoot = r;
            audioKnownClassIndex = juce::isPositiveAndBelow (c, classNames.size()) ? c : -1;
        }

        if (changed)
        {
            {
                const juce::ScopedLock lock (pendingHostMidiLock);
                queueHostNoteOn (1, r);
                if (const auto key = ScaleModel::markerKeyForClassName (className (c)); key >= 0)
                    queueHostNoteOn (2, key);
            }

            ProcessorWorker::Command command;
            command.type = ProcessorWorker::Command::Type::scaleChange;
            command.a = r;
            command.b = c;
            command.c = lastParamRoot;
            command.d = lastParamClass;
            command.flag = r != lastParamRoot || c != lastParamClass;

            if (command.flag)
            {
                lastParamRoot = r;
                lastParamClass = c;
            }

            worker.post (command);
        }
    }

    // Triggers, on their rising edge, in this order.
    const auto postIfRisen = [this] (const juce::AudioParameterBool* trigger, bool& wasOn,
                                     ProcessorWorker::Command::Type type)
    {
        if (risingEdge (trigger, wasOn))
        {
            ProcessorWorker::Command command;
            command.type = type;
            worker.post (command);
        }
    };

    postIfRisen (nextChordParam, nextChordWasOn, ProcessorWorker::Command::Type::nextChord);
    postIfRisen (rndAdjacentParam, rndAdjacentWasOn, ProcessorWorker::Command::Type::randomAdjacent);
    postIfRisen (rndPivotParam, rndPivotWasOn, ProcessorWorker::Command::Type::randomPivot);

    // Sketchpad node. The page's flag is taken and cleared in one exchange, so a selection
    // the page makes meanwhile is never lost between the read and the clear.
    const auto selectionFromPage = sketchpadSelectionFromPage.load (std::memory_order_relaxed)
                                && sketchpadSelectionFromPage.exchange (false);

    if (sketchpadNodeParam != nullptr && ! selectionFromPage)
    {
        const auto slot = sketchpadNodeParam->getIndex();
        if (slot != sketchpadNodeIndex.load())
        {
            sketchpadNodeIndex.store (slot);

            ProcessorWorker::Command command;
            command.type = ProcessorWorker::Command::Type::sketchpadSlot;
            command.a = slot;
            worker.post (command);
        }
    }

    if (blockTap != nullptr)
        blockTap->record (buffer.getNumSamples(), midiMessages);
}

void VeltraneProcessor::runWorkerCommand (const ProcessorWorker::Command& command)
{
    using Type = ProcessorWorker::Command::Type;

    switch (command.type)
    {
        case Type::scaleChange:
        {
            auto& shared = SharedScaleState::getInstance();
            if (shared.isAvailable())
                shared.publishScale (command.a, command.b);

            if (command.flag)
            {
                DiagLog::log ("[E] processBlock SCALE CHANGE: oldRoot=" + std::to_string (command.c)
                              + " newRoot=" + std::to_string (command.a) + " oldClass=" + std::to_string (command.d)
                              + " newClass=" + std::to_string (command.b)
                              + " -> calling generateMidiForAllOutputs()");
                generateMidiForAllOutputs (true);
            }
            break;
        }

        case Type::nextChord:
            triggerNextChord();
            break;

        case Type::randomAdjacent:
            triggerRandomScale (availableScales);
            break;

        case Type::randomPivot:
            triggerRandomScale (availablePivotModulations);
            break;

        case Type::sketchpadSlot:
        {
            const auto slot = command.a;
            juce::String nodeId;
            bool stored = false;
            {
                const juce::ScopedLock lock (engineLock);
                if (slot >= 1 && slot <= sketchpadNodes.size())
                {
                    nodeId = sketchpadNodes.getReference (slot - 1).id;
                    stored = true;
                }
            }

            if (stored)
            {
                const juce::ScopedLock lock (notificationLock);
                if (auto notify = onHostSketchpadNodeSelected)
                    notify (slot, nodeId);
            }
            break;
        }
    }
}
