#pragma once

#include <string>

/**
    Counts the system calls a thread makes while it is inside an armed scope. A thread
    first calls `watchThisThread`: from then on the kernel stops each of its system calls
    (a seccomp filter), and the trap counts it when armed and then makes it on the thread's
    behalf, so that the thread works as before. Lock waits are system calls too (futex).
    x86-64 Linux only.
*/
namespace SystemCallTrap
{
/** Installs the filter on the calling thread; false, with the reason, where the system
    does not allow it. */
bool watchThisThread (std::string& whyNot);

/** System calls made inside armed scopes since the last reset, and the first one's number. */
int violations() noexcept;
long firstViolation() noexcept;
void reset() noexcept;

class Armed
{
public:
    Armed() noexcept;
    ~Armed();
    Armed (const Armed&) = delete;
    Armed& operator= (const Armed&) = delete;
};
} // namespace SystemCallTrap
