// The kernel services the plug-in calls, and nothing else.
//
// On Windows these are kernel32's own functions. Elsewhere services.h
// declares them and our stand-in (standin.cpp) provides them, with the same
// contracts, so that the format and plug-in code builds and is tested
// unchanged on Linux.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// The calling convention of the host interface: the callee pops its arguments.
#define NELVO_API __stdcall
#else
#include "platform/standin/services.h"
#define NELVO_API
#endif

// Opens a file for one sequential pass of reading, as every reader in the
// plug-in does: read access, others may read too, the file must exist, and
// the sequential-scan hint. INVALID_HANDLE_VALUE when it cannot be opened.
inline HANDLE OpenForReading(const char* path)
{
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// Reads exactly `count` bytes, or reports that fewer arrived. The count
// actually read is the only failure signal the plug-in trusts.
inline bool ReadExactly(HANDLE file, void* destination, DWORD count)
{
    DWORD got;
    ReadFile(file, destination, count, &got, nullptr);
    return got == count;
}

// Clean-up step for a call whose only resource is one file handle, kept in a
// `HANDLE volatile` so that an unwind sees the value of the moment.
inline void CloseIfOpen(HANDLE volatile& file)
{
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
}
