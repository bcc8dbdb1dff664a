// Test pictures: QG3 bytes built in memory, files holding them, the bitmap
// a viewer should receive for them, and buffers that end at a guard page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/kit/expected.h"

// A 16-byte header; the other fields are those of a valid picture.
Bytes Qg3Header(std::uint32_t width, std::uint32_t height);
void Put16(Bytes& bytes, std::size_t at, std::uint16_t value);
void Put32(Bytes& bytes, std::size_t at, std::uint32_t value);
std::uint16_t Get16(const unsigned char* p);
std::uint32_t Get32(const unsigned char* p);

// A complete picture whose pixels all differ and whose rows all differ, so
// that a misplaced row or pixel shows. `seed` varies the content.
Bytes Qg3Picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1);
// A picture with exactly these pixels, top row first.
Bytes Qg3Picture(std::uint32_t width, std::uint32_t height,
                 const std::vector<std::uint16_t>& pixels);

// A file holding the given bytes, removed again at the end of the test.
struct TempFile {
    explicit TempFile(const Bytes& content);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const char* path() const { return name.c_str(); }
    std::string name;
};

// A path that names no file.
std::string MissingPath();

// Bytes placed so that the last one is followed by a page that faults on any
// access: reading one byte too far crashes the test instead of passing.
struct GuardedBytes {
    explicit GuardedBytes(const Bytes& content);
    ~GuardedBytes();
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    const char* data() const { return start; }
    std::uint32_t size() const { return length; }
    char* start;
    std::uint32_t length;
    void* mapping;
    std::size_t mappingSize;
};

// A readable and writable page at exactly `at`, or a null address when the
// system will not map one there.
struct FixedPage {
    explicit FixedPage(std::uintptr_t at);
    ~FixedPage();
    FixedPage(const FixedPage&) = delete;
    FixedPage& operator=(const FixedPage&) = delete;
    void* address;
};

// What a caller's handle locations hold before GetPicture: a failed call
// must leave them holding it.
inline HGLOBAL const kUntouchedHandle = reinterpret_cast<HGLOBAL>(std::uintptr_t{0x5EED0});

// The blocks GetPicture hands over, freed by the test as a host frees them.
struct Bitmap {
    HGLOBAL header = nullptr;
    HGLOBAL pixels = nullptr;
    Bitmap() = default;
    ~Bitmap();
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    // Copies of the blocks' contents, locked and unlocked again.
    Bytes HeaderBytes() const;
    Bytes PixelBytes() const;
};
