#include "platform/cleanup_guard.h"

#if defined(_WIN32) && defined(__i386__)

#include "platform/platform.h"

namespace {

// Flags the system sets on the exception record while it unwinds frames.
constexpr DWORD kUnwinding = 0x2;
constexpr DWORD kExitUnwind = 0x4;

extern "C" EXCEPTION_DISPOSITION __cdecl CleanupOnUnwind(EXCEPTION_RECORD* record, void* frame,
                                                        CONTEXT*, void*)
{
    if ((record->ExceptionFlags & (kUnwinding | kExitUnwind)) != 0) {
        auto* guard = static_cast<CleanupGuard*>(frame);
        CleanupFn fn = guard->cleanup;
        guard->cleanup = nullptr; // once, even if the system calls again
        if (fn != nullptr) {
            fn(guard->state);
        }
    }
    return ExceptionContinueSearch;
}

} // namespace

CleanupGuard::CleanupGuard(CleanupFn fn, void* st)
    : handler(reinterpret_cast<void*>(&CleanupOnUnwind)), cleanup(fn), state(st)
{
    CleanupGuard* head;
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
    next = head;
    __asm__ __volatile__("movl %0, %%fs:0" : : "r"(this) : "memory");
}

CleanupGuard::~CleanupGuard()
{
    __asm__ __volatile__("movl %0, %%fs:0" : : "r"(next) : "memory");
    CleanupFn fn = cleanup;
    cleanup = nullptr;
    if (fn != nullptr) {
        fn(state);
    }
}

#endif
