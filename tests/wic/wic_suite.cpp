/*
 * Keeps the run's shared state: the loaded decoder DLL and a lazily made imaging factory, both
 * held in file-level variables. LoadDecoderDll must run before Dll and RunRegsvr32, which read
 * dll.path. Any setup failure goes through Stop, which exits with code 2, the same code main uses.
 */
#include "tests/wic/wic_suite.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/kit/qg3_files.h"
#include "tests/kit/regsvr32.h"

namespace {

DecoderDll dll{};
IWICImagingFactory* factory = nullptr;

[[noreturn]] void Stop(const char* what)
{
    std::fprintf(stderr, "wic tests: %s\n", what);
    std::exit(2);
}

} // namespace

void LoadDecoderDll(const char* path)
{
    wchar_t wide[MAX_PATH];
    wchar_t full[MAX_PATH];
    // The path is made full so that the separately run regsvr32 and the InprocServer32 value the
    // tests compare against both name the same file.
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH) == 0 ||
        GetFullPathNameW(wide, MAX_PATH, full, nullptr) == 0) {
        Stop("cannot make a full path of the DLL's");
    }
    dll.path = full;
    dll.module = LoadLibraryW(full);
    if (dll.module == nullptr) {
        Stop("cannot load the decoder DLL");
    }
    dll.getClassObject = reinterpret_cast<decltype(dll.getClassObject)>(
        reinterpret_cast<void*>(GetProcAddress(dll.module, "DllGetClassObject")));
    dll.canUnloadNow = reinterpret_cast<decltype(dll.canUnloadNow)>(
        reinterpret_cast<void*>(GetProcAddress(dll.module, "DllCanUnloadNow")));
    if (dll.getClassObject == nullptr || dll.canUnloadNow == nullptr) {
        Stop("the DLL lacks DllGetClassObject or DllCanUnloadNow");
    }
}

const DecoderDll& Dll()
{
    return dll;
}

IWICImagingFactory* Factory()
{
    // The factory is created on first use and kept until ReleaseFactory, which lets the
    // DllCanUnloadNow check see every reference dropped.
    if (factory == nullptr &&
        FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&factory)))) {
        Stop("no imaging factory");
    }
    return factory;
}

void ReleaseFactory()
{
    if (factory != nullptr) {
        factory->Release();
        factory = nullptr;
    }
}

ComPtr<IStream> MemoryStream(const Bytes& bytes)
{
    // The extra byte keeps the block non-empty, so it can still be locked when bytes is empty.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size() + 1);
    void* p = block != nullptr ? GlobalLock(block) : nullptr;
    if (p == nullptr) {
        Stop("no memory for a stream");
    }
    if (!bytes.empty()) {
        std::memcpy(p, bytes.data(), bytes.size());
    }
    GlobalUnlock(block);
    ComPtr<IStream> stream;
    ULARGE_INTEGER size;
    size.QuadPart = bytes.size();
    // With TRUE the stream owns the block and frees it. SetSize trims the stream from the block's
    // allocated size, which is one byte more, back to bytes.size().
    if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream)) || FAILED(stream->SetSize(size))) {
        Stop("cannot make a stream over memory");
    }
    return stream;
}

HRESULT DecoderFromBytes(const Bytes& bytes, ComPtr<IWICBitmapDecoder>* decoder)
{
    // ReleaseAndGetAddressOf drops any decoder the caller already held before the factory writes
    // the new one.
    return Factory()->CreateDecoderFromStream(MemoryStream(bytes).Get(), nullptr,
                                              WICDecodeMetadataCacheOnDemand, decoder->ReleaseAndGetAddressOf());
}

ComPtr<IWICBitmapDecoder> OurDecoder()
{
    ComPtr<IWICBitmapDecoder> decoder;
    // A failed creation is recorded as a test failure and returns a null decoder.
    EXPECT_EQ(CoCreateInstance(kDecoderClass, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&decoder)), S_OK);
    return decoder;
}

DWORD RunRegsvr32(const wchar_t* options)
{
    DWORD code = RunRegsvr32(options, dll.path);
    // All ones from the lower-level RunRegsvr32 means the process never started, which is not the
    // same as a nonzero exit code.
    if (code == ~DWORD{0}) {
        ADD_FAILURE() << "regsvr32 does not start";
    }
    return code;
}

Bytes ExpectedRect(const Bytes& qg3, const WICRect& rect, UINT stride, unsigned char gap)
{
    const std::size_t width = Get32(&qg3[8]);
    const std::size_t rowBytes = 2 * static_cast<std::size_t>(rect.Width);
    // The last row gets no stride padding. For example, a rectangle of width 3 and height 2 with a
    // stride of 8 needs 8*1+6 = 14 bytes, and bytes 6 and 7 stay as gap.
    Bytes out(stride * static_cast<std::size_t>(rect.Height - 1) + rowBytes, gap);
    for (int k = 0; k < rect.Height; ++k) {
        // The picture's width is read from byte 8, and pixels start at byte 16 with 2 bytes each.
        // For rect (1,2) in a picture 5 wide, row 0 starts at 16+2*(2*5+1) = 38.
        std::size_t from = 16 + 2 * ((static_cast<std::size_t>(rect.Y) + static_cast<std::size_t>(k)) * width +
                                     static_cast<std::size_t>(rect.X));
        std::memcpy(&out[stride * static_cast<std::size_t>(k)], &qg3[from], rowBytes);
    }
    return out;
}
