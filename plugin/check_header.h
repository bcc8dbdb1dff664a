// The header test as the exports run it: over a file they open by name, or
// over bytes the host already holds.
#pragma once

enum class HeaderRead { Ok, CannotOpen, TooShort };

// Opens `path`, reads its first 16 bytes into `bytes` and closes it again.
HeaderRead ReadHeaderFromFile(const char* path, unsigned char* bytes);

// 1 when the file at `path` starts with a QG3 header, 0 when it does not, is
// shorter, or cannot be opened. With a non-null `block`, its first 16 bytes
// are tested instead (the host vouches that they are readable) and `path` is
// not looked at.
int CheckHeader(const char* path, const void* block);
