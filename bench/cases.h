// What the benchmark times, the same in both builds: natively Google
// Benchmark runs these cases, under Wine a QueryPerformanceCounter loop.
// Every case goes through the kernel services the plug-in itself uses
// (platform.h), so the plug-in's calls and the limits they are held against
// pay for the same opens, reads and fresh blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench/options.h"
#include "tests/kit/exports_table.h"

// The pictures of the report: common screen sizes, a large and a very large
// square, and two extreme shapes (many tiny rows, a few huge ones).
std::vector<PictureSize> ReportSizes();

std::string SizeLabel(const PictureSize& size);
std::string PicturePath(const std::string& dir, const PictureSize& size);
// Payload bytes: the pixels of the file, 2 × width × height.
double PayloadBytes(const PictureSize& size);

// Writes each missing picture into `dir` with the project's gradient maker
// (which exists already). False, with a message, if one cannot be made.
bool EnsurePictures(const std::string& dir, const std::vector<PictureSize>& sizes);

// What is timed. Per picture:
constexpr const char* kDecodeFile = "GetPicture_file";
constexpr const char* kReadPattern = "read_pattern";   // the reads GetPicture must make
// The same, then one byte of each page of the block written, as a host does
// when it shows the bitmap. On some virtual machines the program's first
// touch of a page traps to the hypervisor even after the kernel filled it
// for a read; GetPicture's conversion pays that touch, the plain reads
// never do.
constexpr const char* kReadPatternTouched = "read_pattern_touched";
constexpr const char* kBulkRead = "bulk_read";         // one read of the whole file
constexpr const char* kDecodeMemory = "GetPicture_memory";
constexpr const char* kCopyFresh = "memcpy_fresh";     // the payload into a fresh block
// Per buffer size (kInCache, kOutOfCache):
constexpr const char* kConvertInPlace = "ConvertInPlace";
constexpr const char* kMemcpy = "memcpy";
constexpr std::uint32_t kInCache = 32 << 10;
constexpr std::uint32_t kOutOfCache = 16 << 20;
// Per call, on the first picture's file:
constexpr const char* kPictureInfo = "GetPictureInfo";
constexpr const char* kIsSupported = "IsSupported";
constexpr const char* kOpenReadClose = "open_read_close";

std::string CaseName(const char* what, const PictureSize& size);
std::string CaseName(const char* what, std::uint32_t bufferBytes);

// One timed thing: `run` makes one call's worth of work and stops the
// program if that work fails, so that no failure is ever timed.
struct Case {
    std::string name;
    double bytes; // moved per call, for MB/s; 0 where a rate means nothing
    std::function<void()> run;
};

// Cases that are compared with one another, and therefore timed together,
// in turns (bench/rotation.h): per picture, GetPicture from the file with
// the read pattern and the bulk read, and GetPicture from memory with the
// copy; the in-place conversion with memcpy per buffer size; and the per-call exports
// with one open, read and close.
struct Group {
    std::string name;
    std::vector<Case> members;
};

// Every group, for pictures already in `dir`. The files' bytes are read into
// memory here for the memory-input decode, which also warms the page cache
// for the file cases: every file case is measured with a warm cache.
std::vector<Group> MakeGroups(const ExportTable& dll, const std::string& dir,
                              const std::vector<PictureSize>& sizes);
