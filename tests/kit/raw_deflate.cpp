/*
 * Inflates one raw deflate stream with zlib into a bounded buffer. It gives nothing unless the
 * stream ends exactly at the last input byte and fits in `most`.
 */
#include "tests/kit/raw_deflate.h"

#include <zlib.h>

std::optional<std::vector<unsigned char>> InflateRaw(const unsigned char* data, std::size_t size,
                                                     std::size_t most)
{
    // One spare byte, so that output longer than `most` shows as total_out > most.
    std::vector<unsigned char> out(most + 1);
    z_stream z{};
    // Negative window bits (-15) select raw deflate with no zlib header.
    if (inflateInit2(&z, -15) != Z_OK) {
        return std::nullopt;
    }
    z.next_in = const_cast<unsigned char*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int result = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    // Trailing bytes after the stream's end leave avail_in above zero and fail.
    bool whole = result == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole || out.size() > most) {
        return std::nullopt;
    }
    return out;
}
