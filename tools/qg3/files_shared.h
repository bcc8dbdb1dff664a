// What files.cpp shares with each system's half, files_posix.cpp and
// files_windows.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// "-" names standard input or output.
inline bool IsStandardStream(const std::string& path)
{
    return path == "-";
}

// Opens the file at `path` for reading, or standard input (as bytes, not
// text) for "-"; null, with errno set, when it cannot be opened.
std::FILE* OpenInput(const std::string& path);

// The length of the regular file `file` reads; none for a pipe, a device or
// a terminal.
std::optional<std::uint64_t> RegularLength(std::FILE* file);

// What an output's name names now, as far as writing it goes.
enum class TargetKind {
    Free,     // nothing, "-", or what is written through: a pipe, a device
    Folder,   // never written
    ReadOnly, // never replaced
    File,     // replaced only when asked
};

// What `path` names, asked of the system.
TargetKind KindOfTarget(const std::string& path);

// A name no other qg3 is likely to pick at the same moment; creation with
// exclusive access settles the rest.
std::string TemporaryStem(unsigned long processId);

// Outputs are written in blocks of this size.
constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
