#include "FuzzTarget.h"
#include "SharedStateJson.h"
#include "persistence/SharedScaleState.h"
#include "common/Utf8Text.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

// The shared-memory object as another process may have left it: any size (the input's
// length, up to 4 KiB) and any bytes. The reader must print it as one valid JSON object;
// the plug-in must refuse an object shorter than the record and otherwise publish into it
// so that a reader sees exactly what was published.
namespace
{
[[noreturn]] void fail (const char* why)
{
    std::fprintf (stderr, "fuzz invariant broken: %s\n", why);
    std::abort();
}

const std::string& objectName()
{
    static const std::string name = "/OverdeckFuzzRecord-" + std::to_string (getpid());
    return name;
}

bool leaveObject (const std::uint8_t* data, std::size_t size)
{
    shm_unlink (objectName().c_str());
    const auto descriptor = shm_open (objectName().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (descriptor < 0)
        return false;

    bool written = ftruncate (descriptor, (off_t) size) == 0;
    for (std::size_t done = 0; written && done < size;)
    {
        const auto n = pwrite (descriptor, data + done, size - done, (off_t) done);
        written = n > 0;
        done += written ? (std::size_t) n : 0;
    }
    close (descriptor);
    return written;
}

void checkReaderPrints (const SharedScaleRecord& record)
{
    SharedScaleSnapshot snapshot;
    if (! SharedScaleLayout::tryReadSnapshot (record, snapshot))
        fail ("a record nobody writes changed while it was read");

    const auto line = toJson (snapshot);
    if (! Utf8Text::isWellFormed (line.data(), line.size()))
        fail ("the reader printed bytes that are not UTF-8");

    // The numbers are printed by printf; the name is the part built from the record's bytes.
    // It must be one JSON string that holds the field's text up to its first NUL.
    const std::string nameKey = "\"chordName\":", tempoKey = ",\"tempo\":";
    const auto nameStart = line.find (nameKey);
    const auto nameEnd = line.rfind (tempoKey);
    if (nameStart == std::string::npos || nameEnd == std::string::npos || nameEnd < nameStart + nameKey.size())
        fail ("the reader's line lost its fields");

    const auto nameLiteral = line.substr (nameStart + nameKey.size(), nameEnd - nameStart - nameKey.size());
    juce::var parsed;
    if (! juce::JSON::parse ("[" + juce::String::fromUTF8 (nameLiteral.data(), (int) nameLiteral.size()) + "]", parsed).wasOk()
        || parsed.size() != 1 || ! parsed[0].isString())
        fail ("the chord name is not one JSON string");

    const auto fieldLength = strnlen (snapshot.chordName, sizeof (snapshot.chordName));
    if (Utf8Text::isWellFormed (snapshot.chordName, fieldLength)
        && parsed[0].toString() != juce::String::fromUTF8 (snapshot.chordName, (int) fieldLength))
        fail ("a well-formed chord name did not come out as itself");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    size = std::min<std::size_t> (size, 4096);
    if (! leaveObject (data, size))
        return 0;

    {
        SharedScaleState state (objectName());

        if (size < SharedScaleLayout::recordSize)
        {
            if (state.isAvailable())
                fail ("an object shorter than the record was accepted");
        }
        else
        {
            if (! state.isAvailable() || state.wasCreatedHere())
                fail ("an existing object of the right size was not attached");

            const auto& record = *state.getRecord();
            checkReaderPrints (record);

            // Publish values taken from the input and read them back as another process would.
            const auto before = record.changeCounter.load();
            const int root = data[0] % 12, classIndex = data[1] % 7;
            const unsigned short mask = (unsigned short) ((data[2] | (data[3] << 8)) & 0x0fff);
            const auto name = juce::String::fromUTF8 (reinterpret_cast<const char*> (data + 4), 40);
            double bpm = 0;
            std::memcpy (&bpm, data + 44, sizeof (bpm));

            state.publishScale (root, classIndex);
            state.publishChord (root, mask, name);
            state.publishTempo (bpm);

            SharedScaleSnapshot after;
            if (! SharedScaleLayout::tryReadSnapshot (record, after) || after.changeCounter != before + 4
                || after.scaleRoot != root || after.scaleClass != classIndex || after.chordRoot != root
                || after.chordPitchClasses != mask || after.chordName[SharedScaleLayout::chordNameSize - 1] != 0
                || after.tempoTimes100 != SharedScaleState::tempoToHundredths (bpm))
                fail ("a reader does not see what was published");

            checkReaderPrints (record);
        }
    }

    shm_unlink (objectName().c_str());
    return 0;
}
