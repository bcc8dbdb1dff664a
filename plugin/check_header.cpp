/*
 * Runs the header test over a file opened by name or over header bytes the host holds, answering 1
 * or 0; a file that cannot be opened or is short answers 0.
 */
#include "plugin/check_header.h"

#include "platform/cleanup_guard.h"
#include "platform/platform.h"

HeaderRead ReadHeaderFromFile(const char* path, unsigned char* bytes)
{
    HANDLE volatile file = INVALID_HANDLE_VALUE;
    // The guard is set before the open, so every return, and an unwind, closes the handle.
    CleanupGuard<HANDLE volatile> guard(CloseIfOpen, file);
    file = OpenForReading(path);
    if (file == INVALID_HANDLE_VALUE) {
        return HeaderRead::CannotOpen;
    }
    return ReadExactly(file, bytes, kFileHeaderSize) ? HeaderRead::Ok : HeaderRead::TooShort;
}

int CheckHeaderOfFile(const char* path)
{
    unsigned char bytes[kFileHeaderSize];
    if (ReadHeaderFromFile(path, bytes) != HeaderRead::Ok) {
        return 0;
    }
    return IsQg3(JudgeHeader(bytes, sizeof bytes));
}

int CheckHeaderInMemory(const void* block)
{
    return IsQg3(JudgeHeader(block, kFileHeaderSize));
}
