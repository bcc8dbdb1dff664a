// The decoder as programs meet it: chosen by the imaging factory from a
// file's first bytes, then asked for its one frame and its pixels.
#include <objbase.h>

#include <cstring>
#include <thread>
#include <vector>

#include "tests/kit/input_table.h"
#include "tests/kit/qg3_files.h"
#include "tests/wic/wic_suite.h"

namespace {

// Built once and shared by the tests that only read it.
const Bytes& Picture()
{
    // Odd sides: rows of an odd number of pixels, and an odd rectangle
    // inside them.
    static const Bytes picture = Qg3Picture(37, 23, 7);
    return picture;
}

WICRect WholeOf(const Bytes& qg3)
{
    // The header holds the width in bytes 8 to 11 and the height in bytes 12 to 15; a 37 by 23
    // picture gives {0, 0, 37, 23}.
    return WICRect{0, 0, static_cast<INT>(Get32(&qg3[8])), static_cast<INT>(Get32(&qg3[12]))};
}

ComPtr<IWICBitmapFrameDecode> FrameOf(IWICBitmapDecoder* decoder)
{
    ComPtr<IWICBitmapFrameDecode> frame;
    // A failed GetFrame is recorded but does not end the test, and a null frame is returned, so
    // callers assert on it before using it.
    EXPECT_EQ(decoder->GetFrame(0, &frame), S_OK);
    return frame;
}

// Size, format, resolution and the whole of the pixels, for a decoder
// that should have `qg3` in it.
void ExpectDecodes(IWICBitmapDecoder* decoder, const Bytes& qg3)
{
    GUID container{};
    EXPECT_EQ(decoder->GetContainerFormat(&container), S_OK);
    EXPECT_TRUE(container == kContainer) << "not our container format: another decoder was chosen";
    UINT frames = 0;
    EXPECT_EQ(decoder->GetFrameCount(&frames), S_OK);
    // The format holds exactly one frame.
    EXPECT_EQ(frames, 1u);
    ComPtr<IWICBitmapFrameDecode> frame = FrameOf(decoder);
    ASSERT_NE(frame, nullptr);
    UINT width = 0;
    UINT height = 0;
    EXPECT_EQ(frame->GetSize(&width, &height), S_OK);
    EXPECT_EQ(width, Get32(&qg3[8]));
    EXPECT_EQ(height, Get32(&qg3[12]));
    WICPixelFormatGUID format{};
    EXPECT_EQ(frame->GetPixelFormat(&format), S_OK);
    // The rows come as stored, 16-bit BGR565 at 2 bytes a pixel, with no conversion by the
    // decoder.
    EXPECT_TRUE(format == GUID_WICPixelFormat16bppBGR565);
    double dpiX = 0;
    double dpiY = 0;
    EXPECT_EQ(frame->GetResolution(&dpiX, &dpiY), S_OK);
    // For this picture the decoder reports 96 dpi on both axes.
    EXPECT_EQ(dpiX, 96.0);
    EXPECT_EQ(dpiY, 96.0);
    // The 0xCD fill makes any byte the copy leaves unwritten show as a mismatch; for 37 by 23 the
    // buffer is 2 * 37 * 23 = 1702 bytes.
    Bytes pixels(2 * std::size_t{width} * height, 0xCD);
    ASSERT_EQ(frame->CopyPixels(nullptr, 2 * width, static_cast<UINT>(pixels.size()), pixels.data()), S_OK);
    // At a stride of 2 * width the copied rows are exactly the file's bytes after its 16-byte
    // header, in order.
    EXPECT_EQ(pixels, Bytes(qg3.begin() + 16, qg3.begin() + 16 + static_cast<std::ptrdiff_t>(pixels.size())));
}

// A file of the test's own, removed again at the end.
struct NamedFile {
    NamedFile(const wchar_t* name, const Bytes& bytes) : path(name)
    {
        // CREATE_ALWAYS overwrites a file of the same name left behind by an earlier run, and the
        // handle is closed before the factory opens the file by name.
        HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        CloseHandle(file);
    }
    // The file is deleted in the destructor, so it also goes when an ASSERT leaves the test early.
    ~NamedFile() { DeleteFileW(path.c_str()); }
    std::wstring path;
};

TEST(Decoding, TheFactoryFindsTheDecoderByContent)
{
    // By name, under another name, and from memory: only the first bytes
    // decide.
    for (const wchar_t* name : {L"wic-test-picture.qg3", L"wic-test-picture.dat"}) {
        // The .dat name gives the factory no extension to go by, so only the content can lead it
        // to this decoder.
        NamedFile file(name, Picture());
        ComPtr<IWICBitmapDecoder> decoder;
        // No preferred vendor is named, so the factory chooses among all registered decoders.
        ASSERT_EQ(Factory()->CreateDecoderFromFilename(name, nullptr, GENERIC_READ,
                                                       WICDecodeMetadataCacheOnDemand, &decoder),
                  S_OK);
        ExpectDecodes(decoder.Get(), Picture());
    }
    ComPtr<IWICBitmapDecoder> decoder;
    ASSERT_EQ(DecoderFromBytes(Picture(), &decoder), S_OK);
    ExpectDecodes(decoder.Get(), Picture());
}

TEST(Decoding, CopyPixelsGivesAnyRectangleAtAnyStride)
{
    const Bytes& qg3 = Picture();
    const WICRect whole = WholeOf(qg3);
    // The stride 87 = 2 * 37 + 13 is odd, so rows after the first start at odd offsets; the last
    // column at stride 2 packs one pixel a row with no gap.
    const struct {
        const char* what;
        WICRect rect;
        UINT stride; // 0: the rectangle's own row
    } cases[] = {
        {"the whole picture", whole, 0},
        {"the whole picture at a wide odd stride", whole, 2 * 37 + 13},
        {"an odd rectangle inside", {3, 5, 7, 9}, 0},
        {"an odd rectangle at a wide stride", {3, 5, 7, 9}, 31},
        {"the last pixel", {36, 22, 1, 1}, 0},
        {"the last column", {36, 0, 1, 23}, 2},
        {"one whole row", {0, 11, 37, 1}, 0},
    };
    ComPtr<IWICBitmapDecoder> decoder;
    ASSERT_EQ(DecoderFromBytes(qg3, &decoder), S_OK);
    ComPtr<IWICBitmapFrameDecode> frame = FrameOf(decoder.Get());
    ASSERT_NE(frame, nullptr);
    for (const auto& c : cases) {
        // A zero stride means a tight row of 2 bytes a pixel: the rectangle {3, 5, 7, 9} gives 14.
        UINT stride = c.stride != 0 ? c.stride : 2 * static_cast<UINT>(c.rect.Width);
        // got starts as 0xCD, so the expected buffer is built with the same filler and the gap
        // bytes between rows are compared as well.
        Bytes want = ExpectedRect(qg3, c.rect, stride, 0xCD);
        // Room for a canary after the last row: nothing is written past it.
        Bytes got(want.size() + 8, 0xCD);
        // The size passed is want.size(), not got.size(), so the 8 spare bytes lie outside what
        // the decoder may touch.
        ASSERT_EQ(frame->CopyPixels(&c.rect, stride, static_cast<UINT>(want.size()), got.data()), S_OK) << c.what;
        EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(want.size())), want) << c.what;
        EXPECT_EQ(Bytes(got.end() - 8, got.end()), Bytes(8, 0xCD)) << c.what << ": written past the buffer";
    }
}

TEST(Decoding, CopyPixelsRefusesWhatDoesNotFitWithoutWriting)
{
    const Bytes& qg3 = Picture();
    // Each size is just under what is needed: the whole picture needs 74 * 23 = 1702 bytes and is
    // given 1701; 9 rows at stride 31 need 31 * 8 + 14 = 262, because the last row needs only its
    // own 14 bytes, and are given 261.
    const struct {
        const char* what;
        WICRect rect;
        UINT stride;
        UINT size;
        HRESULT result;
    } cases[] = {
        {"a buffer one byte short", {0, 0, 37, 23}, 74, 74 * 23 - 1, WINCODEC_ERR_INSUFFICIENTBUFFER},
        {"a wide stride's last row short", {3, 5, 7, 9}, 31, 31 * 8 + 13, WINCODEC_ERR_INSUFFICIENTBUFFER},
        {"a stride shorter than a row", {0, 0, 37, 23}, 73, 74 * 23, E_INVALIDARG},
        {"a rectangle past the right edge", {30, 0, 8, 1}, 16, 16, E_INVALIDARG},
        {"a rectangle past the bottom", {0, 20, 1, 4}, 2, 8, E_INVALIDARG},
        {"a negative left edge", {-1, 0, 2, 1}, 4, 4, E_INVALIDARG},
        {"a negative height", {0, 0, 1, -1}, 2, 2, E_INVALIDARG},
        {"a rectangle whose right edge wraps", {1, 0, 0x7FFFFFFF, 1}, 0xFFFFFFFE, 0xFFFFFFFE, E_INVALIDARG},
    };
    ComPtr<IWICBitmapDecoder> decoder;
    ASSERT_EQ(DecoderFromBytes(qg3, &decoder), S_OK);
    ComPtr<IWICBitmapFrameDecode> frame = FrameOf(decoder.Get());
    ASSERT_NE(frame, nullptr);
    // The wrapping case claims far more than these 4096 bytes, so its rectangle has to be refused
    // before the size is trusted for any write.
    Bytes buffer(4096, 0xCD);
    for (const auto& c : cases) {
        EXPECT_EQ(frame->CopyPixels(&c.rect, c.stride, c.size, buffer.data()), c.result) << c.what;
        // The buffer is checked after every case, so a write by any one refused call fails that
        // case by name.
        EXPECT_EQ(buffer, Bytes(4096, 0xCD)) << c.what << ": the buffer was written";
    }
    // A null buffer is refused even when the stride and size would fit the whole picture.
    EXPECT_EQ(frame->CopyPixels(nullptr, 74, 74 * 23, nullptr), E_INVALIDARG) << "no buffer";
}

TEST(Decoding, TheFactoryWidensTheRowsTo32BitBgraAsTheirBitsSay)
{
    // If the rows were not the system's 16-bit BGR565, red and blue would
    // trade places here, or green lose its sixth bit.
    std::vector<std::uint16_t> pixels;
    // Stepping by 0x0101 gives the 256 values 0x0000, 0x0101, ... 0xFFFF, with the high and low
    // bytes alike.
    for (std::uint32_t p = 0; p < 0x10000; p += 0x0101) {
        pixels.push_back(static_cast<std::uint16_t>(p));
    }
    // Black, white, the full red, green and blue fields, and the lowest bit of green, red and blue
    // alone; with these the row is 264 pixels wide.
    for (unsigned p : {0x0000u, 0xFFFFu, 0xF800u, 0x07E0u, 0x001Fu, 0x0020u, 0x0800u, 0x0001u}) {
        pixels.push_back(static_cast<std::uint16_t>(p));
    }
    const auto width = static_cast<std::uint32_t>(pixels.size());
    const Bytes qg3 = Qg3Picture(width, 1, pixels);
    ComPtr<IWICBitmapDecoder> decoder;
    ASSERT_EQ(DecoderFromBytes(qg3, &decoder), S_OK);
    ComPtr<IWICBitmapFrameDecode> frame = FrameOf(decoder.Get());
    ComPtr<IWICFormatConverter> converter;
    ASSERT_EQ(Factory()->CreateFormatConverter(&converter), S_OK);
    // No dither and no palette, so each output pixel depends only on its own 16-bit value.
    ASSERT_EQ(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                    nullptr, 0, WICBitmapPaletteTypeCustom),
              S_OK);
    Bytes bgra(4 * std::size_t{width});
    ASSERT_EQ(converter->CopyPixels(nullptr, 4 * width, static_cast<UINT>(bgra.size()), bgra.data()), S_OK);
    for (std::uint32_t x = 0; x < width; ++x) {
        unsigned p = pixels[x];
        // In BGRA order: blue from bits 0 to 4, green from bits 5 to 10, red from bits 11 to 15,
        // and alpha always 0xFF.
        const unsigned char want[4] = {Widen5(p & 0x1F), Widen6((p >> 5) & 0x3F), Widen5(p >> 11), 0xFF};
        EXPECT_EQ(Bytes(&bgra[4 * x], &bgra[4 * x] + 4), Bytes(want, want + 4)) << "pixel 0x" << std::hex << p;
    }
}

TEST(Decoding, HostileInputsFailWithoutAFault)
{
    // Every row of the project's table, from memory: what the module decodes
    // the decoder decodes to the same pixels; everything else fails with an
    // HRESULT, at the factory or at the first CopyPixels.
    for (const InputCase& row : InputTable()) {
        ComPtr<IWICBitmapDecoder> decoder;
        HRESULT found = DecoderFromBytes(row.bytes, &decoder);
        if (row.picture == kResultOk) {
            ASSERT_EQ(found, S_OK) << row.name;
            ExpectDecodes(decoder.Get(), row.bytes);
            continue;
        }
        // Refused at the factory already, so there is nothing further to check for this row.
        if (FAILED(found)) {
            continue;
        }
        GUID container{};
        // The result goes unchecked; on failure the container stays all zero and the assertion
        // below fails.
        decoder->GetContainerFormat(&container);
        ASSERT_TRUE(container == kContainer) << row.name << ": taken by another decoder";
        ComPtr<IWICBitmapFrameDecode> frame = FrameOf(decoder.Get());
        ASSERT_NE(frame, nullptr) << row.name;
        UINT width = 0;
        UINT height = 0;
        // The result goes unchecked; on failure width and height stay 0, the buffer is empty, and
        // CopyPixels must still fail.
        frame->GetSize(&width, &height);
        Bytes buffer(2 * std::size_t{width} * height);
        EXPECT_TRUE(FAILED(frame->CopyPixels(nullptr, 2 * width, static_cast<UINT>(buffer.size()), buffer.data())))
            << row.name << ": decoded what the module refuses";
    }
}

TEST(Decoding, InitializeNamesWhatIsWrong)
{
    const Bytes good = Qg3Picture(3, 2);
    // The lambda copies the good file and overwrites one field: size 2 for the 16-bit magic,
    // version and bits fields, 4 for the 32-bit width and height.
    auto with = [&](std::size_t at, std::uint32_t value, int size) {
        Bytes bytes = good;
        size == 2 ? Put16(bytes, at, static_cast<std::uint16_t>(value)) : Put32(bytes, at, value);
        return bytes;
    };
    // A width of 0x80000000 is one more than an INT can hold, so no WICRect can span it; the 64
    // bytes are far too few for such rows, yet the size error is the one expected.
    Bytes huge = Qg3Header(0x80000000u, 1);
    huge.resize(64);
    // Fifteen bytes is one short of the 16-byte header; a 3 by 2 picture has 12 pixel bytes, and
    // dropping one leaves its last row short.
    const struct {
        const char* what;
        Bytes bytes;
        HRESULT result;
    } cases[] = {
        {"a picture", good, S_OK},
        {"fewer than 16 bytes", Bytes(good.begin(), good.begin() + 15), WINCODEC_ERR_UNKNOWNIMAGEFORMAT},
        {"no magic", with(0, 0x5147, 2), WINCODEC_ERR_UNKNOWNIMAGEFORMAT},
        {"version 2", with(2, 2, 2), WINCODEC_ERR_UNSUPPORTEDVERSION},
        {"24 bits a pixel", with(4, 24, 2), WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT},
        {"width 0", with(8, 0, 4), WINCODEC_ERR_BADHEADER},
        {"height 0", with(12, 0, 4), WINCODEC_ERR_BADHEADER},
        {"a width no rectangle can name", huge, WINCODEC_ERR_IMAGESIZEOUTOFRANGE},
        {"the last row one byte short", Bytes(good.begin(), good.end() - 1), WINCODEC_ERR_BADIMAGE},
    };
    for (const auto& c : cases) {
        // A fresh decoder for each case, since a decoder accepts Initialize only once.
        ComPtr<IWICBitmapDecoder> decoder = OurDecoder();
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(decoder->Initialize(MemoryStream(c.bytes).Get(), WICDecodeMetadataCacheOnDemand), c.result)
            << c.what;
        UINT frames = 0;
        // A failed Initialize leaves the decoder uninitialized, so it gives no frame count.
        EXPECT_EQ(decoder->GetFrameCount(&frames), c.result == S_OK ? S_OK : WINCODEC_ERR_NOTINITIALIZED)
            << c.what;
    }
}

TEST(Decoding, AStreamCutShortAfterInitializeFailsAtCopyPixels)
{
    const Bytes& qg3 = Picture();
    ComPtr<IStream> stream = MemoryStream(qg3);
    ComPtr<IWICBitmapDecoder> decoder = OurDecoder();
    ASSERT_EQ(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand), S_OK);
    ComPtr<IWICBitmapFrameDecode> frame = FrameOf(decoder.Get());
    ULARGE_INTEGER shorter;
    // Cutting 3 bytes takes them from the last of the 23 rows of 74 bytes; CopyPixels failing
    // after this shows the rows are read from the stream when copied.
    shorter.QuadPart = qg3.size() - 3;
    ASSERT_EQ(stream->SetSize(shorter), S_OK);
    // The buffer is the pixel area, 1702 bytes for 37 by 23.
    Bytes buffer(qg3.size() - 16);
    EXPECT_EQ(frame->CopyPixels(nullptr, 74, static_cast<UINT>(buffer.size()), buffer.data()),
              WINCODEC_ERR_STREAMREAD);
    // The rows that are still there still come.
    WICRect first{0, 0, 37, 22};
    EXPECT_EQ(frame->CopyPixels(&first, 74, 74 * 22, buffer.data()), S_OK);
}

TEST(Decoding, QueryCapabilityLeavesTheStreamWhereItWas)
{
    const struct {
        const char* what;
        Bytes bytes;
        DWORD capability;
    } cases[] = {
        {"a picture", Picture(), WICBitmapDecoderCapabilitySameEncoder | WICBitmapDecoderCapabilityCanDecodeAllImages},
        {"a picture cut short", Bytes(Picture().begin(), Picture().end() - 1), 0},
        {"text", Bytes(64, 'x'), 0},
    };
    for (const auto& c : cases) {
        ComPtr<IStream> stream = MemoryStream(c.bytes);
        LARGE_INTEGER at;
        // The stream starts at offset 7, so a seek the check makes without putting the stream back
        // shows up.
        at.QuadPart = 7;
        ASSERT_EQ(stream->Seek(at, STREAM_SEEK_SET, nullptr), S_OK);
        // The 0xDEAD start keeps an unwritten capability from passing as 0.
        DWORD capability = 0xDEAD;
        EXPECT_EQ(OurDecoder()->QueryCapability(stream.Get(), &capability), S_OK) << c.what;
        EXPECT_EQ(capability, c.capability) << c.what;
        LARGE_INTEGER zero{};
        ULARGE_INTEGER position{};
        // A seek of 0 from the current position reports the position without moving it.
        stream->Seek(zero, STREAM_SEEK_CUR, &position);
        EXPECT_EQ(position.QuadPart, 7u) << c.what;
    }
}

TEST(Decoding, WhatTheDecoderDoesNotHaveIsAnsweredAsSuch)
{
    ComPtr<IWICBitmapDecoder> decoder;
    ASSERT_EQ(DecoderFromBytes(Picture(), &decoder), S_OK);
    ComPtr<IWICBitmapFrameDecode> frame = FrameOf(decoder.Get());
    ComPtr<IWICPalette> palette;
    ASSERT_EQ(Factory()->CreatePalette(&palette), S_OK);
    ComPtr<IWICBitmapSource> source;
    ComPtr<IWICMetadataQueryReader> reader;
    ComPtr<IWICBitmapFrameDecode> second;
    UINT count = 99;
    // Only frame 0 exists: index 1 is refused, and the out pointer is left null.
    EXPECT_EQ(decoder->GetFrame(1, &second), WINCODEC_ERR_FRAMEMISSING);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(decoder->GetPreview(&source), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    EXPECT_EQ(decoder->GetThumbnail(&source), WINCODEC_ERR_CODECNOTHUMBNAIL);
    EXPECT_EQ(decoder->CopyPalette(palette.Get()), WINCODEC_ERR_PALETTEUNAVAILABLE);
    EXPECT_EQ(decoder->GetMetadataQueryReader(&reader), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    EXPECT_EQ(decoder->GetColorContexts(0, nullptr, &count), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    EXPECT_EQ(frame->GetThumbnail(&source), WINCODEC_ERR_CODECNOTHUMBNAIL);
    EXPECT_EQ(frame->CopyPalette(palette.Get()), WINCODEC_ERR_PALETTEUNAVAILABLE);
    EXPECT_EQ(frame->GetMetadataQueryReader(&reader), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    // Unlike the decoder, the frame answers GetColorContexts with success and a count of zero.
    EXPECT_EQ(frame->GetColorContexts(0, nullptr, &count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(source, nullptr);
    EXPECT_EQ(reader, nullptr);
    // Asked a second time, Initialize refuses: one decoder, one stream.
    EXPECT_EQ(decoder->Initialize(MemoryStream(Picture()).Get(), WICDecodeMetadataCacheOnDemand),
              WINCODEC_ERR_WRONGSTATE);
    // The registry's description of the decoder, through the system.
    ComPtr<IWICBitmapDecoderInfo> info;
    ASSERT_EQ(decoder->GetDecoderInfo(&info), S_OK);
    CLSID clsid{};
    EXPECT_EQ(info->GetCLSID(&clsid), S_OK);
    EXPECT_TRUE(clsid == kDecoderClass);
    wchar_t extensions[32] = {};
    UINT length = 0;
    EXPECT_EQ(info->GetFileExtensions(32, extensions, &length), S_OK);
    EXPECT_STREQ(extensions, L".qg3");
}

TEST(Decoding, TwoThreadsCopyFromOneFrame)
{
    // The rectangles share rows 90 to 100, and the second one reaches the bottom row, since 90 +
    // 113 = 203.
    const Bytes qg3 = Qg3Picture(301, 203, 11);
    ComPtr<IWICBitmapDecoder> decoder;
    ASSERT_EQ(DecoderFromBytes(qg3, &decoder), S_OK);
    ComPtr<IWICBitmapFrameDecode> frame = FrameOf(decoder.Get());
    // Each thread its own rectangle, each over and over: reads that were not
    // kept apart would seek one another's rows.
    const WICRect rects[2] = {{0, 0, 301, 101}, {17, 90, 200, 113}};
    int wrong[2] = {0, 0};
    auto copy = [&](int which) {
        // Each thread joins the multithreaded apartment before using the frame made on the test's
        // thread.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        const WICRect& r = rects[which];
        const UINT stride = 2 * static_cast<UINT>(r.Width);
        // The stride equals the rectangle's row, so there are no gap bytes and a filler of 0 is
        // never compared.
        const Bytes want = ExpectedRect(qg3, r, stride, 0);
        Bytes got(want.size());
        for (int i = 0; i < 200; ++i) {
            if (frame->CopyPixels(&r, stride, static_cast<UINT>(got.size()), got.data()) != S_OK || got != want) {
                // Each thread writes only its own counter, which is read only after both joins.
                ++wrong[which];
            }
        }
        CoUninitialize();
    };
    std::thread a(copy, 0);
    std::thread b(copy, 1);
    a.join();
    b.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
}

} // namespace
