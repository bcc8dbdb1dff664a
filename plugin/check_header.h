// The header test as the exports run it: over a file they open by name, or
// over bytes the host already holds.
#pragma once

#include "format/qg3.h"
#include "plugin/exports.h"

enum class HeaderRead { Ok, CannotOpen, TooShort };

// Opens `path`, reads its first 16 bytes into `bytes` and closes it again.
HeaderRead ReadHeaderFromFile(const char* path, unsigned char* bytes);

// 1 when the file at `path` starts with a QG3 header, 0 when it does not, is
// shorter, or cannot be opened.
int CheckHeaderOfFile(const char* path);

// 1 when the 16 bytes at `block` are a QG3 header, 0 otherwise. The host
// vouches that 16 bytes are readable there; a fault reading them is the
// host's to catch.
int CheckHeaderInMemory(const void* block);

// The one place a header verdict becomes what the exports answer: the
// module tells a QG3 picture from anything else, never why. IsSupported and
// the header tests answer 1 or 0 ...
constexpr int IsQg3(HeaderVerdict verdict)
{
    return verdict == HeaderVerdict::Qg3 ? 1 : 0;
}

// ... and GetPictureInfo and GetPicture go on or answer -1.
constexpr int HeaderResult(HeaderVerdict verdict)
{
    return verdict == HeaderVerdict::Qg3 ? kResultOk : kResultNotQg3;
}
