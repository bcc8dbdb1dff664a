// Things only a Windows process can hand the module: a folder where a file
// is expected, and a file someone else holds open without letting others
// read it.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/platform.h"

// An empty folder, removed again at the end of the test.
struct TempFolder {
    explicit TempFolder(const std::string& name) : path(name)
    {
        if (!CreateDirectoryA(path.c_str(), nullptr)) {
            std::abort();
        }
    }
    ~TempFolder() { RemoveDirectoryA(path.c_str()); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string path;
};

// Holds `path` open for reading with no sharing at all, through a second
// handle of this process: the system refuses every other open of the file
// while it lives, whichever process asks.
struct HeldWithoutSharing {
    explicit HeldWithoutSharing(const char* path)
        : handle(CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr))
    {
        if (handle == INVALID_HANDLE_VALUE) {
            std::abort();
        }
    }
    ~HeldWithoutSharing() { CloseHandle(handle); }
    HeldWithoutSharing(const HeldWithoutSharing&) = delete;
    HeldWithoutSharing& operator=(const HeldWithoutSharing&) = delete;
    HANDLE handle;
};
