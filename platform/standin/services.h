// Stand-in for the kernel services off Windows, over POSIX.
//
// Only what the plug-in and its tests call is here, with the contracts they
// rely on: a file handle reads sequentially from offset 0 and ReadFile
// always reports the count read; a block handle is movable (not the block's
// address) and keeps a real lock count. Test hooks live in faults.h.
#pragma once

#include <cstddef>
#include <cstdint>

using BOOL = int;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using SIZE_T = std::size_t;
using HANDLE = void*;
using HGLOBAL = void*;
using HINSTANCE = void*;
using LPVOID = void*;

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
constexpr UINT GMEM_MOVEABLE = 0x2;
constexpr UINT GMEM_LOCKCOUNT = 0xFF;
constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

// A constant rather than the kernel headers' macro: the stand-in defines
// no macros, so that it never collides with another library's spelling of
// the same names (glib's TRUE and FALSE, say) in a test or a tool.
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

HANDLE CreateFileA(const char* path, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
BOOL ReadFile(HANDLE file, void* destination, DWORD count, DWORD* countRead, void* overlapped);
BOOL CloseHandle(HANDLE handle);

HGLOBAL GlobalAlloc(UINT flags, SIZE_T size);
void* GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
UINT GlobalFlags(HGLOBAL block);
SIZE_T GlobalSize(HGLOBAL block);
HGLOBAL GlobalFree(HGLOBAL block);

int lstrlenA(const char* text);
BOOL DisableThreadLibraryCalls(HINSTANCE module);
