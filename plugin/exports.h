// The four functions a host viewer calls, by these names, with the Windows
// calling convention. Their types are the host interface's; the tests and
// the host program use the same declarations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/platform.h"

// What the host receives about a picture before decoding it. The layout is
// the host's: byte-packed, 26 bytes.
#pragma pack(push, 1)
struct PictureInfo {
    std::int32_t left;
    std::int32_t top;
    std::int32_t width;
    std::int32_t height;
    std::uint16_t densityX;
    std::uint16_t densityY;
    std::int16_t bitDepth;
    std::uint32_t textHandle;
};
#pragma pack(pop)
static_assert(sizeof(PictureInfo) == 26, "the host's record is 26 bytes");
static_assert(offsetof(PictureInfo, width) == 8 && offsetof(PictureInfo, height) == 12 &&
                  offsetof(PictureInfo, densityX) == 16 && offsetof(PictureInfo, densityY) == 18 &&
                  offsetof(PictureInfo, bitDepth) == 20 && offsetof(PictureInfo, textHandle) == 22,
              "field offsets fixed by the host");

// Results of GetPictureInfo and GetPicture.
enum : int {
    kResultOk = 0,
    kResultNotQg3 = -1,
    kResultNoMemory = 4,  // no block to be had, or none that would lock
    kResultReadError = 6, // the file will not open a second time, or is cut short
};

// Bit 0 of the flag word: `source` points at the picture's bytes, already in
// the host's memory, instead of naming a file. No other bit means anything.
constexpr std::uint32_t kSourceInMemory = 0x1;

// A value below this passed to IsSupported is a file handle of the host's;
// anything else is the address of the file's first bytes.
constexpr std::uintptr_t kFirstBlockAddress = 0x10000;

using GetPluginInfoFn = int(NELVO_API*)(int index, char* buffer, int bufferSize);
using IsSupportedFn = int(NELVO_API*)(const char* fileName, std::uintptr_t handleOrBlock);
using GetPictureInfoFn = int(NELVO_API*)(const char* source, std::uint32_t length,
                                         std::uint32_t flags, PictureInfo* info);
using GetPictureFn = int(NELVO_API*)(const char* source, std::uint32_t length, std::uint32_t flags,
                                     HGLOBAL* headerOut, HGLOBAL* pixelsOut, void* progress,
                                     std::intptr_t progressData);

// The four exports as a host holds them, once found by name.
struct PluginExports {
    GetPluginInfoFn getPluginInfo;
    IsSupportedFn isSupported;
    GetPictureInfoFn getPictureInfo;
    GetPictureFn getPicture;
};

extern "C" {
int NELVO_API GetPluginInfo(int index, char* buffer, int bufferSize);
int NELVO_API IsSupported(const char* fileName, std::uintptr_t handleOrBlock);
int NELVO_API GetPictureInfo(const char* source, std::uint32_t length, std::uint32_t flags,
                             PictureInfo* info);
int NELVO_API GetPicture(const char* source, std::uint32_t length, std::uint32_t flags,
                         HGLOBAL* headerOut, HGLOBAL* pixelsOut, void* progress,
                         std::intptr_t progressData);
}

// A forgotten calling convention fails the 32-bit build here.
static_assert(std::is_same<decltype(&GetPluginInfo), GetPluginInfoFn>::value, "GetPluginInfo");
static_assert(std::is_same<decltype(&IsSupported), IsSupportedFn>::value, "IsSupported");
static_assert(std::is_same<decltype(&GetPictureInfo), GetPictureInfoFn>::value, "GetPictureInfo");
static_assert(std::is_same<decltype(&GetPicture), GetPictureFn>::value, "GetPicture");
