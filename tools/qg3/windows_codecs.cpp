// PNG and JPEG through the Windows Imaging Component, which every Windows
// since Vista has: qg3.exe needs nothing beside it.
#include "tools/qg3/jpeg_read.h"
#include "tools/qg3/png_read.h"
#include "tools/qg3/png_write.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "tools/qg3/failure.h"

namespace {

// COM for the calling thread, as long as it lives: each job runs on a
// thread of its own.
struct ComThread {
    // The result is kept so the destructor balances only a successful call; S_FALSE, for a thread
    // already initialised, counts as success and is balanced too.
    ComThread() : result(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComThread()
    {
        if (SUCCEEDED(result)) {
            CoUninitialize();
        }
    }
    ComThread(const ComThread&) = delete;
    ComThread& operator=(const ComThread&) = delete;
    HRESULT result;
};

template <typename T>
struct Com {
    T* p = nullptr;
    Com() = default;
    ~Com()
    {
        if (p != nullptr) {
            p->Release();
        }
    }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    T* operator->() const { return p; }
};

std::string Code(HRESULT result)
{
    char text[16];
    // The code prints as 8 hex digits; 16 bytes hold "0x", the digits and the terminator.
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

// Fails with `what` and the system's error code.
void Check(HRESULT result, const std::string& what)
{
    // Running out of memory is thrown as bad_alloc rather than a Failure, so callers see an
    // allocation failure.
    if (result == E_OUTOFMEMORY) {
        throw std::bad_alloc();
    }
    if (FAILED(result)) {
        throw Failure(what + ": Windows Imaging Component error " + Code(result));
    }
}

void MakeFactory(Com<IWICImagingFactory>& factory)
{
    // The factory is an in-process object; failing to create it is reported as the component being
    // absent.
    Check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                           IID_IWICImagingFactory, reinterpret_cast<void**>(&factory.p)),
          "the Windows Imaging Component is not there");
}

// Where a pixel's channels are in a format the frame is read in: 16-bit
// samples are read as they are, and rounded from all their bits (the
// system's converter does not take them everywhere); anything else is
// converted to 8-bit BGRA, which it takes from every format.
struct Layout {
    const GUID* format;
    UINT bytes;   // a pixel
    UINT red, green, blue; // sample numbers within the pixel
    bool deep;    // 16-bit little-endian samples
};

// A frame already in one of these formats is read directly; for 16bppGray all three channels take
// sample 0.
const Layout kLayouts[] = {
    {&GUID_WICPixelFormat48bppRGB, 6, 0, 1, 2, true},
    {&GUID_WICPixelFormat48bppBGR, 6, 2, 1, 0, true},
    {&GUID_WICPixelFormat64bppRGBA, 8, 0, 1, 2, true},
    {&GUID_WICPixelFormat64bppBGRA, 8, 2, 1, 0, true},
    {&GUID_WICPixelFormat16bppGray, 2, 0, 0, 0, true},
};
const Layout kConverted = {&GUID_WICPixelFormat32bppBGRA, 4, 2, 1, 0, false};

// Copies the pixels of `source`, in `layout`, into `picture` as RGB565, a
// band of rows at a time.
void CopyPixels(IWICBitmapSource* source, const Layout& layout, Picture& picture,
                const std::string& damaged)
{
    const UINT width = picture.width;
    const UINT height = picture.height;
    const UINT pixelBytes = layout.bytes;
    const UINT stride = width * pixelBytes;
    // A band holds about 4 MiB of rows and at least one row: a 1000-pixel-wide BGRA picture has a
    // 4000-byte stride, so 1048 rows fit in a band.
    const UINT band = std::max(1u, (1u << 22) / stride);
    std::vector<unsigned char> rows(std::size_t{stride} * band);
    for (UINT top = 0; top < height; top += band) {
        // The last band takes only the rows left: a 2500-row picture copies 1048, 1048, then 404
        // rows.
        UINT count = std::min(band, height - top);
        WICRect rect{0, static_cast<INT>(top), static_cast<INT>(width), static_cast<INT>(count)};
        Check(source->CopyPixels(&rect, stride, stride * count, rows.data()), damaged);
        for (UINT k = 0; k < count; ++k) {
            const unsigned char* row = &rows[std::size_t{stride} * k];
            std::uint16_t* out = &picture.pixels[std::size_t{width} * (top + k)];
            for (UINT x = 0; x < width; ++x) {
                const unsigned char* p = row + std::size_t{pixelBytes} * x;
                if (layout.deep) {
                    auto sample = [&](UINT i) {
                        // Samples are 16-bit little-endian and are rounded to RGB565 from all 16
                        // bits, with 65535 as their top.
                        return std::uint32_t{p[2 * i]} | std::uint32_t{p[2 * i + 1]} << 8;
                    };
                    out[x] = NearestRgb565(sample(layout.red), sample(layout.green),
                                           sample(layout.blue), 65535);
                } else {
                    // Converted BGRA has blue at byte 0 and red at byte 2, as kConverted says;
                    // alpha is dropped.
                    out[x] = NearestRgb565(p[layout.red], p[layout.green], p[layout.blue]);
                }
            }
        }
    }
}

Picture ReadWithWic(const unsigned char* bytes, std::size_t size, std::uint64_t maxPixels,
                    const std::string& damaged)
{
    ComThread com;
    Com<IWICImagingFactory> factory;
    MakeFactory(factory);
    Com<IWICStream> stream;
    Check(factory->CreateStream(&stream.p), "not enough memory");
    // The stream reads the caller's bytes in place; they outlive it, because every object made
    // here is released before returning.
    Check(stream->InitializeFromMemory(const_cast<BYTE*>(bytes), static_cast<DWORD>(size)),
          "not enough memory");
    Com<IWICBitmapDecoder> decoder;
    Check(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand,
                                           &decoder.p),
          damaged);
    Com<IWICBitmapFrameDecode> frame;
    Check(decoder->GetFrame(0, &frame.p), damaged);
    UINT width = 0;
    UINT height = 0;
    Check(frame->GetSize(&width, &height), damaged);
    // The size is checked before the format is asked for or any pixel memory is taken.
    CheckPictureSize(width, height, maxPixels);
    WICPixelFormatGUID format{};
    Check(frame->GetPixelFormat(&format), damaged);
    const Layout* layout = &kConverted;
    // With no match the frame is converted to 32-bit BGRA, which the converter takes from every
    // format.
    for (const Layout& l : kLayouts) {
        if (IsEqualGUID(format, *l.format)) {
            layout = &l;
        }
    }
    Com<IWICBitmapSource> converted;
    if (layout == &kConverted) {
        Check(WICConvertBitmapSource(*layout->format, frame.p, &converted.p), damaged);
    } else {
        // Sharing the frame needs a reference of its own, since both `frame` and `converted`
        // release one.
        frame->AddRef();
        converted.p = frame.p;
    }

    Picture picture;
    picture.width = width;
    picture.height = height;
    // width × height is widened to size_t before multiplying, after CheckPictureSize has accepted
    // the size.
    picture.pixels.resize(std::size_t{width} * height);
    CopyPixels(converted.p, *layout, picture, damaged);
    return picture;
}

} // namespace

Picture ReadPng(const unsigned char* bytes, std::size_t size, std::uint64_t maxPixels,
                const ProgressPart&)
{
    return ReadWithWic(bytes, size, maxPixels, "damaged PNG");
}

Picture ReadJpeg(const unsigned char* bytes, std::size_t size, std::uint64_t maxPixels,
                 const ProgressPart&)
{
    // The system's decoder fills in what a cut file lacks; a whole JPEG ends
    // with its end marker.
    if (size < 4 || bytes[size - 2] != 0xFF || bytes[size - 1] != 0xD9) {
        throw Failure("damaged JPEG: it ends before its end marker");
    }
    return ReadWithWic(bytes, size, maxPixels, "damaged JPEG");
}

void WritePng(const unsigned char* pixels, std::uint32_t width, std::uint32_t height,
              const PngSettings& settings, ByteSink& out, const ProgressPart& progress)
{
    const std::string failed = "cannot make the PNG";
    ComThread com;
    Com<IWICImagingFactory> factory;
    MakeFactory(factory);
    Com<IStream> memory;
    Check(CreateStreamOnHGlobal(nullptr, TRUE, &memory.p), "not enough memory");
    Com<IWICBitmapEncoder> encoder;
    Check(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder.p), failed);
    Check(encoder->Initialize(memory.p, WICBitmapEncoderNoCache), failed);
    Com<IWICBitmapFrameEncode> frame;
    Com<IPropertyBag2> properties;
    Check(encoder->CreateNewFrame(&frame.p, &properties.p), failed);
    Check(frame->Initialize(properties.p), failed);
    Check(frame->SetSize(width, height), failed);
    // The encoder may answer with a different format than the one asked for; anything but 24-bit
    // BGR is refused, since rows are built as BGR.
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    Check(frame->SetPixelFormat(&format), failed);
    if (!IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) {
        throw Failure(failed + ": the encoder takes no 24-bit colour");
    }
    const UINT stride = 3 * width;
    const UINT band = std::max(1u, (1u << 22) / stride);
    std::vector<unsigned char> rows(std::size_t{stride} * band);
    for (std::uint32_t top = 0; top < height; top += band) {
        UINT count = std::min(band, height - top);
        for (UINT k = 0; k < count; ++k) {
            // Rows are widened with bgr set, to match the 24bppBGR format the frame accepted.
            Qg3RowToRgb(pixels + 2 * std::size_t{width} * (top + k), width, settings.colours, true,
                        &rows[std::size_t{stride} * k]);
        }
        Check(frame->WritePixels(count, stride, stride * count, rows.data()), failed);
        // Writing rows counts for 90% of the work; the last tenth comes once the PNG is copied
        // out.
        progress.Reach(0.9 * (top + count) / height);
    }
    Check(frame->Commit(), failed);
    Check(encoder->Commit(), failed);

    // Stat gives the stream's length, which is the PNG's size; the memory block behind it may be
    // larger.
    STATSTG facts{};
    Check(memory->Stat(&facts, STATFLAG_NONAME), failed);
    HGLOBAL block = nullptr;
    // The stream owns its block and frees it on release, so the bytes are locked and copied out
    // while `memory` still lives.
    Check(GetHGlobalFromStream(memory.p, &block), failed);
    const void* png = GlobalLock(block);
    if (png == nullptr) {
        throw std::bad_alloc();
    }
    // The block is unlocked even when writing throws, and the exception then carries on.
    try {
        out.Write(png, static_cast<std::size_t>(facts.cbSize.QuadPart));
    } catch (...) {
        GlobalUnlock(block);
        throw;
    }
    GlobalUnlock(block);
    progress.Reach(1.0);
}
