#include "imageio/deflate_join.h"

#include <cstdint>
#include <cstring>

namespace {

// Deflate's bits, read from the low end of each byte. Past the end of the
// data every bit reads as 0, and Overran() tells.
class BitReader {
public:
    BitReader(const unsigned char* data, std::size_t size)
        : data_(data), next_(data), end_(data + size)
    {
    }

    // At least the next 32 bits, without taking them.
    std::uint32_t Peek()
    {
        if (count_ < 32) {
            Refill();
        }
        return static_cast<std::uint32_t>(bits_);
    }
    void Skip(unsigned bits)
    {
        if (bits > count_) {
            Refill(); // only stored blocks skip more than a code's worth
            while (bits > count_) {
                bits -= count_;
                bits_ = 0;
                count_ = 0;
                Refill();
            }
        }
        bits_ >>= bits;
        count_ -= bits;
    }
    unsigned Take(unsigned bits)
    {
        unsigned value = Peek() & ((1u << bits) - 1);
        Skip(bits);
        return value;
    }
    void ToByte() { Skip(count_ % 8); }
    std::size_t Position() const
    {
        return 8 * static_cast<std::size_t>(next_ - data_) + past_ - count_;
    }
    bool Overran() const { return Position() > 8 * static_cast<std::size_t>(end_ - data_); }
    // Whether it has read well past the end: a quick test, for loops that
    // take Overran()'s exact one at their end.
    bool FarPast() const { return past_ > 128; }

private:
    // Tops the buffer up to at least 56 bits and at most 63, so that every
    // shift of the 64-bit buffer stays within it.
    void Refill()
    {
        if (end_ - next_ >= 8) {
            std::uint64_t word = 0;
            for (int i = 7; i >= 0; --i) { // one load on a little-endian machine
                word = (word << 8) | next_[i];
            }
            bits_ |= word << count_;
            next_ += (63 - count_) / 8;
            count_ |= 56;
            return;
        }
        while (count_ < 56) {
            if (next_ < end_) {
                bits_ |= std::uint64_t{*next_++} << count_;
            } else {
                past_ += 8; // zero bits beyond the end, counted
            }
            count_ += 8;
        }
    }

    const unsigned char* data_;
    const unsigned char* next_;
    const unsigned char* end_;
    std::uint64_t bits_ = 0;
    unsigned count_ = 0;
    std::size_t past_ = 0;
};

constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kFastBits = 10;

// A canonical Huffman code: codes up to kFastBits long are found by one
// look-up, longer ones a bit at a time.
class Huffman {
public:
    // False when the lengths ask for more codes than there are.
    bool Build(const unsigned char* lengths, unsigned symbols)
    {
        std::uint16_t offsets[kMaxCodeBits + 2] = {};
        std::memset(count_, 0, sizeof count_);
        for (unsigned s = 0; s < symbols; ++s) {
            ++count_[lengths[s]];
        }
        count_[0] = 0;
        int left = 1;
        for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
            left = 2 * left - count_[len];
            if (left < 0) {
                return false;
            }
            offsets[len + 1] = static_cast<std::uint16_t>(offsets[len] + count_[len]);
        }
        for (unsigned s = 0; s < symbols; ++s) {
            if (lengths[s] != 0) {
                symbols_[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);
            }
        }
        // The fast table, by each code read from its first bit (deflate
        // sends a code's highest bit first, so the table index is reversed).
        std::memset(fast_, 0, sizeof fast_);
        unsigned code = 0;
        unsigned index = 0;
        for (unsigned len = 1; len <= kFastBits; ++len) {
            for (unsigned i = 0; i < count_[len]; ++i, ++code, ++index) {
                unsigned reversed = 0;
                for (unsigned b = 0; b < len; ++b) {
                    reversed |= ((code >> b) & 1u) << (len - 1 - b);
                }
                auto entry = static_cast<std::uint16_t>((unsigned{symbols_[index]} << 4) | len);
                for (unsigned at = reversed; at < (1u << kFastBits); at += 1u << len) {
                    fast_[at] = entry;
                }
            }
            code <<= 1;
        }
        return true;
    }

    // The next symbol, or -1 where no code matches.
    int Decode(BitReader& in) const
    {
        std::uint32_t bits = in.Peek();
        std::uint16_t entry = fast_[bits & ((1u << kFastBits) - 1)];
        if (entry != 0) {
            in.Skip(entry & 15u);
            return entry >> 4;
        }
        int code = 0;
        int first = 0;
        int index = 0;
        for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
            code |= static_cast<int>((bits >> (len - 1)) & 1u);
            int n = count_[len];
            if (code - first < n) {
                in.Skip(len);
                return symbols_[index + code - first];
            }
            index += n;
            first = (first + n) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    std::uint16_t fast_[1u << kFastBits];
    std::uint16_t count_[kMaxCodeBits + 1];
    std::uint16_t symbols_[288];
};

constexpr unsigned char kLengthExtraBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr unsigned char kDistanceExtraBits[30] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,
                                                  4, 4, 5, 5, 6, 6, 7,  7,  8,  8,
                                                  9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Reads the codes of a dynamic block's header.
bool ReadDynamicCodes(BitReader& in, Huffman& literals, Huffman& distances)
{
    unsigned literalCount = in.Take(5) + 257;
    unsigned distanceCount = in.Take(5) + 1;
    unsigned lengthCount = in.Take(4) + 4;
    if (literalCount > 286 || distanceCount > 30) {
        return false;
    }
    static constexpr unsigned char kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                 11, 4,  12, 3, 13, 2, 14, 1, 15};
    unsigned char lengths[286 + 30] = {};
    for (unsigned i = 0; i < lengthCount; ++i) {
        lengths[kOrder[i]] = static_cast<unsigned char>(in.Take(3));
    }
    Huffman lengthCode;
    if (!lengthCode.Build(lengths, 19)) {
        return false;
    }
    std::memset(lengths, 0, sizeof lengths);
    const unsigned total = literalCount + distanceCount;
    for (unsigned i = 0; i < total;) {
        int symbol = lengthCode.Decode(in);
        if (symbol < 0 || in.Overran()) {
            return false;
        }
        if (symbol < 16) {
            lengths[i++] = static_cast<unsigned char>(symbol);
            continue;
        }
        unsigned char value = 0;
        unsigned repeat = 0;
        if (symbol == 16) {
            if (i == 0) {
                return false;
            }
            value = lengths[i - 1];
            repeat = 3 + in.Take(2);
        } else if (symbol == 17) {
            repeat = 3 + in.Take(3);
        } else {
            repeat = 11 + in.Take(7);
        }
        if (i + repeat > total) {
            return false;
        }
        std::memset(lengths + i, value, repeat);
        i += repeat;
    }
    return lengths[256] != 0 && literals.Build(lengths, literalCount) &&
           distances.Build(lengths + literalCount, distanceCount);
}

void FixedCodes(Huffman& literals, Huffman& distances)
{
    unsigned char lengths[288];
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 112);
    std::memset(lengths + 256, 7, 24);
    std::memset(lengths + 280, 8, 8);
    literals.Build(lengths, 288);
    std::memset(lengths, 5, 30);
    distances.Build(lengths, 30);
}

// Steps over a compressed block's symbols up to its end-of-block code.
bool SkipSymbols(BitReader& in, const Huffman& literals, const Huffman& distances)
{
    for (;;) {
        int symbol = literals.Decode(in);
        if (in.FarPast()) {
            return false;
        }
        if (symbol < 256) {
            if (symbol < 0) {
                return false;
            }
            continue;
        }
        if (symbol == 256) {
            return true;
        }
        symbol -= 257;
        if (symbol >= 29) {
            return false;
        }
        in.Skip(kLengthExtraBits[symbol]);
        int distance = distances.Decode(in);
        if (distance < 0 || distance >= 30) {
            return false;
        }
        in.Skip(kDistanceExtraBits[distance]);
    }
}

} // namespace

std::optional<DeflateTail> FindDeflateTail(const unsigned char* data, std::size_t size)
{
    BitReader in(data, size);
    Huffman literals;
    Huffman distances;
    for (;;) {
        std::size_t start = in.Position();
        unsigned last = in.Take(1);
        unsigned type = in.Take(2);
        if (type == 0) {
            in.ToByte();
            std::size_t byte = in.Position() / 8;
            if (byte + 4 > size) {
                return std::nullopt;
            }
            unsigned length = data[byte] | (unsigned{data[byte + 1]} << 8);
            unsigned check = data[byte + 2] | (unsigned{data[byte + 3]} << 8);
            if (length != (~check & 0xFFFFu)) {
                return std::nullopt;
            }
            in.Skip(32 + 8 * length);
        } else if (type == 3) {
            return std::nullopt;
        } else {
            if (type == 1) {
                FixedCodes(literals, distances);
            } else if (!ReadDynamicCodes(in, literals, distances)) {
                return std::nullopt;
            }
            if (!SkipSymbols(in, literals, distances)) {
                return std::nullopt;
            }
        }
        if (in.Overran()) {
            return std::nullopt;
        }
        if (last != 0) {
            // Only the padding to the next byte may follow.
            if ((in.Position() + 7) / 8 != size) {
                return std::nullopt;
            }
            return DeflateTail{start, in.Position()};
        }
    }
}

std::size_t OpenDeflateEnd(unsigned char* data, std::size_t size, const DeflateTail& tail)
{
    data[tail.lastBlockBit / 8] &= static_cast<unsigned char>(~(1u << (tail.lastBlockBit % 8)));
    if (tail.endBit % 8 != 0) {
        data[tail.endBit / 8] &= static_cast<unsigned char>((1u << (tail.endBit % 8)) - 1);
    }
    // A stored block's header is three 0 bits (not final, type 0); its
    // lengths start at the next byte boundary.
    std::size_t lengths = (tail.endBit + 3 + 7) / 8;
    for (std::size_t i = size; i < lengths; ++i) {
        data[i] = 0;
    }
    static const unsigned char kEmpty[4] = {0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(data + lengths, kEmpty, sizeof kEmpty);
    return lengths + sizeof kEmpty;
}
