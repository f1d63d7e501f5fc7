/*
 * On x86-64 Linux, installs a seccomp filter on the calling thread that turns each system call
 * made outside a small assembly stub into SIGSYS. The handler counts the call if the thread is
 * inside an Armed scope, then makes the call itself through the stub and writes the result into
 * the saved rax, so the interrupted code carries on as if the call had gone straight through.
 * watchThisThread must run on the thread to be watched before any Armed scope opens there, and the
 * filter cannot be removed later. On other platforms it fails and returns a reason.
 */
#include "SystemCallTrap.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

#if defined(__linux__) && defined(__x86_64__)
#include <csignal>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>

// The one place allowed to enter the kernel: the trap's handler makes each stopped call
// again from here, and the filter lets calls from this code through.
extern "C" long overdeckTrapSyscall (long number, long a1, long a2, long a3, long a4, long a5, long a6);
// Moves the C argument registers into the system-call layout: the number goes to rax, arguments go
// to rdi, rsi, rdx, r10, r8 and r9, and the seventh C argument is read from 8(%rsp), just past the
// return address.
asm(R"(
    .text
    .globl overdeckTrapSyscall
    .type overdeckTrapSyscall, @function
overdeckTrapSyscall:
    movq %rdi, %rax
    movq %rsi, %rdi
    movq %rdx, %rsi
    movq %rcx, %rdx
    movq %r8, %r10
    movq %r9, %r8
    movq 8(%rsp), %r9
    syscall
    ret
    .size overdeckTrapSyscall, .-overdeckTrapSyscall
)");
#endif

namespace
{
std::atomic<int> count { 0 };
std::atomic<long> first { -1 };
thread_local bool armed = false;

#if defined(__linux__) && defined(__x86_64__)
void onStoppedCall (int, siginfo_t* info, void* context)
{
    // The handler runs in the middle of other code, so that code's errno is put back unchanged on
    // exit.
    const auto savedErrno = errno;
    auto* registers = static_cast<ucontext_t*> (context)->uc_mcontext.gregs;
    const long number = info->si_syscall;

    if (armed)
    {
        long expected = -1;
        // Only succeeds while first still holds -1, so the number of the first counted call is
        // kept.
        first.compare_exchange_strong (expected, number);
        count.fetch_add (1);
    }

    // The stub returns the raw kernel result, and a negative value is an error code. When the
    // handler returns, the interrupted code resumes after its syscall instruction and reads this
    // value from rax.
    registers[REG_RAX] = overdeckTrapSyscall (number, registers[REG_RDI], registers[REG_RSI], registers[REG_RDX],
                                              registers[REG_R10], registers[REG_R8], registers[REG_R9]);
    errno = savedErrno;
}
#endif
} // namespace

bool SystemCallTrap::watchThisThread (std::string& whyNot)
{
#if defined(__linux__) && defined(__x86_64__)
    struct sigaction action
    {
    };
    action.sa_sigaction = onStoppedCall;
    // SA_SIGINFO is needed for si_syscall and the register context, and SA_NODEFER keeps SIGSYS
    // unblocked while the handler runs.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset (&action.sa_mask);
    // The handler is installed for the whole process, but only threads carrying the filter receive
    // SIGSYS.
    if (sigaction (SIGSYS, &action, nullptr) != 0)
    {
        whyNot = std::string ("sigaction: ") + std::strerror (errno);
        return false;
    }

    // Classic BPF loads 32-bit words, so the stub's address is compared as a high half for
    // equality and a low half against the range [stubLow, stubLow + 64).
    const auto stub = reinterpret_cast<std::uint64_t> (&overdeckTrapSyscall);
    const auto stubLow = (std::uint32_t) stub, stubHigh = (std::uint32_t) (stub >> 32);
    constexpr std::uint32_t stubBytes = 64;

    // Calls from the stub and the return from the handler pass; every other call stops.
    sock_filter program[] = {
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, arch)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, nr)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigreturn, 0, 1),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, instruction_pointer) + 4),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, stubHigh, 0, 4),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, instruction_pointer)),
        BPF_JUMP (BPF_JMP | BPF_JGE | BPF_K, stubLow, 0, 2),
        BPF_JUMP (BPF_JMP | BPF_JGE | BPF_K, stubLow + stubBytes, 1, 0),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_TRAP),
    };
    sock_fprog filter { (unsigned short) (sizeof (program) / sizeof (program[0])), program };

    // The kernel accepts a filter from an unprivileged thread only after no_new_privs is set. The
    // filter then covers this thread and any thread it creates afterwards.
    if (prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl (PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0)
    {
        whyNot = std::string ("seccomp: ") + std::strerror (errno);
        return false;
    }
    return true;
#else
    whyNot = "only on x86-64 Linux";
    return false;
#endif
}

int SystemCallTrap::violations() noexcept { return count.load(); }
long SystemCallTrap::firstViolation() noexcept { return first.load(); }

void SystemCallTrap::reset() noexcept
{
    count.store (0);
    // -1 marks that no call has been recorded yet.
    first.store (-1);
}

// A plain bool, so a nested scope's destructor disarms the outer one as well.
SystemCallTrap::Armed::Armed() noexcept { armed = true; }
SystemCallTrap::Armed::~Armed() { armed = false; }
