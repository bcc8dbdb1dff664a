#include "platform/pixel_converter.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif
#if defined(__i386__) && !defined(__SSE2__)
#include <cpuid.h>
#endif

namespace {

#if defined(__i386__) || defined(__x86_64__)
bool CpuHasSse2()
{
#if defined(__x86_64__) || defined(__SSE2__)
    return true; // built for CPUs that all have it
#else
    // SSE2 is bit 26 of EDX in CPUID leaf 1; __get_cpuid first checks that
    // the CPU has the CPUID instruction at all (early 486s do not).
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (edx & bit_SSE2) != 0;
#endif
}
#endif

PixelConverter Choose()
{
#if defined(__i386__) || defined(__x86_64__)
    if (CpuHasSse2() && SystemKeepsSseRegisters()) {
        return ConvertPixelsSse2;
    }
#endif
    return ConvertPixelsScalar;
}

// The choice once made; null before. Threads that ask at once may each make
// it and store it, which is harmless: they store the same address, and an
// aligned pointer is loaded and stored whole on x86, never torn. Relaxed
// atomic access says so to the compiler without a lock or a fence, and
// needs nothing from a runtime library the module does not have.
PixelConverter chosen = nullptr;

} // namespace

bool SystemKeepsSseRegisters()
{
#ifdef _WIN32
    using AskFn = BOOL(WINAPI*)(DWORD);
    HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
    FARPROC found = kernel == nullptr ? nullptr : GetProcAddress(kernel, "IsProcessorFeaturePresent");
    auto ask = reinterpret_cast<AskFn>(reinterpret_cast<void*>(found));
    return ask != nullptr && ask(PF_XMMI_INSTRUCTIONS_AVAILABLE) != 0;
#else
    return true;
#endif
}

PixelConverter SelectPixelConverter()
{
    PixelConverter converter = __atomic_load_n(&chosen, __ATOMIC_RELAXED);
    if (converter == nullptr) {
        converter = Choose();
        __atomic_store_n(&chosen, converter, __ATOMIC_RELAXED);
    }
    return converter;
}
