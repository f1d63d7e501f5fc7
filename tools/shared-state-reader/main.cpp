// overdeck-shared-state: prints the record that Overdeck publishes in shared memory.
//
//   overdeck-shared-state            print the record once, as one line of JSON
//   overdeck-shared-state --watch    print a line each time changeCounter changes
//   --name NAME                      read another object (default /VeltraneSharedState)
//
// Exit status: 0 done, 1 the object is missing, unreadable or too short, 2 bad usage.

#include "persistence/SharedScaleRecord.h"
#include "SharedStateJson.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr auto pollInterval = std::chrono::milliseconds (2);

void printUsage (std::FILE* to)
{
    std::fprintf (to, "usage: overdeck-shared-state [--watch] [--name NAME]\n"
                      "  --watch      print a line of JSON on every change of changeCounter\n"
                      "  --name NAME  shared-memory object to read (default %s)\n",
                  SharedScaleLayout::objectName);
}

bool sameFields (const SharedScaleSnapshot& a, const SharedScaleSnapshot& b)
{
    return a.changeCounter == b.changeCounter && a.scaleRoot == b.scaleRoot && a.scaleClass == b.scaleClass
           && a.chordRoot == b.chordRoot && a.chordPitchClasses == b.chordPitchClasses
           && std::memcmp (a.chordName, b.chordName, sizeof (a.chordName)) == 0 && a.tempoTimes100 == b.tempoTimes100;
}

/**
    A whole record: the counter is read before and after the copy, and a second copy must
    match, so a write group that is still storing (its increment comes last) is waited out.
*/
SharedScaleSnapshot readWhole (const SharedScaleRecord& record)
{
    for (;;)
    {
        SharedScaleSnapshot first, second;
        if (SharedScaleLayout::tryReadSnapshot (record, first)
            && SharedScaleLayout::tryReadSnapshot (record, second)
            && sameFields (first, second))
            return first;

        std::this_thread::sleep_for (pollInterval);
    }
}

/** Maps the object read-only; null (with a message) when it is missing or too short. */
const SharedScaleRecord* mapRecord (const std::string& name)
{
    const auto descriptor = shm_open (name.c_str(), O_RDONLY, 0);
    if (descriptor < 0)
    {
        std::fprintf (stderr, "overdeck-shared-state: cannot open shared memory %s: %s\n", name.c_str(),
                      std::strerror (errno));
        return nullptr;
    }

    struct stat status
    {
    };
    if (fstat (descriptor, &status) != 0 || status.st_size < (off_t) SharedScaleLayout::recordSize)
    {
        std::fprintf (stderr, "overdeck-shared-state: shared memory %s is shorter than %zu bytes\n", name.c_str(),
                      SharedScaleLayout::recordSize);
        close (descriptor);
        return nullptr;
    }

    auto* mapping = mmap (nullptr, SharedScaleLayout::recordSize, PROT_READ, MAP_SHARED, descriptor, 0);
    close (descriptor);

    if (mapping == MAP_FAILED)
    {
        std::fprintf (stderr, "overdeck-shared-state: cannot map %s: %s\n", name.c_str(), std::strerror (errno));
        return nullptr;
    }

    return static_cast<const SharedScaleRecord*> (mapping);
}
} // namespace

int main (int argc, char** argv)
{
    bool watch = false;
    std::string name = SharedScaleLayout::objectName;

    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];

        if (argument == "--watch")
        {
            watch = true;
        }
        else if (argument == "--name" && i + 1 < argc)
        {
            name = argv[++i];
        }
        else if (argument == "--help" || argument == "-h")
        {
            printUsage (stdout);
            return 0;
        }
        else
        {
            printUsage (stderr);
            return 2;
        }
    }

    const auto* record = mapRecord (name);
    if (record == nullptr)
        return 1;

    auto snapshot = readWhole (*record);
    std::printf ("%s\n", toJson (snapshot).c_str());
    std::fflush (stdout);

    if (! watch)
        return 0;

    for (auto printed = snapshot.changeCounter;;)
    {
        std::this_thread::sleep_for (pollInterval);

        if (record->changeCounter.load (std::memory_order_acquire) == printed)
            continue;

        snapshot = readWhole (*record);
        printed = snapshot.changeCounter;

        if (std::printf ("%s\n", toJson (snapshot).c_str()) < 0 || std::fflush (stdout) != 0)
            return 0; // the reading end went away
    }
}
