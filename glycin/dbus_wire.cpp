/*
 * Encodes replies and decodes incoming headers in the D-Bus wire format. Writer appends
 * little-endian values, padding each to its alignment counted from the buffer's start, and
 * BuildMessage uses it to lay out the fixed header, the field array and the body. On the way in,
 * MessageLength sizes a message from its first 16 bytes so the connection knows how much to
 * buffer. ReadHeader then walks the field array with a Reader, whose bounds checks turn any
 * overrun into a lasting failure.
 */
#include "glycin/dbus_wire.h"

namespace dbus {

namespace {

// The wire format's own limits: a message of at most 128 MiB, and arrays of
// at most 64 MiB (the header field array is one).
constexpr std::size_t kMaxMessage = std::size_t{1} << 27;
constexpr std::size_t kMaxArray = std::size_t{1} << 26;

enum FieldCode : std::uint8_t {
    kPath = 1,
    kInterface = 2,
    kMember = 3,
    kErrorName = 4,
    kReplySerial = 5,
    kDestination = 6,
    kSender = 7,
    kSignature = 8,
    kUnixFds = 9,
};

// Bytes 01 00 00 00 give 1 little-endian and 0x01000000 big-endian.
std::uint32_t Load32(const unsigned char* p, bool bigEndian)
{
    if (bigEndian) {
        return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    }
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

std::size_t Padded(std::size_t at, std::size_t boundary)
{
    // Rounds up to a multiple: Padded(13, 8) = 16 and Padded(16, 8) = 16; boundary must not be
    // zero.
    return (at + boundary - 1) / boundary * boundary;
}

// One header field as the array holds it: a code, then a variant.
void Field(Writer& w, FieldCode code, const char* signature)
{
    // A field is a struct, so it starts 8-aligned; the variant's signature follows the code, and
    // the caller writes the value.
    w.Align(8);
    w.Byte(code);
    w.Signature(signature);
}

} // namespace

void Writer::Align(std::size_t boundary)
{
    // Zero padding counted from this writer's byte 0, which matches the message's own offsets only
    // because BuildMessage starts the body 8-aligned.
    bytes_.resize(Padded(bytes_.size(), boundary), 0);
}

void Writer::Byte(std::uint8_t value)
{
    bytes_.push_back(value);
}

void Writer::Boolean(bool value)
{
    Uint32(value ? 1 : 0);
}

void Writer::Uint32(std::uint32_t value)
{
    Align(4);
    // Lowest byte first, matching the 'l' that BuildMessage writes.
    for (int shift = 0; shift < 32; shift += 8) {
        bytes_.push_back(static_cast<unsigned char>(value >> shift));
    }
}

void Writer::Uint64(std::uint64_t value)
{
    Align(8);
    for (int shift = 0; shift < 64; shift += 8) {
        bytes_.push_back(static_cast<unsigned char>(value >> shift));
    }
}

void Writer::String(std::string_view text)
{
    Uint32(static_cast<std::uint32_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    bytes_.push_back(0);
}

void Writer::Signature(std::string_view text)
{
    // A signature's length is one byte and needs no alignment.
    bytes_.push_back(static_cast<unsigned char>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    bytes_.push_back(0);
}

Writer::Array Writer::BeginArray(std::size_t elementAlignment)
{
    // A zero placeholder whose offset EndArray later patches.
    Uint32(0);
    const std::size_t lengthAt = bytes_.size() - 4;
    // Padding after the length is not counted: with the length at offset 12 and 8-byte elements,
    // elements start at 16.
    Align(elementAlignment);
    return Array{lengthAt, bytes_.size()};
}

void Writer::EndArray(Array array)
{
    // Counts from the first element to the current end, including padding between elements.
    const auto length = static_cast<std::uint32_t>(bytes_.size() - array.elementsAt);
    for (std::size_t i = 0; i < 4; ++i) {
        bytes_[array.lengthAt + i] = static_cast<unsigned char>(length >> (8 * i));
    }
}

void Writer::StringEntry(std::string_view key, std::string_view text)
{
    // A dict entry is a struct and 8-aligned: the key, then a variant made of a signature and its
    // value.
    Align(8);
    String(key);
    Signature("s");
    String(text);
}

void Writer::BooleanEntry(std::string_view key, bool value)
{
    Align(8);
    String(key);
    Signature("b");
    Boolean(value);
}

std::vector<unsigned char> BuildMessage(const Reply& reply)
{
    Writer w;
    w.Byte('l');
    w.Byte(static_cast<std::uint8_t>(reply.type));
    w.Byte(0);
    w.Byte(1); // the protocol's version
    // The body is built separately, so its length is known before the header is written.
    w.Uint32(static_cast<std::uint32_t>(reply.body.size()));
    w.Uint32(reply.serial);
    const Writer::Array fields = w.BeginArray(8);
    // REPLY_SERIAL is always written; it ties the reply or error to the call's serial.
    Field(w, kReplySerial, "u");
    w.Uint32(reply.replySerial);
    if (reply.type == MessageType::Error) {
        Field(w, kErrorName, "s");
        w.String(reply.errorName);
    }
    if (!reply.signature.empty()) {
        Field(w, kSignature, "g");
        w.Signature(reply.signature);
    }
    if (reply.unixFds != 0) {
        Field(w, kUnixFds, "u");
        w.Uint32(reply.unixFds);
    }
    w.EndArray(fields);
    // Pads the header to 8, where the body must start; the array length written above excludes
    // this padding.
    w.Align(8);
    std::vector<unsigned char> message = w.bytes();
    message.insert(message.end(), reply.body.begin(), reply.body.end());
    return message;
}

std::optional<std::size_t> MessageLength(const unsigned char* data)
{
    // Only the two byte-order marks and protocol version 1 are accepted.
    if ((data[0] != 'l' && data[0] != 'B') || data[3] != 1) {
        return std::nullopt;
    }
    const bool bigEndian = data[0] == 'B';
    const std::size_t body = Load32(data + 4, bigEndian);
    const std::size_t fields = Load32(data + 12, bigEndian);
    // Each part is capped before the sum, so the total cannot wrap.
    if (fields > kMaxArray || body > kMaxMessage) {
        return std::nullopt;
    }
    // A 45-byte field array and an 8-byte body give Padded(61, 8) + 8 = 72.
    const std::size_t total = Padded(kFixedHeaderSize + fields, 8) + body;
    if (total > kMaxMessage) {
        return std::nullopt;
    }
    return total;
}

namespace {

// Each known header field has one type; nullptr for a field this reader
// does not know, which it skips.
const char* FieldType(std::uint8_t code)
{
    switch (code) {
    case kPath:
        return "o";
    case kInterface:
    case kMember:
    case kErrorName:
    case kDestination:
    case kSender:
        return "s";
    case kSignature:
        return "g";
    case kReplySerial:
    case kUnixFds:
        return "u";
    default:
        return nullptr;
    }
}

// Reads one field's value, keeping the ones a loader uses. Skipping an
// unknown field takes knowing how long its value is: false for a type
// whose length this reader cannot tell.
bool ReadField(Reader& r, std::uint8_t code, const std::string& signature, Header& h)
{
    // Strings and object paths share one encoding; error name, destination and sender are read and
    // dropped.
    if (signature == "s" || signature == "o") {
        std::string text = r.String();
        if (code == kPath) {
            h.path = std::move(text);
        } else if (code == kInterface) {
            h.interface = std::move(text);
        } else if (code == kMember) {
            h.member = std::move(text);
        }
    } else if (signature == "g") {
        std::string text = r.Signature();
        if (code == kSignature) {
            h.signature = std::move(text);
        }
    } else if (signature == "u") {
        const std::uint32_t value = r.Uint32();
        if (code == kUnixFds) {
            h.unixFds = value;
        }
    } else {
        // Any other type is refused, since skipping it would need a parser for that type.
        return false;
    }
    return true;
}

} // namespace

std::optional<Header> ReadHeader(const unsigned char* data, std::size_t length, std::string& why)
{
    // MessageLength reads 16 bytes, so shorter input is refused before it is called.
    const std::optional<std::size_t> expected =
        length >= kFixedHeaderSize ? MessageLength(data) : std::nullopt;
    // An exact match makes bodyOffset plus bodyLength equal to length, so Init's body reader stays
    // inside the message.
    if (!expected || *expected != length) {
        why = "a message whose length is not the one its header gives";
        return std::nullopt;
    }
    Header h{};
    h.bigEndian = data[0] == 'B';
    // Alignment in the header counts from the message's first byte, where
    // this reader starts.
    Reader r(data, length, h.bigEndian);
    // The byte-order mark and version were checked by MessageLength.
    r.Byte();
    h.type = static_cast<MessageType>(r.Byte());
    h.flags = r.Byte();
    r.Byte();
    h.bodyLength = r.Uint32();
    h.serial = r.Uint32();
    const std::size_t fieldsEnd = kFixedHeaderSize + r.Uint32();
    if (h.serial == 0) {
        why = "a message with serial 0";
        return std::nullopt;
    }
    // Stops at the first failed read; the check after the loop reports it.
    while (r.ok() && r.position() < fieldsEnd) {
        r.Align(8);
        const std::uint8_t code = r.Byte();
        const std::string signature = r.Signature();
        const char* wanted = FieldType(code);
        // A known code with the wrong type is refused; unknown codes go on to ReadField, which
        // decides whether they can be skipped.
        if (wanted != nullptr && signature != wanted) {
            why = "header field " + std::to_string(code) + " of type \"" + signature + "\"";
            return std::nullopt;
        }
        if (!ReadField(r, code, signature, h)) {
            why = "an unknown header field of type \"" + signature + "\"";
            return std::nullopt;
        }
    }
    // The last field must end exactly at the array's end, not inside the padding or the body.
    if (!r.ok() || r.position() != fieldsEnd) {
        why = "header fields that overrun their array";
        return std::nullopt;
    }
    h.bodyOffset = Padded(fieldsEnd, 8);
    if (h.type == MessageType::MethodCall && (h.path.empty() || h.member.empty())) {
        why = "a method call without a path or a member";
        return std::nullopt;
    }
    return h;
}

bool Reader::Need(std::size_t count)
{
    // Comparing against length_ - at_ cannot wrap, because at_ only ever advances after a
    // successful check.
    if (!ok_ || count > length_ - at_) {
        ok_ = false;
        return false;
    }
    return true;
}

void Reader::Align(std::size_t boundary)
{
    const std::size_t to = Padded(at_, boundary);
    if (Need(to - at_)) {
        at_ = to;
    }
}

std::uint8_t Reader::Byte()
{
    // After a failure, every read returns zero without moving.
    return Need(1) ? data_[at_++] : 0;
}

std::uint32_t Reader::Uint32()
{
    Align(4);
    if (!Need(4)) {
        return 0;
    }
    const std::uint32_t value = Load32(data_ + at_, bigEndian_);
    at_ += 4;
    return value;
}

std::string Reader::String()
{
    return Text(Uint32());
}

std::string Reader::Signature()
{
    return Text(Byte());
}

std::string Reader::Text(std::size_t size)
{
    // The text, then its terminating zero.
    if (!Need(size + 1) || data_[at_ + size] != 0) {
        // Also fails when the byte after the text is not zero.
        ok_ = false;
        return {};
    }
    std::string text(reinterpret_cast<const char*>(data_ + at_), size);
    at_ += size + 1;
    return text;
}

} // namespace dbus
