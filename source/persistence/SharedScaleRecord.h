#pragma once

// The record published in the POSIX shared-memory object "/VeltraneSharedState".
// Plain C++ (no JUCE) so that small readers can include it on their own.
//
// Protocol: every write group is a run of field stores followed by one sequentially
// consistent increment of changeCounter. A reader loads the counter, copies the fields,
// and loads the counter again; the copy is whole when both loads agree.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace SharedScaleLayout
{
inline constexpr const char* objectName = "/VeltraneSharedState";
inline constexpr std::size_t recordSize = 80;
inline constexpr std::size_t chordNameSize = 32; // at most 31 bytes of UTF-8, then NUL
inline constexpr std::int32_t initialTempoTimes100 = 12000;
} // namespace SharedScaleLayout

struct SharedScaleRecord
{
    std::atomic<std::uint64_t> changeCounter; // 0
    std::int32_t scaleRoot; // 8
    std::int32_t scaleClass; // 12
    std::int32_t chordRoot; // 16
    std::uint16_t chordPitchClasses; // 20
    char chordName[SharedScaleLayout::chordNameSize]; // 22
    std::uint8_t padding[2]; // 54
    std::int32_t tempoTimes100; // 56
    std::uint8_t reserved[20]; // 60
};

static_assert (std::is_standard_layout<SharedScaleRecord>::value, "the record is read byte for byte by other processes");
static_assert (std::atomic<std::uint64_t>::is_always_lock_free, "the counter must work across processes");
static_assert (sizeof (std::atomic<std::uint64_t>) == 8, "the counter takes 8 bytes");
static_assert (offsetof (SharedScaleRecord, changeCounter) == 0, "layout");
static_assert (offsetof (SharedScaleRecord, scaleRoot) == 8, "layout");
static_assert (offsetof (SharedScaleRecord, scaleClass) == 12, "layout");
static_assert (offsetof (SharedScaleRecord, chordRoot) == 16, "layout");
static_assert (offsetof (SharedScaleRecord, chordPitchClasses) == 20, "layout");
static_assert (offsetof (SharedScaleRecord, chordName) == 22, "layout");
static_assert (offsetof (SharedScaleRecord, padding) == 54, "layout");
static_assert (offsetof (SharedScaleRecord, tempoTimes100) == 56, "layout");
static_assert (offsetof (SharedScaleRecord, reserved) == 60, "layout");
static_assert (sizeof (SharedScaleRecord) == SharedScaleLayout::recordSize, "layout");

/** A plain copy of the record's fields, taken by a reader. */
struct SharedScaleSnapshot
{
    std::uint64_t changeCounter = 0;
    std::int32_t scaleRoot = 0;
    std::int32_t scaleClass = 0;
    std::int32_t chordRoot = 0;
    std::uint16_t chordPitchClasses = 0;
    char chordName[SharedScaleLayout::chordNameSize] {};
    std::int32_t tempoTimes100 = 0;
};

namespace SharedScaleLayout
{
/** Field access through relaxed atomics, so that writers on several threads never race. */
template <typename T>
inline void storeField (T& field, T value) noexcept
{
    __atomic_store_n (&field, value, __ATOMIC_RELAXED);
}

/** A reader's load. Acquire, so that the counter load after the fields cannot be
    satisfied before them: a fence would say the same, but ThreadSanitizer does not model
    fences. */
template <typename T>
inline T loadField (const T& field) noexcept
{
    return __atomic_load_n (&field, __ATOMIC_ACQUIRE);
}

/** Copies the fields once. Returns false when a writer changed the counter meanwhile. */
inline bool tryReadSnapshot (const SharedScaleRecord& record, SharedScaleSnapshot& out) noexcept
{
    const auto before = record.changeCounter.load (std::memory_order_acquire);

    out.scaleRoot = loadField (record.scaleRoot);
    out.scaleClass = loadField (record.scaleClass);
    out.chordRoot = loadField (record.chordRoot);
    out.chordPitchClasses = loadField (record.chordPitchClasses);
    for (std::size_t i = 0; i < chordNameSize; ++i)
        out.chordName[i] = loadField (record.chordName[i]);
    out.tempoTimes100 = loadField (record.tempoTimes100);

    const auto after = record.changeCounter.load (std::memory_order_relaxed);
    out.changeCounter = after;
    return before == after;
}
} // namespace SharedScaleLayout
