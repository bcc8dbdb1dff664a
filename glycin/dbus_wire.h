// The part of the D-Bus wire format a glycin loader needs: messages built
// byte for byte, and the header and first values of a message read back.
// glycin talks to its loaders over a private connection on a Unix socket,
// never through a bus, so there are no names, no signals and no match rules:
// method calls come in, and replies and errors go out.
//
// The loader writes little-endian messages, which every peer must accept,
// and reads either byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dbus {

enum class MessageType : std::uint8_t { MethodCall = 1, MethodReturn = 2, Error = 3, Signal = 4 };

// The header flag by which a caller says it wants no reply.
constexpr std::uint8_t kNoReplyExpected = 0x1;

// The fixed part of every header: byte order, type, flags, version, body
// length, serial, and the length of the header field array.
constexpr std::size_t kFixedHeaderSize = 16;

// Values appended in the wire format's order, each aligned to its size from
// the start of the buffer, which is where alignment is counted from both in
// a header and in a body (a body starts 8-aligned).
class Writer {
public:
    void Align(std::size_t boundary);
    void Byte(std::uint8_t value);
    void Boolean(bool value);
    void Uint32(std::uint32_t value);
    void Uint64(std::uint64_t value);
    void String(std::string_view text);    // also an object path
    void Signature(std::string_view text);

    // An array: Begin writes the length's place and the padding up to its
    // first element, End fills the length in. The length counts the
    // elements' bytes only, not that padding, which is there even when the
    // array is empty.
    struct Array {
        std::size_t lengthAt;
        std::size_t elementsAt;
    };
    Array BeginArray(std::size_t elementAlignment);
    void EndArray(Array array);

    // One {sv} entry of an a{sv} dictionary, with a string or a boolean.
    void StringEntry(std::string_view key, std::string_view text);
    void BooleanEntry(std::string_view key, bool value);

    const std::vector<unsigned char>& bytes() const { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
};

// What a reply or an error carries besides its body.
struct Reply {
    MessageType type;
    std::uint32_t serial;
    std::uint32_t replySerial;
    std::string errorName;  // errors only
    std::string signature;  // of the body; empty for none
    std::uint32_t unixFds;  // descriptors sent with the message
    std::vector<unsigned char> body;
};

// The whole message: header, fields, padding and body.
std::vector<unsigned char> BuildMessage(const Reply& reply);

// A message's header as read. Fields the loader has no use for are skipped.
struct Header {
    bool bigEndian;
    MessageType type;
    std::uint8_t flags;
    std::uint32_t serial;
    std::string path;
    std::string interface;
    std::string member;
    std::string signature;
    std::uint32_t unixFds;
    std::size_t bodyOffset; // from the message's first byte
    std::size_t bodyLength;
};

// How many bytes the message starting at `data` takes in all, once its first
// 16 bytes are in: nullopt for a fixed header that no valid message has.
std::optional<std::size_t> MessageLength(const unsigned char* data);

// The header of a whole message of `length` bytes; nullopt, with `why`
// saying what is wrong, for one that breaks the wire format's rules.
std::optional<Header> ReadHeader(const unsigned char* data, std::size_t length, std::string& why);

// Values read back from a body in the order they were written, aligned as
// the writer aligned them. Every read checks the bounds; the first failure
// makes ok() false for good, and later reads give zeros.
class Reader {
public:
    Reader(const unsigned char* data, std::size_t length, bool bigEndian)
        : data_(data), length_(length), bigEndian_(bigEndian)
    {
    }
    void Align(std::size_t boundary);
    std::uint8_t Byte();
    std::uint32_t Uint32();
    std::string String();
    std::string Signature();
    bool ok() const { return ok_; }
    std::size_t position() const { return at_; }

private:
    bool Need(std::size_t count);
    // `size` bytes of text and the zero after them.
    std::string Text(std::size_t size);
    const unsigned char* data_;
    std::size_t length_;
    bool bigEndian_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

} // namespace dbus
