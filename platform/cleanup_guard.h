// One clean-up step per call, run on every way out of the scope.
//
// A plain scope guard runs it on return. On 32-bit Windows a structured
// exception (an access fault on an address the host passed, say) may also
// pass through the call to a host that handles it; GCC runs no destructors
// for that unwind, so the guard also links an x86 exception-registration
// record into the thread's chain at fs:[0]. Its handler runs the clean-up
// when the system unwinds past the call, and lets the search for a handler
// go on otherwise. The plug-in itself never handles the exception.
#pragma once

using CleanupFn = void (*)(void* state);

#if defined(_WIN32) && defined(__i386__)

struct CleanupGuard {
    // The first two words are the registration record the system walks.
    CleanupGuard* next;
    void* handler;
    CleanupFn cleanup;
    void* state;

    CleanupGuard(CleanupFn fn, void* st);
    ~CleanupGuard();
    CleanupGuard(const CleanupGuard&) = delete;
    CleanupGuard& operator=(const CleanupGuard&) = delete;
};

#else

struct CleanupGuard {
    CleanupFn cleanup;
    void* state;

    CleanupGuard(CleanupFn fn, void* st) : cleanup(fn), state(st) {}
    ~CleanupGuard() { cleanup(state); }
    CleanupGuard(const CleanupGuard&) = delete;
    CleanupGuard& operator=(const CleanupGuard&) = delete;
};

#endif
