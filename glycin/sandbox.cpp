/*
 * Turns a trapped system call into a line on standard error naming its number, then ends the
 * process with kTrappedStatus; ReportTrappedCalls must run before the first call the filter traps.
 */
#include "glycin/sandbox.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

static_assert(kTrappedStatus == 128 + SIGSYS, "the status is 128 + SIGSYS");

namespace {

void OnTrappedCall(int, siginfo_t* info, void*)
{
    // Only async-signal-safe calls here: the number in decimal by hand.
    char digits[16];
    unsigned n = static_cast<unsigned>(info->si_syscall);
    char* p = digits + sizeof digits;
    *--p = '\0';
    // Digits fill the buffer from its end, last digit first, and the do-while writes one even for
    // call 0.
    do {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    Say("QG3 loader: system call ");
    Say(p);
    Say(" is not allowed in glycin's sandbox\n");
    Leave(kTrappedStatus);
}

} // namespace

void ReportTrappedCalls()
{
    struct sigaction trap {};
    trap.sa_sigaction = OnTrappedCall;
    trap.sa_flags = SA_SIGINFO;
    sigaction(SIGSYS, &trap, nullptr);
}

void Leave(int status)
{
    for (;;) {
        syscall(SYS_exit, status);
    }
}

void Say(const char* text)
{
    const ssize_t written = write(STDERR_FILENO, text, std::strlen(text));
    (void)written;
}
