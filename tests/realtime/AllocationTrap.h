#pragma once

#include <atomic>
#include <cstddef>

/**
    Counts heap calls (operator new and delete in every form, malloc, calloc, realloc,
    free) made by a thread while it is inside an armed scope. Other threads are free to
    allocate. Counting instead of aborting lets a test report every violation at once.
*/
namespace AllocationTrap
{
/** Heap calls made inside armed scopes since the last reset. */
int violations() noexcept;

/** Size of the first trapped request (0 for a free). */
std::size_t firstViolationSize() noexcept;

void reset() noexcept;

/** Arms the trap for the calling thread only, for the scope's lifetime. */
class Armed
{
public:
    Armed() noexcept;
    ~Armed();
    Armed (const Armed&) = delete;
    Armed& operator= (const Armed&) = delete;
};
} // namespace AllocationTrap
