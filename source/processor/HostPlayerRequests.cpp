#include "processor/HostPlayer.h"

#include "engine/ScaleModel.h"
#include "persistence/DiagLog.h"
#include "processor/PassTrace.h"

#include <cstring>
#include <mutex>

// The host player's other side: requests from the message thread, the worker or the
// host's state thread (serialised by the caller), and the worker's trace writing.

namespace
{
void log (const juce::String& line)
{
    DiagLog::log (line.toStdString());
}
} // namespace

HostPlayer::HostPlayer (BlockWake& wakeToPost) :
    wake (wakeToPost)
{
}

void HostPlayer::publishStaged()
{
    handover.publish (staged);
    wake.post();
}

void HostPlayer::requestOutputs (const NoteEngineConfig& config, bool restored)
{
    staged.config = config;
    staged.serials.outputs = ++serial;
    if (restored)
        staged.serials.restore = serial;
    publishStaged();
}

void HostPlayer::requestChord (const Music& chord, const juce::String& name, bool play)
{
    staged.chord = chord;
    staged.chordName = {};
    const auto* utf8 = name.toRawUTF8();
    auto bytes = juce::jmin (name.getNumBytesAsUTF8(), staged.chordName.size() - 1);
    while (bytes > 0 && bytes < name.getNumBytesAsUTF8() && (utf8[bytes] & 0xc0) == 0x80)
        --bytes; // never half a character
    std::memcpy (staged.chordName.data(), utf8, bytes);
    staged.serials.chord = ++serial;
    if (play)
        staged.serials.chordPass = ++serial;
    publishStaged();
}

void HostPlayer::requestFullPass()
{
    staged.serials.fullPass = ++serial;
    publishStaged();
}

void HostPlayer::requestPanic()
{
    staged.serials.panic = ++serial;
    publishStaged();
}

void HostPlayer::writeTrace()
{
    // The worker writes, and so may a thread that waits for the worker's work to be done.
    const std::lock_guard<std::mutex> writing (traceWriterMutex);

    if (const auto lost = traceEventsLost.exchange (0); lost > 0)
        log ("[B] " + juce::String ((int) lost) + " trace records of the host stream's passes were not written: "
             + "the worker fell behind the blocks");

    const auto ready = traceFifo.getNumReady();
    if (ready == 0)
        return;

    // Passes over the host port print like every other pass; the call number is the one the
    // block took, and the lines come when the worker gets to them.
    const auto scope = traceFifo.read (ready);
    auto& call = traceCall;
    const auto writeEvent = [&call] (const HostTraceEvent& event)
    {
        switch (event.kind)
        {
            case HostTraceEvent::Kind::passStarted:
                call = event.call;
                log (PassTrace::enterLine (event.call, ScaleModel::getClassNames()[event.scaleClass], event.scaleRoot,
                                           juce::String::fromUTF8 (event.chordName.data()), event.chordRoot,
                                           event.voicingSize, event.chordMask));
                break;
            case HostTraceEvent::Kind::outputDecided:
            {
                log (PassTrace::configLine (event.typeText.data(), event.outputKind, event.desired, event.fromVoicing));
                log (PassTrace::deltaLine (call, event.soundingBefore, event.desired));
                const auto delta = EngineNoteDelta::between (event.soundingBefore, event.desired);
                for (const auto note : delta.offs)
                    log (PassTrace::sendLine (false, note));
                for (const auto note : delta.ons)
                    log (PassTrace::sendLine (true, note));
                NoteSet after;
                for (const auto note : event.desired)
                    after.add (note);
                log (PassTrace::finalLine (after));
                break;
            }
            case HostTraceEvent::Kind::notesSilenced:
                for (const auto note : event.desired)
                    log (PassTrace::sendLine (false, note));
                break;
            case HostTraceEvent::Kind::passEnded: log (PassTrace::exitLine); break;
        }
    };

    for (int i = 0; i < scope.blockSize1; ++i)
        writeEvent (traceEvents[(size_t) (scope.startIndex1 + i)]);
    for (int i = 0; i < scope.blockSize2; ++i)
        writeEvent (traceEvents[(size_t) (scope.startIndex2 + i)]);
}
