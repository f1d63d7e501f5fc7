/*
 * Attaches the process to the shared-memory record and writes into it. The constructor opens the
 * named object, creating and sizing it when absent, checks that it holds a whole record and maps
 * it read-write; only when it made the object does it zero the record and set the starting tempo.
 * Any failure leaves record null, and every publish method then returns at once. Each publish
 * stores its fields with relaxed atomics and then increments changeCounter, so a reader using
 * tryReadSnapshot sees a changed counter whenever its copy overlaps a write group.
 */
#include "persistence/SharedScaleState.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

SharedScaleState& SharedScaleState::getInstance()
{
    static SharedScaleState instance { SharedScaleLayout::objectName };
    return instance;
}

SharedScaleState::SharedScaleState (const std::string& objectName)
{
    const auto* name = objectName.c_str();

    // Opening without O_CREAT first means an object that already exists is mapped as it is,
    // without createdHere set and without being reset.
    descriptor = shm_open (name, O_RDWR, 0);

    if (descriptor < 0)
    {
        // Not exclusive: a second process racing us here opens the same object.
        descriptor = shm_open (name, O_RDWR | O_CREAT, 0644);
        if (descriptor < 0)
            return;

        createdHere = true;

        // A new object has length zero; on failure the name just created is removed so that no
        // zero-length object is left for later openers.
        if (ftruncate (descriptor, (off_t) SharedScaleLayout::recordSize) != 0)
        {
            close (descriptor);
            shm_unlink (name);
            descriptor = -1;
            return;
        }
    }

    // Unlinks only an object this call created, so a short or unmappable object made elsewhere
    // keeps its name.
    const auto giveUp = [&]
    {
        close (descriptor);
        if (createdHere)
            shm_unlink (name);
        descriptor = -1;
    };

    // An object still being sized by its creator (or made by someone else) may be short;
    // mapping past its end would fault on the first access.
    struct stat status
    {
    };
    if (fstat (descriptor, &status) != 0 || status.st_size < (off_t) SharedScaleLayout::recordSize)
    {
        giveUp();
        return;
    }

    // Only the first 80 bytes are mapped; a longer object passes the size check above and its tail
    // is ignored.
    auto* mapping = mmap (nullptr, SharedScaleLayout::recordSize, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    if (mapping == MAP_FAILED)
    {
        giveUp();
        return;
    }

    record = static_cast<SharedScaleRecord*> (mapping);

    // The counter stays 0 after the memset: initialising is no write group, and the tempo starts
    // at 12000 hundredths.
    if (createdHere)
    {
        std::memset (mapping, 0, SharedScaleLayout::recordSize);
        SharedScaleLayout::storeField (record->tempoTimes100, SharedScaleLayout::initialTempoTimes100);
    }
}

SharedScaleState::~SharedScaleState()
{
    if (record != nullptr)
    {
        munmap (record, SharedScaleLayout::recordSize);
        record = nullptr;
    }

    if (descriptor != -1)
    {
        close (descriptor);
        descriptor = -1;
    }
}

void SharedScaleState::publishScale (int scaleRoot, int scaleClassIndex) noexcept
{
    if (record == nullptr)
        return;

    SharedScaleLayout::storeField (record->scaleRoot, (std::int32_t) scaleRoot);
    SharedScaleLayout::storeField (record->scaleClass, (std::int32_t) scaleClassIndex);
    // fetch_add defaults to sequentially consistent ordering, and it comes after the stores, as
    // the record's protocol requires.
    record->changeCounter.fetch_add (1);
}

void SharedScaleState::publishChord (int chordRoot, unsigned short pitchClasses, const juce::String& name) noexcept
{
    if (record == nullptr)
        return;

    SharedScaleLayout::storeField (record->chordRoot, (std::int32_t) chordRoot);
    SharedScaleLayout::storeField (record->chordPitchClasses, (std::uint16_t) pitchClasses);
    // Between this increment and the next a reader can see the new root and mask with the old
    // name.
    record->changeCounter.fetch_add (1);

    // Cut after byte 31 even inside a multi-byte character; byte 31 stays NUL.
    constexpr auto maxNameBytes = SharedScaleLayout::chordNameSize - 1;
    const char* utf8 = name.toRawUTF8();
    std::size_t length = 0;
    // A 40-byte name keeps bytes 0 to 30; byte 31 is written as NUL below.
    while (length < maxNameBytes && utf8[length] != 0)
        ++length;

    // All 32 bytes are written, so no tail of a longer earlier name survives after the new
    // terminator.
    for (std::size_t i = 0; i < SharedScaleLayout::chordNameSize; ++i)
        SharedScaleLayout::storeField (record->chordName[i], i < length ? utf8[i] : '\0');

    record->changeCounter.fetch_add (1);
}

void SharedScaleState::publishTempo (double beatsPerMinute) noexcept
{
    if (record == nullptr)
        return;

    SharedScaleLayout::storeField (record->tempoTimes100, tempoToHundredths (beatsPerMinute));
    record->changeCounter.fetch_add (1);
}

std::int32_t SharedScaleState::tempoToHundredths (double beatsPerMinute) noexcept
{
    // The double is narrowed to float before multiplying; 99.999 gives about 9999.9 and truncates
    // to 9999, and -1.5 gives -150.
    const auto hundredths = (float) beatsPerMinute * 100.0f;

    // A host's tempo is untrusted: keep the conversion defined for any value.
    if (std::isnan (hundredths))
        return 0;
    // 2147483648.0f is 2^31, the first float above the int32 range; converting it or anything
    // larger, infinity included, would be undefined behaviour.
    if (hundredths >= 2147483648.0f)
        return std::numeric_limits<std::int32_t>::max();
    if (hundredths <= -2147483648.0f)
        return std::numeric_limits<std::int32_t>::min();

    return (std::int32_t) hundredths;
}
