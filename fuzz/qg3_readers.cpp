// qg3's picture readers under the fuzzer: whatever the bytes, PNG, JPEG and
// BMP reading either gives a picture of the size it claims, within the
// limit, or fails with a reason; QG3 bytes that decode make a PNG that
// reads back to exactly the file's pixels, and a BMP of the module's size.
// A broken rule aborts, so that libFuzzer keeps the input.
//
// Built with NELVO_REPLAY, the same checks run over the files named on the
// command line (the kept crashers) as an ordinary test.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "format/little_endian.h"
#include "tools/qg3/images.h"

namespace {

// Pictures beyond this many pixels are refused, as the default limit
// refuses larger ones; no input can take the machine's memory.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 22;

std::string CheckReaders(const unsigned char* data, std::size_t size)
{
    try {
        Picture picture = ReadPicture(data, size, kMaxPixels);
        std::uint64_t pixels = std::uint64_t{picture.width} * picture.height;
        if (pixels == 0 || pixels > kMaxPixels || picture.pixels.size() != pixels) {
            return "a picture of the wrong size was read";
        }
    } catch (const Failure& failure) {
        if (std::string(failure.what()).empty()) {
            return "a failure without a reason";
        }
    } catch (const std::bad_alloc&) {
    }

    try {
        Qg3Facts facts = ExamineQg3(data, size, size);
        CheckDecodable(facts, OutputFormat::Png, kMaxPixels);
        ProgressShare none{nullptr, 1, 0};
        MemorySink png;
        WritePng(data + kFileHeaderSize, facts.header.width, facts.header.height, PngSettings{},
                 png, none);
        Picture back = ReadPicture(png.bytes.data(), png.bytes.size(), kMaxPixels);
        for (std::size_t i = 0; i < back.pixels.size(); ++i) {
            if (back.pixels[i] != Load16(data + kFileHeaderSize + 2 * i)) {
                return "the PNG does not read back to the file's pixels";
            }
        }
        MemorySink bmp;
        WriteBmp(data, facts, bmp, none);
        if (bmp.bytes.size() != 54 + std::uint64_t{facts.layout.size}) {
            return "the BMP is not the module's size";
        }
    } catch (const Failure& failure) {
        if (std::string(failure.what()).empty()) {
            return "a failure without a reason";
        }
    } catch (const std::bad_alloc&) {
    }
    return {};
}

} // namespace

#ifdef NELVO_REPLAY

#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv)
{
    int broken = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
        std::string why = CheckReaders(bytes.data(), bytes.size());
        std::printf("%s: %s\n", argv[i], why.empty() ? "ok" : why.c_str());
        broken += why.empty() ? 0 : 1;
    }
    std::printf("%d passed, %d failed\n", argc - 1 - broken, broken);
    return broken == 0 ? 0 : 1;
}

#else

extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=256:detect_leaks=1";
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    std::string broken = CheckReaders(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, "qg3_readers: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}

#endif
