// What the first bytes of a file say: its kind and the size it claims, read
// before any library sees the file, and the EXIF orientation of a photo.
#include "imageio/exif.h"
#include "imageio/picture_read.h"
#include "tests/kit/picture_files.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>

namespace {

// A JPEG segment: marker, a length that counts itself, the body.
Bytes Segment(unsigned marker, const Bytes& body)
{
    const std::size_t length = body.size() + 2;
    Bytes segment = {0xFF, static_cast<unsigned char>(marker),
                     static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
    segment.insert(segment.end(), body.begin(), body.end());
    return segment;
}

// A frame header's body: precision, height, width, one component.
Bytes Frame(unsigned width, unsigned height)
{
    return {8,
            static_cast<unsigned char>(height >> 8),
            static_cast<unsigned char>(height),
            static_cast<unsigned char>(width >> 8),
            static_cast<unsigned char>(width),
            1, 1, 0x11, 0};
}

Bytes Jpeg(std::initializer_list<Bytes> parts)
{
    Bytes jpeg = {0xFF, 0xD8};
    for (const Bytes& part : parts) {
        jpeg.insert(jpeg.end(), part.begin(), part.end());
    }
    return jpeg;
}

// What `read` makes of `bytes` placed to end at a page that faults, so that
// no walk over them reads past their end.
template <typename Read>
auto ReadGuarded(Read read, const Bytes& bytes)
{
    GuardedBytes guarded(bytes);
    return read(reinterpret_cast<const unsigned char*>(guarded.data()), guarded.size());
}

std::string Claimed(const Bytes& bytes)
{
    std::optional<Dimensions> d = ReadGuarded(PeekDimensions, bytes);
    return d ? std::to_string(d->width) + " x " + std::to_string(d->height) : "none";
}

TEST(PictureHead, KindAndClaimedSizeComeFromTheFirstBytes)
{
    const Bytes app0 = Segment(0xE0, Bytes(14, 'J'));
    const Bytes frame = Segment(0xC0, Frame(640, 480));
    const Bytes png = RgbPng(300, 2, Bytes(1800, 7));
    const Bytes bmp = BmpFile({5, -3, 24, 0, 40, {}, {}, Bytes(48, 0)});
    const Bytes core = BmpFile({5, 3, 8, 0, 12, BmpPalette(2, 3), {}, Bytes(24, 0)});
    const Bytes qg3 = Qg3Header(7, 9);
    const struct {
        const char* what;
        Bytes bytes;
        ImageKind kind;
        std::string claimed;
    } table[] = {
        {"PNG", png, ImageKind::Png, "300 x 2"},
        {"PNG's first 23 bytes", Bytes(png.begin(), png.begin() + 23), ImageKind::Png, "none"},
        {"BMP, top-down", bmp, ImageKind::Bmp, "5 x 3"},
        {"BMP with a 12-byte header", core, ImageKind::Bmp, "5 x 3"},
        {"QG3", Qg3Picture(7, 9), ImageKind::Qg3, "7 x 9"},
        {"QG3's first 15 bytes", Bytes(qg3.begin(), qg3.begin() + 15), ImageKind::Qg3, "none"},
        {"JPEG, its frame after an APP0", Jpeg({app0, frame}), ImageKind::Jpeg, "640 x 480"},
        {"JPEG, progressive", Jpeg({Segment(0xC2, Frame(33, 1))}), ImageKind::Jpeg, "33 x 1"},
        {"JPEG, a table that is no frame first", Jpeg({Segment(0xC4, Bytes(20, 0)), frame}),
         ImageKind::Jpeg, "640 x 480"},
        {"JPEG, its frame cut short", Jpeg({app0, Bytes(frame.begin(), frame.end() - 1)}),
         ImageKind::Jpeg, "none"},
        {"JPEG, a scan before any frame", Jpeg({Segment(0xDA, Bytes(10, 0)), frame}),
         ImageKind::Jpeg, "none"},
        // A length of 1 cannot count its own two bytes: the walk stops there
        // rather than step into the middle of a segment.
        {"JPEG, a length of 1", Jpeg({Bytes{0xFF, 0xE0, 0, 1}, frame}), ImageKind::Jpeg, "none"},
        {"JPEG, a frame whose length is 1", Jpeg({Bytes{0xFF, 0xC0, 0, 1}}), ImageKind::Jpeg,
         "none"},
        {"JPEG, no marker where one belongs", Jpeg({app0, Bytes{0x00}, frame}), ImageKind::Jpeg,
         "none"},
        {"JPEG, its start alone", Bytes{0xFF, 0xD8, 0xFF}, ImageKind::Jpeg, "none"},
        {"text", Bytes(40, 'x'), ImageKind::Unknown, "none"},
        {"nothing", Bytes(), ImageKind::Unknown, "none"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(KindOf(row.bytes.data(), row.bytes.size()), row.kind) << row.what;
        EXPECT_EQ(Claimed(row.bytes), row.claimed) << row.what;
    }
}

Bytes WithByte(Bytes bytes, std::size_t at, unsigned char value)
{
    bytes[at] = value;
    return bytes;
}

TEST(ExifOrientation, IsReadWhereTheTagIsWholeAndElseLeftAsStored)
{
    // The kit's EXIF data: a TIFF header, a directory of two entries at 8,
    // the orientation's (little-endian) at 22: type at 24, count at 26,
    // value at 30. In a JPEG it is an APP1 segment named "Exif".
    const Bytes exif = ExifWithOrientation(6, false);
    const Bytes frame = Segment(0xC0, Frame(4, 4));
    Bytes body = {'E', 'x', 'i', 'f', 0, 0};
    body.insert(body.end(), exif.begin(), exif.end());
    const Bytes named = Segment(0xE1, body);
    const Bytes unnamed = WithByte(named, 4, 'X');
    using Reader = Orientation (*)(const unsigned char*, std::size_t);
    const Reader tiff = ExifOrientation;
    const Reader jpeg = JpegOrientation;
    const struct {
        const char* what;
        Reader read;
        Bytes bytes;
        Orientation orientation;
    } table[] = {
        {"little-endian", tiff, exif, Orientation::TurnedRight},
        {"big-endian", tiff, ExifWithOrientation(8, true), Orientation::TurnedLeft},
        {"each value", tiff, ExifWithOrientation(5, false), Orientation::Transposed},
        {"value 0", tiff, WithByte(exif, 30, 0), Orientation::AsStored},
        {"value 9", tiff, WithByte(exif, 30, 9), Orientation::AsStored},
        {"not a SHORT", tiff, WithByte(exif, 24, 4), Orientation::AsStored},
        {"no values", tiff, WithByte(exif, 26, 0), Orientation::AsStored},
        {"not TIFF's 42", tiff, WithByte(exif, 2, 43), Orientation::AsStored},
        {"mixed byte order", tiff, WithByte(exif, 1, 'M'), Orientation::AsStored},
        {"a directory past the end", tiff, WithByte(exif, 4, 200), Orientation::AsStored},
        {"the entry cut short", tiff, Bytes(exif.begin(), exif.begin() + 33), Orientation::AsStored},
        {"JPEG, after the start marker", jpeg, Jpeg({named, frame}), Orientation::TurnedRight},
        {"JPEG, after the frame", jpeg, Jpeg({frame, named}), Orientation::TurnedRight},
        {"JPEG, an APP1 of another name", jpeg, Jpeg({unnamed, frame}), Orientation::AsStored},
        {"JPEG, after the scan", jpeg, Jpeg({frame, Segment(0xDA, Bytes(8, 0)), named}),
         Orientation::AsStored},
        {"JPEG, the segment cut short", jpeg, Jpeg({Bytes(named.begin(), named.end() - 1)}),
         Orientation::AsStored},
    };
    for (const auto& row : table) {
        EXPECT_EQ(ReadGuarded(row.read, row.bytes), row.orientation) << row.what;
    }
}

} // namespace
