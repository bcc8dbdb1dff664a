// The clean-up step of a call, run once on every way out of it.
//
// A scope guard covers the returns. What it cannot cover on 32-bit Windows is
// a structured exception (a fault on memory the host handed us, say) that a
// host handles above us: GCC unwinds such frames without running any
// destructor. So there the guard also puts an x86 exception-registration
// record on the thread's chain at fs:[0]; the system calls its handler while
// unwinding past us, the handler runs the clean-up, and the search for the
// host's handler goes on. We never handle an exception ourselves.
#pragma once

#if defined(_WIN32) && defined(__i386__)

// What the system walks: `next` and `handler` must be the first two words.
struct UnwindRecord {
    UnwindRecord* next;
    void* handler;
    void (*runCleanup)(UnwindRecord* self);
};

// Puts `record` at the head of this thread's chain, and takes it off again.
void LinkUnwindRecord(UnwindRecord* record);
void UnlinkUnwindRecord(UnwindRecord* record);

template <typename State> struct CleanupGuard : UnwindRecord {
    void (*cleanup)(State&);
    State* state;

    CleanupGuard(void (*fn)(State&), State& st) : UnwindRecord{nullptr, nullptr, &Run}, cleanup(fn), state(&st)
    {
        LinkUnwindRecord(this);
    }
    ~CleanupGuard()
    {
        UnlinkUnwindRecord(this);
        RunOnce();
    }
    CleanupGuard(const CleanupGuard&) = delete;
    CleanupGuard& operator=(const CleanupGuard&) = delete;

    // Once only: the system may call the handler for more than one unwind.
    void RunOnce()
    {
        void (*fn)(State&) = cleanup;
        cleanup = nullptr;
        if (fn != nullptr) {
            fn(*state);
        }
    }
    static void Run(UnwindRecord* self) { static_cast<CleanupGuard*>(self)->RunOnce(); }
};

#else

template <typename State> struct CleanupGuard {
    void (*cleanup)(State&);
    State& state;

    CleanupGuard(void (*fn)(State&), State& st) : cleanup(fn), state(st) {}
    ~CleanupGuard() { cleanup(state); }
    CleanupGuard(const CleanupGuard&) = delete;
    CleanupGuard& operator=(const CleanupGuard&) = delete;
};

#endif
