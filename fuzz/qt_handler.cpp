// The Qt plug-in's handler under the fuzzer, as QImageReader drives it:
// every input read through a QBuffer, and again through a sequential device
// that hands its bytes over a few at a time, as a pipe does. Each read must
// come out as the bytes alone say: a picture whose header and rows are all
// there gives every pixel as it lies in the file, and written again gives
// the same bytes; anything else gives no image. A broken rule aborts, so
// that libFuzzer keeps the input.
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QLoggingCategory>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "format/little_endian.h"
#include "format/qg3.h"
#include "qt/qg3_handler.h"

extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=64:detect_leaks=1";
}

namespace {

[[noreturn]] void Broken(const std::string& what, const char* device)
{
    std::fprintf(stderr, "qt_handler (%s): %s\n", device, what.c_str());
    std::abort();
}

// A device like a pipe: it cannot seek, knows no length, and gives at most
// `piece` bytes a read.
class Trickle : public QIODevice {
public:
    Trickle(const unsigned char* data, std::size_t size, std::size_t piece)
        : data_(data), left_(size), piece_(piece)
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* to, qint64 most) override
    {
        const std::size_t n = std::min({static_cast<std::size_t>(most), piece_, left_});
        if (n == 0) {
            return 0; // at its end, as a pipe whose writer has closed it
        }
        std::memcpy(to, data_, n);
        data_ += n;
        left_ -= n;
        return static_cast<qint64>(n);
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const unsigned char* data_;
    std::size_t left_;
    std::size_t piece_;
};

void Check(QIODevice* in, const unsigned char* data, std::size_t size, const char* name)
{
    const bool qg3 = JudgeHeader(data, size) == HeaderVerdict::Qg3;
    const FileHeader header = qg3 ? ParseFileHeader(data) : FileHeader{};
    const std::uint64_t whole = Qg3FileBytes(header.width, header.height);
    // An input is a few KiB: a picture that is all there is a small one.
    const bool complete = qg3 && size >= whole;

    Qg3Handler handler;
    handler.setDevice(in);
    if (handler.canRead() != qg3) {
        Broken(qg3 ? "a QG3 header is not recognised" : "claims what is no QG3 header", name);
    }
    const QVariant claimed = handler.option(QImageIOHandler::Size);
    if (qg3 && header.width <= INT_MAX && header.height <= INT_MAX &&
        claimed.toSize() != QSize(int(header.width), int(header.height))) {
        Broken("the size before reading is not the header's", name);
    }
    QImage image;
    const bool read = handler.read(&image);
    if (read != complete) {
        Broken(complete ? "a whole picture is not read" : "an image from a picture that is not whole",
               name);
    }
    if (!read) {
        return;
    }
    if (image.format() != QImage::Format_RGB16 ||
        image.size() != QSize(int(header.width), int(header.height))) {
        Broken("the image is not the header's size in Format_RGB16", name);
    }
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const quint16*>(image.constScanLine(y));
        const unsigned char* file = data + 16 + 2 * std::size_t(y) * header.width;
        for (int x = 0; x < image.width(); ++x) {
            if (row[x] != Load16(file + 2 * x)) {
                Broken("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") differs", name);
            }
        }
    }
    // Written again, the same picture: the same bytes, with the reserved
    // field as every writer of ours leaves it.
    QByteArray again;
    QBuffer out(&again);
    out.open(QIODevice::WriteOnly);
    Qg3Handler writer;
    writer.setDevice(&out);
    if (!writer.write(image) || std::uint64_t(again.size()) != whole ||
        std::memcmp(again.constData(), data, 6) != 0 ||
        std::memcmp(again.constData() + 8, data + 8, whole - 8) != 0 || again[6] != 0 ||
        again[7] != 0) {
        Broken("written again, the picture is not the same bytes", name);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    // Far beyond any whole picture an input can hold, and far below what a
    // header can claim: a sequential device's picture is allocated before
    // its rows arrive, and under ASan a large block costs its size.
    static const bool limited = [] {
        QImageReader::setAllocationLimit(8);
        // Qt says so for each picture it refuses, thousands of times a second.
        QLoggingCategory::setFilterRules("qt.gui.imageio=false");
        return true;
    }();
    (void)limited;

    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    Check(&buffer, data, size, "a buffer");

    // Pieces of 1 to 64 bytes, the size taken from the input's last byte.
    Trickle pipe(data, size, size == 0 ? 1 : 1 + data[size - 1] % 64u);
    Check(&pipe, data, size, "a sequential device");
    return 0;
}
