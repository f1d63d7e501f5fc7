/*
 * Replaces the global operator new and delete in every form and, on glibc builds without the
 * address or thread sanitizer, the C malloc family, routing each call through note. note counts a
 * call only when the calling thread is inside an Armed scope, and it keeps the size of the first
 * counted call, with 0 for a free. Every request is still served, so a violation is recorded
 * rather than refused. The counters are shared by the whole process, while the armed flag belongs
 * to each thread, and reset clears the counters between checks.
 */
#include "AllocationTrap.h"

#include <cstdlib>
#include <new>

namespace
{
// Per thread, so heap use on unarmed threads is never counted while another thread is armed.
thread_local bool armed = false;
std::atomic<int> trapped { 0 };
std::atomic<std::size_t> firstSize { 0 };

void note (std::size_t size) noexcept
{
    if (! armed)
        return;

    // fetch_add returns the earlier count, so only the call that moves it from 0 to 1 stores its
    // size.
    if (trapped.fetch_add (1) == 0)
        firstSize.store (size);
}

void* allocate (std::size_t size)
{
    note (size);
    // A zero-size request asks for 1 byte so that new still returns a distinct non-null pointer.
    // Where malloc is replaced below, this call passes through note a second time.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

constexpr std::size_t atLeastPointerAlignment (std::size_t alignment)
{
    // Raises small alignments to the pointer size; on x86-64, an alignment of 4 becomes 8.
    return alignment < sizeof (void*) ? sizeof (void*) : alignment;
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    note (size);
    const auto align = atLeastPointerAlignment ((std::size_t) alignment);
    // Rounds up to a multiple of the alignment: size 100 with alignment 64 gives (100 + 63) / 64 *
    // 64 = 128, and size 0 asks for one alignment unit.
    const auto rounded = (size + align - 1) / align * align;
    if (auto* p = std::aligned_alloc (align, rounded == 0 ? align : rounded))
        return p;
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    // Deleting null is not counted, since it does nothing.
    if (p != nullptr)
        note (0);
    std::free (p);
}
} // namespace

int AllocationTrap::violations() noexcept { return trapped.load(); }
std::size_t AllocationTrap::firstViolationSize() noexcept { return firstSize.load(); }

void AllocationTrap::reset() noexcept
{
    trapped.store (0);
    firstSize.store (0);
}

// The flag is a plain bool, so scopes do not nest: an inner scope's destructor disarms the thread
// for the outer one too.
AllocationTrap::Armed::Armed() noexcept { armed = true; }
AllocationTrap::Armed::~Armed() { armed = false; }

//==============================================================================
// operator new and delete, every replaceable form.
void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
// The nothrow forms turn the bad_alloc thrown by allocate into a null return.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }

// Every form frees with std::free and ignores any size or alignment, because both malloc and
// aligned_alloc memory is released that way.
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }

//==============================================================================
// The C heap too: JUCE's containers grow and shrink through malloc and realloc, which
// operator new never sees. glibc exports its allocator under these names.
#if defined(__GLIBC__) && ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
extern "C"
{
    // glibc's own implementations, so the replacements below forward to the real allocator without
    // calling themselves.
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void __libc_free (void*);

    void* malloc (std::size_t size) noexcept
    {
        note (size);
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        // Records the product, which can wrap, while __libc_calloc still receives both factors.
        note (count * size);
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size) noexcept
    {
        // Counted by the new size, so realloc to 0 records 0, as a free does.
        note (size);
        return __libc_realloc (p, size);
    }

    void free (void* p) noexcept
    {
        if (p != nullptr)
            note (0);
        __libc_free (p);
    }
}
#endif
