#include "tools/qg3/commands.h"

#include <algorithm>
#include <cstdio>

#include "imageio/bmp_write.h"
#include "imageio/parallel.h"
#include "imageio/picture_read.h"

namespace {

// A decode's job: the header is examined once, here, and what it says
// carries the rest of the work.
Job PlanDecode(const Source& source, const std::vector<unsigned char>& head,
               const DecodeSettings& settings)
{
    // The length is unknown on a stream until all has arrived; the
    // header's sizes are checked first all the same.
    Qg3Facts facts = ExamineQg3(head.data(), head.size(),
                                source.Length().value_or(~std::uint64_t{0}));
    CheckDecodable(facts, settings.format, settings.maxPixels);
    const std::uint32_t width = facts.header.width;
    const std::uint32_t height = facts.header.height;
    const std::uint64_t fileBytes = facts.fileBytes;
    // PNG output holds its compressed rows, and each thread a piece of the
    // filtered rows on the way.
    const std::uint64_t perPixel = settings.format == OutputFormat::Bmp ? 0 : 6;
    auto finish = [facts, fileBytes, &settings](Source& input, std::vector<unsigned char>& bytes,
                                                const std::string& output,
                                                ProgressShare& progress) mutable {
        input.Fill(bytes, fileBytes, ProgressPart{&progress, 0, 0.1});
        if (bytes.size() < fileBytes) {
            facts.fileLength = bytes.size();
            CheckDecodable(facts, settings.format, settings.maxPixels); // says how much is missing
        }
        const unsigned char* rows = bytes.data() + kFileHeaderSize;
        const ProgressPart writing{&progress, 0.1, 1};
        Output out(output);
        if (settings.format == OutputFormat::Bmp) {
            WriteBmp(rows, facts.header.width, facts.header.height, out, writing);
        } else {
            WritePng(rows, facts.header.width, facts.header.height, settings.png, out, writing);
        }
        out.Commit();
    };
    return Job{fileBytes + perPixel * std::uint64_t{width} * height, finish};
}

// An encode's job: the picture's kind and claimed size bound how much of
// it is read.
Job PlanEncode(const Source& source, const std::vector<unsigned char>& head,
               const EncodeSettings& settings)
{
    const std::uint64_t maxPixels = settings.maxPixels;
    const ImageKind kind = CheckPictureHead(head.data(), head.size(), maxPixels);
    // The size the header claims bounds the reading where it is a size
    // within the limit (a BMP's is checked only later); else the limit does.
    const std::uint64_t limit = std::min(maxPixels, kMostPixelsHeld);
    std::optional<Dimensions> claimed = PeekDimensions(head.data(), head.size());
    std::uint64_t pixels = limit;
    std::uint64_t height = limit;
    const bool sized = claimed && claimed->width > 0 && claimed->height > 0 &&
                       claimed->width <= limit && claimed->height <= limit &&
                       claimed->width * claimed->height <= limit;
    if (sized) {
        pixels = claimed->width * claimed->height;
        height = claimed->height;
    }
    const std::uint64_t most = MostFileBytes(kind, pixels, height);
    const std::string tooLarge =
        sized ? "larger than any " + SizeText(claimed->width, claimed->height) + " picture (" +
                    std::to_string(most) + " bytes)"
        : limit < maxPixels
            ? "larger than any picture a 32-bit qg3 can hold (" + std::to_string(most) + " bytes)"
            : "larger than any picture within the pixel limit (" + std::to_string(most) +
                  " bytes; --max-pixels raises it)";
    if (source.Length() && *source.Length() > most) {
        throw Failure(tooLarge);
    }
    auto finish = [most, tooLarge, &settings](Source& input, std::vector<unsigned char>& bytes,
                                              const std::string& output,
                                              ProgressShare& progress) {
        input.ReadRest(bytes, most, tooLarge, ProgressPart{&progress, 0, 0.2});
        Picture picture = ReadPicture(bytes.data(), bytes.size(), settings.maxPixels,
                                      settings.asStored, ProgressPart{&progress, 0.2, 0.9});
        std::vector<unsigned char>().swap(bytes);
        Output out(output);
        WriteQg3(picture, out);
        out.Commit();
    };
    // A stream's bytes are held twice over for a moment as they are joined.
    const std::uint64_t read = source.Length() ? *source.Length() : 2 * most;
    // The picture is held as RGB565, with an interlaced PNG's rows besides
    // or, as it is turned upright, twice.
    return Job{read + 4 * pixels, finish};
}

// A stream is counted this far past the end of its picture, to tell how
// much follows it, and no further: it may not end.
constexpr std::uint64_t kMostExtraCounted = std::uint64_t{64} << 20;

// What `input` is, read no further than its header and, for a stream, the
// picture's bytes and a little more.
Qg3Facts InfoOf(const std::string& input)
{
    Source source(input);
    unsigned char head[kFileHeaderSize];
    std::size_t got = source.Read(head, sizeof head);
    Qg3Facts facts = ExamineQg3(head, got, source.Length().value_or(got));
    if (!source.Length() && facts.fits) {
        // Counted as it goes by, never held.
        const std::uint64_t most = facts.fileBytes + kMostExtraCounted;
        facts.fileLength += source.Skip(most - got + 1);
        if (facts.fileLength > most) {
            facts.fileLength = most;
            facts.moreFollows = true;
        }
    }
    return facts;
}

} // namespace

int RunInfo(const Batch& batch)
{
    const auto& files = batch.files;
    std::vector<std::string> lines(files.size());
    std::vector<char> decodable(files.size(), 0);
    ParallelFor(files.size(), ThreadCount(batch.jobs), [&](std::size_t i) {
        std::string reason = Attempt([&] {
            Qg3Facts facts = InfoOf(files[i]);
            lines[i] = DescribeQg3(facts);
            decodable[i] = IsDecodable(facts);
        });
        if (!reason.empty()) {
            lines[i] = reason;
        }
    });
    int status = kExitOk;
    for (std::size_t i = 0; i < files.size(); ++i) {
        Print(stdout, Printable(files[i]) + ": " + Printable(lines[i]) + "\n");
        if (decodable[i] == 0) {
            status = kExitSomeFileFailed;
        }
    }
    return status;
}

int RunDecode(const Batch& batch, const DecodeSettings& settings)
{
    // Threads that the batch leaves idle share the compression of each picture.
    DecodeSettings shared = settings;
    const unsigned threads = ThreadCount(batch.jobs);
    shared.png.threads =
        threads / static_cast<unsigned>(std::clamp<std::size_t>(batch.files.size(), 1, threads));
    return RunConversions(
        batch, settings.format == OutputFormat::Bmp ? ".bmp" : ".png",
        [&](const Source& source, const std::vector<unsigned char>& head) {
            return PlanDecode(source, head, shared);
        });
}

int RunEncode(const Batch& batch, const EncodeSettings& settings)
{
    return RunConversions(batch, ".qg3",
                          [&](const Source& source, const std::vector<unsigned char>& head) {
                              return PlanEncode(source, head, settings);
                          });
}
