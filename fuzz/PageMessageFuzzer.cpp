#include "FuzzHost.h"

#include "editor/Bridges.h"

// The page's messages through their bridges, several per input. Each message is a
// selector byte and a length-prefixed body; the raw MIDI body is a port id, a NUL, then the
// bytes to send. After every input the host runs a block, the worker finishes, and the
// notes on the ports must match what the processor believes is sounding. A selector of 0xff
// takes the plug-in off the track instead: afterwards nothing may sound on any port.
namespace
{
using TextBridge = void (*) (const char*, void*);

FuzzHost& host()
{
    static FuzzHost fuzzHost;
    return fuzzHost;
}

template <TextBridge bridge>
void sendText (FuzzHost& h, const std::string& body)
{
    bridge (body.c_str(), h.editor.get());
}

void sendRawMidi (FuzzHost& h, const std::string& body)
{
    const auto nul = body.find ('\0');
    const auto portId = body.substr (0, nul);
    const auto bytes = nul == std::string::npos ? std::string() : body.substr (nul + 1);

    // Bytes the page sends itself count only where the processor accounts for them: a
    // note it started or ended for the page.
    h.collectPortMessages (true);
    const auto pageNotesBefore = h.processor->getPageNotesSounding();
    midiOutputCallbackBridge (portId.c_str(), reinterpret_cast<const unsigned char*> (bytes.data()),
                              (int) bytes.size(), h.editor.get());
    h.collectPortMessages (h.processor->getPageNotesSounding() != pageNotesBefore);
}

// Indexed by the selector byte modulo the table's size. New messages go at the end, so
// the seeds keep their meaning.
using Send = void (*) (FuzzHost&, const std::string&);
const Send messages[] = {
    sendText<scaleChangedCallbackBridge>,
    sendText<chordChangedCallbackBridge>,
    sendText<midiOutputsChangedCallbackBridge>,
    sendText<availableChordsChangedCallbackBridge>,
    sendText<availableScalesChangedCallbackBridge>,
    sendText<availablePivotModulationsChangedCallbackBridge>,
    sendText<nextChordSettingsChangedCallbackBridge>,
    sendText<tablatureChangedCallbackBridge>,
    sendText<sketchpadNodesChangedCallbackBridge>,
    sendText<sketchpadNodeSelectedCallbackBridge>,
    sendRawMidi,
    sendText<allNotesOffCallbackBridge>,
    sendText<playSettingsChangedCallbackBridge>,
    [] (FuzzHost& h, const std::string& keys)
    { h.runBlock (keys); },
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& h = host();
    FuzzInput input (data, size);

    while (! input.empty())
    {
        const auto selector = input.byte();
        if (selector == 0xff)
        {
            h.tearDownAndRebuild();
            continue;
        }

        messages[selector % std::size (messages)](h, input.body());

        // The parameters a message moved are read by the next block.
        h.runBlock();
    }

    h.collectPortMessages (true);
    h.checkNotesBalance();
    return 0;
}
