// Test hooks of the stand-in: make one chosen call fail, and count what is
// still alive. Off Windows only.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/standin/services.h"

enum class Service { Open, Read, Alloc, Lock };

// Makes the nth call (1-based, counted from now) of `service` fail: an open
// returns INVALID_HANDLE_VALUE, an allocation or lock returns null, a read
// delivers `shortBy` bytes fewer than asked (all of them missing when
// `shortBy` is 0 or larger than the count). n = 0 disarms the hook.
void StandInFailNth(Service service, long n, std::uint32_t shortBy = 0);
// Makes the nth open (1-based, counted from now) open `path` instead of the
// name it was given: the file changed between two opens. Null disarms it.
void StandInRedirectNthOpen(long n, const char* path);
// Disarms every hook and resets the call counters.
void StandInResetFaults();
// How many calls of `service` were made since the last reset.
long StandInCalls(Service service);

// What one CreateFileA call was given, but the name.
struct OpenCall {
    DWORD access;
    DWORD share;
    bool security; // attributes passed
    DWORD disposition;
    DWORD flags;
    bool templateFile; // a template handle passed
};
// The opens since the last reset, in order (the first 64 of them).
std::vector<OpenCall> StandInOpens();

// Live file handles and blocks, across all threads.
long StandInOpenFiles();
long StandInLiveBlocks();

// Every byte of a freshly allocated block up to 1 MiB holds this value.
constexpr unsigned char kFreshByte = 0xCD;
