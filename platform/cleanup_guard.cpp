/*
 * On 32-bit Windows, pushes the guard's record onto the thread's fs:[0] chain and pops it;
 * unwinding past it makes the handler run the guard's clean-up, and the search for a handler goes
 * on.
 */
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
        auto* guard = static_cast<UnwindRecord*>(frame);
        guard->runCleanup(guard);
    }
    return ExceptionContinueSearch;
}

} // namespace

void LinkUnwindRecord(UnwindRecord* record)
{
    record->handler = reinterpret_cast<void*>(&CleanupOnUnwind);
    // Chain the old head first, so the list stays whole once fs:0 points here.
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(record->next));
    __asm__ __volatile__("movl %0, %%fs:0" : : "r"(record) : "memory");
}

void UnlinkUnwindRecord(UnwindRecord* record)
{
    __asm__ __volatile__("movl %0, %%fs:0" : : "r"(record->next) : "memory");
}

#endif
