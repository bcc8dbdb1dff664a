// The WIC decoder's speed, in either Windows build under Wine: a large QG3
// decoded through the system's imaging factory (CopyPixels of the whole
// frame) against reading the same file's bytes, and against the factory's
// own BMP decoder on the 16-bit BMP the module's host writes of the same
// picture. The cases take turns (bench/rotation.h), so the ratios compare
// them under the same load.
//
//   wic_bench DLL [--dir=DIR] [--sizes=WxH,...] [--repetitions=N] [--min-time=SECONDS]
//
// DLL is registered with the system's regsvr32 for the run and taken out
// again at the end. The pictures (a large gradient by default) are written
// into DIR first.
#include <windows.h>
#include <wincodec.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/rotation.h"
#include "tests/kit/expected.h"
#include "tests/kit/picture_maker.h"
#include "tests/kit/regsvr32.h"

namespace {

constexpr const char* kQg3ThroughFactory = "wic_qg3";
// CopyPixels alone, of a frame the factory opened once beforehand: the
// decoder's own share, without the factory's search for a decoder.
constexpr const char* kCopyOnly = "wic_qg3_copy";
constexpr const char* kFileRead = "file_read";
constexpr const char* kBmpThroughFactory = "wic_bmp";
// The goals: the decode costs at most this much more than reading the file,
// and less than the factory's BMP decoder.
constexpr double kOverFileRead = 1.2;
constexpr double kOverBmp = 1.0;

IWICImagingFactory* factory = nullptr;

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "wic_bench: %s\n", what.c_str());
    std::exit(1);
}

std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

bool WriteFileBytes(const std::string& path, const Bytes& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return f != nullptr && std::fclose(f) == 0 && ok;
}

// The file's bytes into `buffer`, as a program that reads it whole does.
void ReadWhole(const std::wstring& path, Bytes* buffer)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    DWORD got = 0;
    bool ok = file != INVALID_HANDLE_VALUE &&
              ReadFile(file, buffer->data(), static_cast<DWORD>(buffer->size()), &got, nullptr) &&
              got == buffer->size();
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    if (!ok) {
        Fail("cannot read a picture file");
    }
}

// The picture in `path` through the factory, its one frame copied whole in
// the frame's own pixel format into `buffer`, everything released again.
void DecodeWhole(const std::wstring& path, UINT stride, Bytes* buffer)
{
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    bool ok = SUCCEEDED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                          WICDecodeMetadataCacheOnDemand, &decoder)) &&
              SUCCEEDED(decoder->GetFrame(0, &frame)) &&
              SUCCEEDED(frame->CopyPixels(nullptr, stride, static_cast<UINT>(buffer->size()), buffer->data()));
    if (frame != nullptr) {
        frame->Release();
    }
    if (decoder != nullptr) {
        decoder->Release();
    }
    if (!ok) {
        Fail("the factory did not decode a picture");
    }
}

struct Picture {
    std::uint32_t width;
    std::uint32_t height;
    std::wstring qg3;
    std::wstring bmp;
    std::string label;
    Bytes frameBuffer;
    Bytes fileBuffer;
    IWICBitmapDecoder* openDecoder;
    IWICBitmapFrameDecode* openFrame;
};

// The pictures in `dir`: the gradient QG3, made if missing, and its BMP.
Picture MakePicture(const std::string& dir, std::uint32_t width, std::uint32_t height)
{
    Picture p{width, height, {}, {}, std::to_string(width) + "x" + std::to_string(height), {}, {}, nullptr, nullptr};
    std::string base = dir + "/wic-" + p.label;
    Bytes qg3 = GradientQg3(width, height);
    if (!WriteFileBytes(base + ".qg3", qg3) || !WriteFileBytes(base + ".bmp", ExpectedBmpFile(qg3))) {
        Fail("cannot write the pictures of " + p.label + " into " + dir);
    }
    p.qg3 = Wide(base + ".qg3");
    p.bmp = Wide(base + ".bmp");
    p.frameBuffer.resize(2 * std::size_t{width} * height);
    p.fileBuffer.resize(qg3.size());
    if (FAILED(factory->CreateDecoderFromFilename(p.qg3.c_str(), nullptr, GENERIC_READ,
                                                  WICDecodeMetadataCacheOnDemand, &p.openDecoder)) ||
        FAILED(p.openDecoder->GetFrame(0, &p.openFrame))) {
        Fail("the factory did not open " + base + ".qg3");
    }
    return p;
}

Group MakeGroup(Picture* p)
{
    const double payload = 2.0 * p->width * p->height;
    const UINT stride = 2 * p->width;
    return Group{p->label,
                 {{std::string(kQg3ThroughFactory) + "/" + p->label, payload,
                   [p, stride] { DecodeWhole(p->qg3, stride, &p->frameBuffer); }},
                  {std::string(kCopyOnly) + "/" + p->label, payload,
                   [p, stride] {
                       if (FAILED(p->openFrame->CopyPixels(nullptr, stride, static_cast<UINT>(p->frameBuffer.size()),
                                                           p->frameBuffer.data()))) {
                           Fail("CopyPixels failed");
                       }
                   }},
                  {std::string(kFileRead) + "/" + p->label, payload, [p] { ReadWhole(p->qg3, &p->fileBuffer); }},
                  {std::string(kBmpThroughFactory) + "/" + p->label, payload,
                   [p, stride] { DecodeWhole(p->bmp, stride, &p->frameBuffer); }}}};
}

std::string Verdict(double ratio, double limit, bool strictly)
{
    if (std::isnan(ratio)) {
        return "-";
    }
    return (strictly ? ratio < limit : ratio <= limit) ? "yes" : "**NO**";
}

// The table of medians and ratios, one row a picture; returns the number of
// goals missed.
int PrintTable(const std::vector<Picture>& pictures, const Repetitions& seen, int repetitions)
{
    auto median = [&](const std::string& name) { return seen.Median(name); };
    std::printf("## WIC decoder, %d-bit, under Wine: medians of %d repetitions\n\n", int(sizeof(void*) * 8),
                repetitions);
    std::printf("| picture | %s | %s | %s | %s | %s / %s (goal <= %.1f) | %s / %s | %s / %s (goal < %.1f) |\n",
                kQg3ThroughFactory, kCopyOnly, kFileRead, kBmpThroughFactory, kQg3ThroughFactory, kFileRead,
                kOverFileRead, kCopyOnly, kFileRead, kQg3ThroughFactory, kBmpThroughFactory, kOverBmp);
    std::printf("|---|---|---|---|---|---|---|---|\n");
    int missed = 0;
    for (const Picture& p : pictures) {
        const std::string qg3 = std::string(kQg3ThroughFactory) + "/" + p.label;
        const std::string copy = std::string(kCopyOnly) + "/" + p.label;
        const std::string read = std::string(kFileRead) + "/" + p.label;
        const std::string bmp = std::string(kBmpThroughFactory) + "/" + p.label;
        const double overRead = median(RatioName(qg3, read));
        const double overBmp = median(RatioName(qg3, bmp));
        const std::string readVerdict = Verdict(overRead, kOverFileRead, false);
        const std::string bmpVerdict = Verdict(overBmp, kOverBmp, true);
        missed += (readVerdict == "**NO**") + (bmpVerdict == "**NO**");
        std::printf("| %s | %.3f ms | %.3f ms | %.3f ms | %.3f ms | %.3f %s | %.3f | %.3f %s |\n", p.label.c_str(),
                    median(qg3) * 1e3, median(copy) * 1e3, median(read) * 1e3, median(bmp) * 1e3, overRead,
                    readVerdict.c_str(), median(RatioName(copy, read)), overBmp, bmpVerdict.c_str());
    }
    std::printf("\n%s\n", missed == 0 ? "Every goal met." : "A goal was missed.");
    return missed;
}

// The imaging factory, with the decoder registered from `dll` (a full path).
void Start(const wchar_t* dll)
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) ||
        FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory)))) {
        Fail("no imaging factory");
    }
    if (RunRegsvr32(L"/s", dll) != 0) {
        Fail("regsvr32 could not register the decoder");
    }
}

// Lets go of the pictures and the factory, and takes the registration out.
void Finish(std::vector<Picture>* pictures, const wchar_t* dll)
{
    for (Picture& p : *pictures) {
        p.openFrame->Release();
        p.openDecoder->Release();
    }
    factory->Release();
    if (RunRegsvr32(L"/s /u", dll) != 0) {
        Fail("regsvr32 /u failed");
    }
    CoUninitialize();
}

} // namespace

int main(int argc, char** argv)
{
    std::string dir = "bench-pictures";
    std::string sizeList = "4096x4096";
    std::string repetitionText = "7";
    std::string minTimeText = "0.3";
    TakeOption(argc, argv, 2, "dir", &dir);
    TakeOption(argc, argv, 2, "sizes", &sizeList);
    TakeOption(argc, argv, 2, "repetitions", &repetitionText);
    TakeOption(argc, argv, 2, "min-time", &minTimeText);
    std::vector<PictureSize> sizes;
    const int repetitions = std::atoi(repetitionText.c_str());
    const double minTime = std::atof(minTimeText.c_str());
    if (argc < 2 || argv[1][0] == '-' || !ParseSizes(sizeList, &sizes) ||
        std::any_of(sizes.begin(), sizes.end(),
                    [](const PictureSize& s) { return s.width > 16384 || s.height > 16384; }) ||
        repetitions < 1 || minTime < 0) {
        std::fprintf(stderr, "usage: wic_bench DLL [--dir=DIR] [--sizes=WxH,...] [--repetitions=N] "
                             "[--min-time=SECONDS]\n");
        return 2;
    }
    wchar_t dll[MAX_PATH];
    if (GetFullPathNameW(Wide(argv[1]).c_str(), MAX_PATH, dll, nullptr) == 0) {
        Fail("no full path for the DLL");
    }
    Start(dll);
    CreateDirectoryA(dir.c_str(), nullptr);
    std::vector<Picture> pictures;
    pictures.reserve(sizes.size());
    for (const auto& size : sizes) {
        pictures.push_back(MakePicture(dir, size.width, size.height));
    }
    std::vector<Group> groups;
    for (Picture& p : pictures) {
        groups.push_back(MakeGroup(&p));
    }
    PrintTable(pictures, MeasureInRounds(groups, MonotonicSeconds, repetitions, minTime), repetitions);
    Finish(&pictures, dll);
    return 0;
}
