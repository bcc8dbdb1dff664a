// encode: PNG, JPEG and BMP pictures to QG3, and the damaged ones refused.
#include "tests/qg3/tool_runner.h"

#include <iterator>

#ifndef _WIN32
#include <zlib.h>
#endif

#include "tests/kit/picture_files.h"

namespace fs = std::filesystem;

namespace {

TEST_F(Qg3Tool, EncodeRoundsEachChannelFromItsFullPrecision)
{
    const unsigned values[] = {0, 1, 3, 4, 5, 8, 9, 16, 100, 127, 128, 130,
                               131, 132, 133, 134, 200, 250, 251, 252, 253, 254, 255};
    const auto count = static_cast<std::uint32_t>(std::size(values));
    Bytes rgb;
    for (unsigned v : values) {
        rgb.insert(rgb.end(), {static_cast<unsigned char>(v), static_cast<unsigned char>(v),
                               static_cast<unsigned char>(255 - v)});
    }
    // 16-bit samples just either side of a rounding boundary: their top 8
    // bits alone round the other way for every one of them.
    const unsigned deep[] = {0x0FFF, 0x1000, 0x0C17, 0x7BEF, 0x7BDE, 0x8420, 0xF7FF, 0x0841};
    const auto deepCount = static_cast<std::uint32_t>(std::size(deep));
    Bytes rgb16;
    std::vector<std::uint16_t> expected16;
    for (unsigned v : deep) {
        for (int c = 0; c < 3; ++c) {
            rgb16.insert(rgb16.end(), {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)});
        }
        expected16.push_back(Searched565(v, v, v, 65535));
    }
    Write("levels.png", RgbPng(count, 1, rgb));
    Write("deep.png", PngFile(deepCount, 1, 16, 2, rgb16));
    Outcome run = Qg3({"encode", At("levels.png"), At("deep.png")});
    ASSERT_EQ(run.status, 0) << run.err;

    std::vector<std::uint16_t> expected;
    for (unsigned v : values) {
        expected.push_back(Searched565(v, v, 255 - v));
    }
    EXPECT_EQ(Read("levels.qg3"), Qg3Picture(count, 1, expected));
    EXPECT_EQ(Read("deep.qg3"), Qg3Picture(deepCount, 1, expected16));
}

TEST_F(Qg3Tool, EncodeReadsEveryCommonKindOfPicture)
{
    auto bgr = [](unsigned r, unsigned g, unsigned b) {
        return Bytes{static_cast<unsigned char>(b), static_cast<unsigned char>(g),
                     static_cast<unsigned char>(r)};
    };
    auto bgrx = [](unsigned r, unsigned g, unsigned b) {
        return Le(b | g << 8 | r << 16 | 0xAAu << 24, 4);
    };
    auto rgbPixels = [](unsigned channels, bool deep) {
        Bytes rows;
        for (std::uint32_t y = 0; y < kH; ++y) {
            for (std::uint32_t x = 0; x < kW; ++x) {
                unsigned i = Index(x, y);
                for (unsigned c = 0; c < channels; ++c) {
                    unsigned char v = c < 3 ? Level(i, static_cast<int>(c)) : 0x55;
                    rows.push_back(v);
                    if (deep) {
                        rows.push_back(v); // v * 257: the same colour in 16 bits
                    }
                }
            }
        }
        return rows;
    };
    std::vector<std::uint16_t> rgbPicture;
    for (std::uint32_t y = 0; y < kH; ++y) {
        for (std::uint32_t x = 0; x < kW; ++x) {
            unsigned i = Index(x, y);
            rgbPicture.push_back(Searched565(Level(i, 0), Level(i, 1), Level(i, 2)));
        }
    }
    Bytes grey;
    std::vector<std::uint16_t> greyPicture;
    for (std::uint32_t i = 0; i < kW * kH; ++i) {
        grey.push_back(static_cast<unsigned char>(i * 17));
        greyPicture.push_back(Searched565(i * 17, i * 17, i * 17));
    }
    Bytes oneBit; // rows of 5 pixels in one byte: 10110, 01001, 11100
    std::vector<std::uint16_t> oneBitPicture;
    for (unsigned pattern : {0x16u, 0x09u, 0x1Cu}) {
        oneBit.push_back(static_cast<unsigned char>(pattern << 3));
        for (int x = 4; x >= 0; --x) {
            oneBitPicture.push_back((pattern >> x & 1) != 0 ? 0xFFFF : 0);
        }
    }

    const struct {
        const char* name;
        Bytes file;
        std::vector<std::uint16_t> expected;
    } pictures[] = {
        {"bmp1.bmp", BmpFile({kW, kH, 1, 0, 40, BmpPalette(2, 4), {}, IndexRows(1, 2, false)}),
         PalettePicture(2)},
        {"bmp4.bmp", BmpFile({kW, kH, 4, 0, 40, BmpPalette(16, 4), {}, IndexRows(4, 16, false)}),
         PalettePicture(16)},
        {"bmp8.bmp", BmpFile({kW, kH, 8, 0, 40, BmpPalette(16, 4), {}, IndexRows(8, 16, false)}),
         PalettePicture(16)},
        {"core8.bmp", BmpFile({kW, kH, 8, 0, 12, BmpPalette(256, 3), {}, IndexRows(8, 16, false)}),
         PalettePicture(16)},
        {"bmp24.bmp", BmpFile({kW, kH, 24, 0, 40, {}, {}, PixelRows(3, false, bgr)}), rgbPicture},
        {"topdown.bmp", BmpFile({kW, -static_cast<std::int32_t>(kH), 24, 0, 40, {}, {},
                                 PixelRows(3, true, bgr)}),
         rgbPicture},
        {"bmp32.bmp", BmpFile({kW, kH, 32, 0, 40, {}, {}, PixelRows(4, false, bgrx)}), rgbPicture},
        {"v5.bmp", BmpFile({kW, kH, 32, 3, 124, {}, {0xFF0000, 0xFF00, 0xFF},
                            PixelRows(4, false, bgrx)}),
         rgbPicture},
        {"bmp555.bmp", BmpFile({kW, kH, 16, 0, 40, {}, {}, PixelRows(2, false, [](unsigned r, unsigned g, unsigned b) {
                                    return Packed16(r, g, b, true);
                                })}),
         Packed16Picture(true)},
        {"bmp565.bmp", BmpFile({kW, kH, 16, 3, 40, {}, {0xF800, 0x07E0, 0x001F},
                                PixelRows(2, false, [](unsigned r, unsigned g, unsigned b) {
                                    return Packed16(r, g, b, false);
                                })}),
         Packed16Picture(false)},
        {"rle8.bmp", BmpFile({kW, kH, 8, 1, 40, BmpPalette(16, 4), {}, RunLengthRows(false)}),
         RunLengthPicture()},
        {"rle4.bmp", BmpFile({kW, kH, 4, 2, 40, BmpPalette(16, 4), {}, RunLengthRows(true)}),
         RunLengthPicture()},
        {"rgb.png", PngFile(kW, kH, 8, 2, rgbPixels(3, false)), rgbPicture},
        {"rgba.png", PngFile(kW, kH, 8, 6, rgbPixels(4, false)), rgbPicture},
        {"rgb16.png", PngFile(kW, kH, 16, 2, rgbPixels(3, true)), rgbPicture},
        {"grey.png", PngFile(kW, kH, 8, 0, grey), greyPicture},
        {"greyalpha.png", PngFile(kW, kH, 8, 4, [&] {
             Bytes ga;
             for (unsigned char g : grey) {
                 ga.insert(ga.end(), {g, 0x80});
             }
             return ga;
         }()),
         greyPicture},
        {"onebit.png", PngFile(kW, kH, 1, 0, oneBit), oneBitPicture},
        {"palette.png", PngFile(kW, kH, 8, 3, [] {
             Bytes indices;
             for (std::uint32_t y = 0; y < kH; ++y) {
                 for (std::uint32_t x = 0; x < kW; ++x) {
                     indices.push_back(static_cast<unsigned char>(Index(x, y)));
                 }
             }
             return indices;
         }(),
                                 [] {
                                     Bytes rgb;
                                     for (unsigned i = 0; i < 16; ++i) {
                                         rgb.insert(rgb.end(), {Level(i, 0), Level(i, 1), Level(i, 2)});
                                     }
                                     return rgb;
                                 }()),
         PalettePicture(16)},
    };
    std::vector<std::string> args = {"encode"};
    for (const auto& p : pictures) {
        Write(p.name, p.file);
        args.push_back(At(p.name));
    }
    Outcome run = Qg3(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    for (const auto& p : pictures) {
        std::string stem = std::string(p.name).substr(0, std::string(p.name).find('.'));
        EXPECT_EQ(Read(stem + ".qg3"), Qg3Picture(kW, kH, p.expected)) << p.name;
    }
}

TEST_F(Qg3Tool, EncodeTurnsPhotosUprightAsTheirExifSays)
{
    // Six pixels, a to f, stored as three across and two down; each EXIF
    // orientation shows them as `shown` says, `width` across.
    Bytes rgb;
    std::vector<std::uint16_t> colour;
    for (unsigned i = 0; i < 6; ++i) {
        const unsigned char r = static_cast<unsigned char>(40 * i);
        const unsigned char g = static_cast<unsigned char>(255 - 40 * i);
        const unsigned char b = static_cast<unsigned char>(20 * i + 3);
        rgb.insert(rgb.end(), {r, g, b});
        colour.push_back(Searched565(r, g, b));
    }
    const Bytes stored = RgbPng(3, 2, rgb);
    const struct {
        unsigned orientation;
        std::uint32_t width;
        const char* shown;
    } turns[] = {
        {1, 3, "abc" "def"},      {2, 3, "cba" "fed"},      {3, 3, "fed" "cba"},
        {4, 3, "def" "abc"},      {5, 2, "ad" "be" "cf"},   {6, 2, "da" "eb" "fc"},
        {7, 2, "fc" "eb" "da"},   {8, 2, "cf" "be" "ad"},
    };
    std::vector<std::string> args = {"encode"};
    for (const auto& t : turns) {
        for (bool bigEndian : {false, true}) {
            std::string name = "o" + std::to_string(t.orientation) + (bigEndian ? "mm" : "ii");
            Write(name + ".png", WithChunkAfterHeader(stored, PngChunk("eXIf", ExifWithOrientation(
                                                                          t.orientation, bigEndian))));
            args.push_back(At(name + ".png"));
        }
    }
    // Orientations that cannot be read leave the rows as stored.
    Bytes cut = ExifWithOrientation(6, false);
    cut.resize(20);
    Write("nine.png", WithChunkAfterHeader(stored, PngChunk("eXIf", ExifWithOrientation(9, true))));
    Write("cut.png", WithChunkAfterHeader(stored, PngChunk("eXIf", cut)));
    args.insert(args.end(), {At("nine.png"), At("cut.png")});
    Outcome run = Qg3(args);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& t : turns) {
        std::vector<std::uint16_t> expected;
        for (const char* c = t.shown; *c != '\0'; ++c) {
            expected.push_back(colour[static_cast<std::size_t>(*c - 'a')]);
        }
        Bytes upright = Qg3Picture(t.width, 6 / t.width, expected);
        EXPECT_EQ(Read("o" + std::to_string(t.orientation) + "ii.qg3"), upright) << t.orientation;
        EXPECT_EQ(Read("o" + std::to_string(t.orientation) + "mm.qg3"), upright) << t.orientation;
    }
    EXPECT_EQ(Read("nine.qg3"), Read("o1ii.qg3"));
    EXPECT_EQ(Read("cut.qg3"), Read("o1ii.qg3"));

    // A phone's JPEG, turned a quarter clockwise; --as-stored keeps its rows.
    Write("phone.jpg", WithExifSegment(SmoothJpeg(48, 32), ExifWithOrientation(6, true)));
    run = Qg3({"encode", At("phone.jpg"), "-o", At("upright.qg3")});
    ASSERT_EQ(run.status, 0) << run.err;
    run = Qg3({"encode", "--as-stored", At("phone.jpg"), "-o", At("stored.qg3")});
    ASSERT_EQ(run.status, 0) << run.err;
    Bytes rows = Read("stored.qg3");
    ASSERT_EQ(rows.size(), 16u + 2 * 48 * 32);
    std::vector<std::uint16_t> turned;
    for (std::size_t y = 0; y < 48; ++y) {
        for (std::size_t x = 0; x < 32; ++x) {
            turned.push_back(Get16(&rows[16 + 2 * ((31 - x) * 48 + y)]));
        }
    }
    EXPECT_EQ(Read("upright.qg3"), Qg3Picture(32, 48, turned));
}

TEST_F(Qg3Tool, JpegIsReadAndADamagedOneRefused)
{
    Bytes jpeg = SmoothJpeg(48, 32);
    Write("photo.jpg", jpeg);
    Write("cut.jpg", WithoutLast(jpeg, jpeg.size() / 2));
    // A marker amid the scan's data, as where bytes were lost. (qg3.exe
    // once read such a file through the system's decoder, whole.)
    std::size_t scan = 0;
    while (!(jpeg[scan] == 0xFF && jpeg[scan + 1] == 0xDA)) {
        ++scan;
    }
    Bytes broken = jpeg;
    const std::size_t middle = (scan + jpeg.size()) / 2;
    broken.insert(broken.begin() + static_cast<std::ptrdiff_t>(middle), {0xFF, 0xD3});
    Write("scan.jpg", broken);
    Outcome run = Qg3({"encode", At("photo.jpg"), At("cut.jpg"), At("scan.jpg")});
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 2u) << run.err;
    for (std::size_t i = 0; i < 2; ++i) {
        std::string expected = "qg3: " + At(i == 0 ? "cut.jpg" : "scan.jpg") + ": damaged JPEG: ";
        EXPECT_EQ(lines[i].substr(0, expected.size()), expected) << run.err;
        EXPECT_GT(lines[i].size(), expected.size()) << "a reason is given";
    }

    // A lossy picture: each channel within two steps of the original colour.
    Bytes qg3 = Read("photo.qg3");
    ASSERT_EQ(qg3.size(), 16u + 2 * 48 * 32);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 48; ++x) {
            unsigned p = Get16(&qg3[16 + 2 * static_cast<std::size_t>(y * 48 + x)]);
            unsigned wanted = Searched565(static_cast<unsigned>(x * 4), static_cast<unsigned>(y * 4), 128);
            for (unsigned shift : {11u, 5u, 0u}) {
                unsigned mask = shift == 5 ? 63 : 31;
                int d = static_cast<int>((p >> shift) & mask) - static_cast<int>((wanted >> shift) & mask);
                ASSERT_LE(std::abs(d), 2) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(Listing(),
              (std::vector<std::string>{"cut.jpg", "photo.jpg", "photo.qg3", "scan.jpg"}));
}


TEST_F(Qg3Tool, DamagedPicturesAreRefusedWithAReasonAndMakeNoFile)
{
    Bytes png = RgbPng(40, 30, Bytes(3600, 0x5A));
    // Past the signature, IHDR (25 bytes) and the IDAT chunk's length and type.
    const std::size_t idatData = 8 + 25 + 8;
    Bytes bmp = BmpFile({40, 30, 24, 0, 40, {}, {}, Bytes(3600, 0x33)});
    // The 17 x 16,711,689 claim of 1,258 bytes that once made 568 MB.
    Bytes claim = BmpHeader(17, 16711689);
    claim.resize(1258, 0x11);
    Bytes fixedChecksum = Flipped(png, idatData + 100);
    fixedChecksum = WithoutLast(fixedChecksum, 12 + 16); // IEND and IDAT's checksum
    {
        Bytes stream(fixedChecksum.begin() + idatData, fixedChecksum.end());
        fixedChecksum.resize(idatData - 8);
        Bytes chunk = PngChunk("IDAT", stream);
        fixedChecksum.insert(fixedChecksum.end(), chunk.begin(), chunk.end());
        Bytes end = PngChunk("IEND", {});
        fixedChecksum.insert(fixedChecksum.end(), end.begin(), end.end());
    }
    Bytes badIndex = BmpFile({2, 1, 8, 0, 40, BmpPalette(2, 4), {}, {0, 5, 0, 0}});
    Bytes rleOver = BmpFile({2, 1, 8, 1, 40, BmpPalette(2, 4), {}, {3, 0, 0, 1}});
    Bytes rleOpen = BmpFile({2, 1, 8, 1, 40, BmpPalette(2, 4), {}, {2, 0}});

    const struct {
        const char* name;
        Bytes bytes;
        std::string reason; // ends with "…": the library's own words follow
    } bad[] = {
        {"half.bmp", WithoutLast(bmp, bmp.size() / 2), "BMP pixel data ends early: 1827 bytes missing"},
        {"header.bmp", BmpHeader(40, 30), "BMP pixel data ends early: 3600 bytes missing"},
        {"claim.bmp", claim, "17 x 16711689 is over the limit of 178956970 pixels (--max-pixels raises it)"},
        {"index.bmp", badIndex, "BMP pixel uses colour 5 of a table of 2"},
        {"rleover.bmp", rleOver, "BMP run goes past the end of a row"},
        {"rleopen.bmp", rleOpen, "BMP pixel data ends before its end code"},
        {"core64.bmp", BmpFile({1, 1, 24, 0, 64, {}, {}, Bytes(4, 0)}),
         "BMP header of 64 bytes is not one qg3 reads"},
        {"flipped.png", Flipped(png, idatData + 100), "PNG chunk IDAT is damaged: its checksum does not match"},
        {"cut.png", WithoutLast(png, png.size() - 51), "PNG ends early: inside its IDAT chunk"},
        {"noend.png", WithoutLast(png, 12), "PNG ends early: no IEND chunk"},
        // The 62-byte file that once crashed qg3: a deflate block of the reserved type.
        {"reserved.png", PngWithStream(1, 1, 8, 2, {0x78, 0x01, 0x07, 0, 0}), "damaged PNG: …"},
        {"stream.png", fixedChecksum, "damaged PNG: …"},
        {"qg3data.bin", Qg3Picture(2, 2), "a QG3 picture already (decode turns it into PNG or BMP)"},
        {"text.txt", Bytes(20, 'x'), "not a PNG, JPEG or BMP picture"},
        {"empty.png", Bytes(), "not a PNG, JPEG or BMP picture"},
    };
    ASSERT_EQ(bad[10].bytes.size(), 62u);
    std::vector<std::string> args = {"encode"};
    std::vector<std::string> names;
    for (const auto& b : bad) {
        Write(b.name, b.bytes);
        args.push_back(At(b.name));
        names.push_back(b.name);
    }
    Outcome run = Qg3(args, kSizeLimit);
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), std::size(bad)) << run.err;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string expected = "qg3: " + At(bad[i].name) + ": " + bad[i].reason;
        std::size_t library = expected.find("…");
        if (library == std::string::npos) {
            EXPECT_EQ(lines[i], expected);
        } else {
            EXPECT_EQ(lines[i].substr(0, library), expected.substr(0, library));
            EXPECT_GT(lines[i].size(), library) << "a reason is given: " << lines[i];
        }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(Listing(), names) << "no output, no temporary";
}

// CMYK and YCCK JPEGs are read as other readers read them: the library's
// CMYK samples taken as Adobe's inverted inks, each channel C × K. (They
// were refused as damaged: "Unsupported color conversion request".)
TEST_F(Qg3Tool, CmykJpegsAreReadThroughTheirInks)
{
    for (bool ycck : {false, true}) {
        SCOPED_TRACE(ycck ? "YCCK" : "CMYK");
        Bytes jpeg = CmykJpeg(40, 24, ycck);
        Write("inks.jpg", jpeg);
        Outcome run = Qg3({"encode", "--force", At("inks.jpg")});
        ASSERT_EQ(run.status, 0) << run.err;
        Bytes inks = CmykSamples(jpeg);
        std::vector<std::uint16_t> expected;
        for (std::size_t i = 0; i < inks.size(); i += 4) {
            unsigned k = inks[i + 3];
            expected.push_back(
                Searched565(inks[i] * k, inks[i + 1] * k, inks[i + 2] * k, 255 * 255));
        }
        EXPECT_EQ(Read("inks.qg3"), Qg3Picture(40, 24, expected));
    }
}

// A palette index beyond the palette is refused, in PNG as in BMP. (It was
// read as black.)
TEST_F(Qg3Tool, PaletteIndicesBeyondThePaletteAreRefused)
{
    const Bytes twoColours = {255, 0, 0, /**/ 0, 0, 255};
    Write("index8.png", PngFile(3, 1, 8, 3, {0, 1, 5}, twoColours));
    Write("index4.png", PngFile(4, 1, 4, 3, {0x10, 0x12}, twoColours)); // 0, 1, 1, 2
    Write("good.png", PngFile(3, 1, 2, 3, {0x14}, twoColours)); // 0, 1, 1
    Outcome run = Qg3({"encode", At("index8.png"), At("index4.png"), At("good.png")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "qg3: " + At("index8.png") + ": PNG pixel uses colour 5 of a palette of 2\n" +
                           "qg3: " + At("index4.png") + ": PNG pixel uses colour 2 of a palette of 2\n");
    EXPECT_EQ(Read("good.qg3"), Qg3Picture(3, 1, {0xF800, 0x001F, 0x001F}));
    EXPECT_EQ(Listing(),
              (std::vector<std::string>{"good.png", "good.qg3", "index4.png", "index8.png"}));
}

// Compressed text and colour profiles are skipped unread, before the pixels
// and after them (where libpng 1.6.39's png_read_end could read freed
// memory after such a stream ended early): damaged ones keep no picture
// from being read, and the EXIF orientation beside them still counts.
TEST_F(Qg3Tool, CompressedTextAndProfilesAreSkippedUnread)
{
    // A zlib stream whose one stored block promises 100 bytes and holds 5.
    const Bytes cut = {0x78, 0x01, 0x00, 0x64, 0x00, 0x9B, 0xFF, 'a', 'b', 'c', 'd', 'e'};
    auto chunk = [&](const char* type, const std::string& fields) {
        Bytes data(fields.begin(), fields.end());
        data.insert(data.end(), cut.begin(), cut.end());
        return PngChunk(type, data);
    };
    // Keyword and method; keyword, compressed, method, language and
    // translated keyword; profile name and method.
    const Bytes zTXt = chunk("zTXt", std::string("C\0\0", 3));
    const Bytes iTXt = chunk("iTXt", std::string("C\0\1\0en\0\0", 8));
    const Bytes iCCP = chunk("iCCP", std::string("P\0\0", 3));
    Bytes rgb;
    for (unsigned i = 0; i < 6; ++i) {
        rgb.insert(rgb.end(), {static_cast<unsigned char>(40 * i), 7, 200});
    }
    const Bytes plain =
        WithChunkAfterHeader(RgbPng(3, 2, rgb), PngChunk("eXIf", ExifWithOrientation(6, false)));
    Bytes damaged = plain;
    for (const Bytes* c : {&zTXt, &iTXt, &iCCP}) {
        damaged = WithChunkAfterHeader(damaged, *c);
        damaged.insert(damaged.end() - 12, c->begin(), c->end()); // before IEND
    }
    Write("plain.png", plain);
    Write("damaged.png", damaged);
    Outcome run = Qg3({"encode", At("plain.png"), At("damaged.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Bytes turned = Read("plain.qg3");
    ASSERT_EQ(turned.size(), 16u + 2 * 6);
    EXPECT_EQ(Get32(&turned[8]), 2u) << "turned a quarter: 2 wide";
    EXPECT_EQ(Read("damaged.qg3"), turned);
}

// Inputs that never end, fed through pipes: each stops as soon as its first
// bytes, or the size of the picture they claim, allow; what went into each
// pipe is counted. Natively also under a memory cap, and /dev/zero. (Before,
// /dev/zero was read to 2 GB, info on it never returned, and two streams
// with -j2 held 4 GB.)
TEST_F(Qg3Tool, EndlessInputsStopAtOnceOrWithinTheirPicturesSize)
{
    Outcome run{};
#ifdef _WIN32
    const std::string limits;
#else
    const std::string limits = std::string(kSizeLimit) + "timeout 120 ";
    run = Qg3({"info", "/dev/zero"}, limits);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "/dev/zero: not a QG3 picture: it does not start with \"QG\"\n");
    run = Qg3({"encode", "/dev/zero", "-o", At("zero.qg3")}, limits);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "qg3: /dev/zero: not a PNG, JPEG or BMP picture\n");
    EXPECT_FALSE(fs::exists(At("zero.qg3")));
#endif
    // What qg3 reads first, and at most 1 MiB for a JPEG's size, with the
    // pipe's own buffer.
    const std::uint64_t kHead = std::uint64_t{2} << 20;
    {
        EndlessInput zeros(At("zeros"), {}, {0});
        run = Qg3({"info", zeros.Name()}, limits);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, zeros.Name() + ": not a QG3 picture: it does not start with \"QG\"\n");
        EXPECT_LT(zeros.Sent(), kHead);
    }
    for (const Bytes& filler : {Bytes{0}, Bytes{'y', '\n'}}) {
        EndlessInput endless(At("endless"), {}, filler);
        run = Qg3({"encode", endless.Name(), "-o", At("endless.qg3")}, limits);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "qg3: " + endless.Name() + ": not a PNG, JPEG or BMP picture\n");
        EXPECT_LT(endless.Sent(), kHead);
    }
    // A QG3 picture with no end of bytes after it: counted, never held.
    {
        EndlessInput picture(At("picture"), Qg3Picture(2, 2), {0});
        run = Qg3({"info", picture.Name()}, limits);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, picture.Name() + ": 2 x 2, complete, more than 67108864 bytes extra\n");
        EXPECT_LT(picture.Sent(), (std::uint64_t{64} << 20) + kHead);
    }
    // Two PNGs that claim 6000 x 5000 pixels and go on for ever, each read
    // to the most such a picture takes and one byte more: too much for both
    // at once under the cap, so the budget runs them in turn.
    const std::string most = "314650114";
    Bytes head = PngWithStream(6000, 5000, 8, 2, {});
    head.resize(8 + 25); // the signature and the header chunk
    {
        EndlessInput a(At("a"), head, {0});
        EndlessInput b(At("b"), head, {0});
        run = Qg3({"encode", "-j2", a.Name(), b.Name(), "-o", At("out")}, limits);
        EXPECT_EQ(run.status, 1);
        const std::string tooLarge = ": larger than any 6000 x 5000 picture (" + most + " bytes)\n";
        EXPECT_EQ(run.err, "qg3: " + a.Name() + tooLarge + "qg3: " + b.Name() + tooLarge);
        for (const EndlessInput* input : {&a, &b}) {
            EXPECT_GT(input->Sent(), std::stoull(most)) << input->Name();
            EXPECT_LT(input->Sent(), std::stoull(most) + kHead) << input->Name();
        }
    }
    EXPECT_TRUE(fs::is_empty(At("out")));
    EXPECT_FALSE(fs::exists(At("endless.qg3")));
}

#ifndef _WIN32

// A picture that declares much and holds little: decoded within a bounded
// share of memory, never the whole of what a library might take.
TEST_F(Qg3Tool, ALargeDeclaredPictureIsDecodedInBoundedMemory)
{
    // 16384 x 8192 16-bit RGB, black: a stream of zeros, compressed.
    const std::uint32_t width = 16384;
    const std::uint32_t height = 8192;
    Bytes row(1 + 6 * std::size_t{width}, 0);
    Bytes zlib;
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 9), Z_OK);
    Bytes piece(1 << 16);
    for (std::uint32_t y = 0; y <= height; ++y) {
        z.next_in = row.data();
        z.avail_in = y < height ? static_cast<uInt>(row.size()) : 0;
        do {
            z.next_out = piece.data();
            z.avail_out = static_cast<uInt>(piece.size());
            deflate(&z, y < height ? Z_NO_FLUSH : Z_FINISH);
            zlib.insert(zlib.end(), piece.data(), piece.data() + piece.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    Bytes png = PngWithStream(width, height, 16, 2, zlib);
    EXPECT_LT(png.size(), 2u << 20);
    Write("black.png", png);
    Outcome run = Qg3({"encode", At("black.png")}, kSizeLimit);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fs::file_size(At("black.qg3")), 16 + 2 * std::uint64_t{width} * height);
}

#endif

} // namespace
