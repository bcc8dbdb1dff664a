// File access for qg3: inputs read with C stdio, and outputs that replace an
// existing file whole or not at all. Every failure is thrown as a Failure
// whose text is the reason shown to the user.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The system's wording for the error in errno.
std::string ErrnoText();

struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using InputFile = std::unique_ptr<std::FILE, CloseFile>;

// Opens `path` for reading, or fails with "cannot open: ...".
InputFile OpenInput(const std::string& path);

// Reads up to `count` bytes and returns how many arrived; fails with
// "cannot read: ..." on an error other than the end of the file.
std::size_t ReadUpTo(std::FILE* f, void* destination, std::size_t count);

// The file's length in bytes, 64-bit on both builds; the position is kept.
std::uint64_t FileLength(std::FILE* f);

// Moves to byte `offset` of the file, 64-bit on both builds.
void SeekTo(std::FILE* f, std::uint64_t offset);

// Writes go to a temporary file beside `path`; Commit renames it over
// `path`. Until then `path` is untouched, and a file that is never committed
// (an error, a thrown Failure) is removed again.
struct OutputFile {
    explicit OutputFile(std::string target);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void Write(const void* bytes, std::size_t count);
    void Commit();

    std::string path;
    std::string temporary;
    std::FILE* file;
};
