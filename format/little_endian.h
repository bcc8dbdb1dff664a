// Little-endian fields at any address, whatever the host's byte order and
// alignment rules.
#pragma once

#include <cstdint>

inline std::uint16_t Load16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t Load32(const unsigned char* p)
{
    return Load16(p) | (static_cast<std::uint32_t>(Load16(p + 2)) << 16);
}

inline void Store16(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

inline void Store32(unsigned char* p, std::uint32_t v)
{
    Store16(p, v & 0xFFFF);
    Store16(p + 2, v >> 16);
}
