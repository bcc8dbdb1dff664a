// The decoder's identities: its class, the container format it reads and
// its vendor, with the names and pattern the registry gives the system.
#pragma once

#include <windows.h>

#include "format/qg3.h"

// {23B554E2-1AD7-40BD-8375-23599048B9EB}
constexpr GUID kDecoderClsid = {0x23b554e2, 0x1ad7, 0x40bd, {0x83, 0x75, 0x23, 0x59, 0x90, 0x48, 0xb9, 0xeb}};
// {49D8A65A-0DD7-4926-9463-D24A4F151C80}: QG3 files, as a container.
constexpr GUID kQg3ContainerFormat = {0x49d8a65a, 0x0dd7, 0x4926, {0x94, 0x63, 0xd2, 0x4a, 0x4f, 0x15, 0x1c, 0x80}};
// {EDD9374B-30B9-4C89-A121-DD5781195D9F}
constexpr GUID kVendor = {0xedd9374b, 0x30b9, 0x4c89, {0xa1, 0x21, 0xdd, 0x57, 0x81, 0x19, 0x5d, 0x9f}};

constexpr wchar_t kDecoderName[] = L"NELVO QG3 Decoder";
constexpr wchar_t kAuthor[] = L"The NELVO developers";
constexpr wchar_t kFileExtension[] = L".qg3";
constexpr wchar_t kMimeType[] = L"image/x-qg3";
// The file type .qg3 names, unless another program named one first, and
// what Explorer calls it.
constexpr wchar_t kProgId[] = L"NELVO.qg3";
constexpr wchar_t kTypeName[] = L"QG3 picture";

// The first six bytes of every picture the decoder takes: "QG", version 1,
// 16 bits a pixel, each little-endian.
constexpr unsigned char kPattern[] = {'Q', 'G', 1, 0, 16, 0};
static_assert(kPattern[0] == (kQg3Magic & 0xFF) && kPattern[1] == kQg3Magic >> 8 &&
                  kPattern[2] == (kQg3Version & 0xFF) && kPattern[3] == kQg3Version >> 8 &&
                  kPattern[4] == (kQg3BitCount & 0xFF) && kPattern[5] == kQg3BitCount >> 8,
              "the registry's pattern is the header format/ judges");
