#include "qt/qg3_handler.h"

#include <QFileDevice>
#include <QIODevice>
#include <QImage>
#include <QRgba64>
#include <QSize>
#include <QVariant>
#include <QtEndian>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "format/little_endian.h"
#include "format/qg3.h"
#include "format/rgb565.h"

namespace {

// How long a read waits for a pipe or socket to bring more. A file at its
// end, or a buffer, says "no more" at once; this only bounds a writer that
// has stopped without closing its end.
constexpr int kWaitMilliseconds = 30000;

// Exactly `count` bytes from the device, however many reads a pipe needs.
bool ReadFully(QIODevice* device, char* to, std::uint64_t count)
{
    while (count > 0) {
        const qint64 got = device->read(to, static_cast<qint64>(std::min<std::uint64_t>(count, INT_MAX)));
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            if (!device->waitForReadyRead(kWaitMilliseconds)) {
                return false;
            }
            continue;
        }
        to += got;
        count -= static_cast<std::uint64_t>(got);
    }
    return true;
}

// The header at the device's position, if it is a QG3 picture's. Nothing
// is consumed.
bool PeekHeader(QIODevice* device, FileHeader* header)
{
    if (device == nullptr) {
        return false;
    }
    char bytes[kFileHeaderSize];
    // A pipe may not have brought the whole header yet: peeking again reads
    // on, until the header is there or the writer has nothing more.
    qint64 got = 0;
    for (;;) {
        const qint64 now = device->peek(bytes, sizeof bytes);
        if (now < 0 || now == static_cast<qint64>(sizeof bytes) || !device->isSequential()) {
            got = now;
            break;
        }
        if (now == got && !device->waitForReadyRead(kWaitMilliseconds)) {
            break;
        }
        got = now;
    }
    if (got < 0 || JudgeHeader(bytes, static_cast<std::size_t>(got)) != HeaderVerdict::Qg3) {
        return false;
    }
    *header = ParseFileHeader(bytes);
    return true;
}

// A QImage's sizes are ints: a QG3 picture wider or taller is one Qt
// cannot hold.
bool FitsQImage(const FileHeader& header)
{
    return header.width <= INT_MAX && header.height <= INT_MAX;
}

// Formats whose channels carry more than 8 bits: they are narrowed from
// 16 bits, as qg3 narrows a 16-bit PNG, and not through 8 bits first,
// which would round twice.
bool IsDeep(const QImage& image)
{
    switch (image.format()) {
    case QImage::Format_Grayscale16:
    case QImage::Format_BGR30:
    case QImage::Format_A2BGR30_Premultiplied:
    case QImage::Format_RGB30:
    case QImage::Format_A2RGB30_Premultiplied:
        return true;
    default:
        return image.depth() > 32;
    }
}

// The rows y0 .. y0 + count of `image` as QG3 rows at `out`: each channel
// rounded to the nearest RGB565 level, alpha left out.
void NarrowRows(const QImage& image, int y0, int count, unsigned char* out)
{
    const int width = image.width();
    if (image.format() == QImage::Format_RGB16) {
        for (int y = y0; y < y0 + count; ++y) {
            const auto* row = reinterpret_cast<const quint16*>(image.constScanLine(y));
            for (int x = 0; x < width; ++x, out += 2) {
                Store16(out, row[x]);
            }
        }
        return;
    }
    // A band at a time, so that a large picture in another format is never
    // copied whole. Converting to a format without premultiplied alpha gives
    // each pixel's own colour, whatever its alpha.
    const QImage band = image.copy(0, y0, width, count);
    if (IsDeep(image)) {
        const QImage rgba = band.convertToFormat(QImage::Format_RGBA64);
        for (int y = 0; y < count; ++y) {
            const auto* row = reinterpret_cast<const QRgba64*>(rgba.constScanLine(y));
            for (int x = 0; x < width; ++x, out += 2) {
                Store16(out, NearestRgb565(row[x].red(), row[x].green(), row[x].blue(), 65535));
            }
        }
    } else {
        const QImage rgba = band.convertToFormat(QImage::Format_RGBA8888);
        for (int y = 0; y < count; ++y, out += 2 * width) {
            NarrowToRgb565(out, rgba.constScanLine(y), static_cast<std::uint32_t>(width),
                           Rgb8Layout::Rgba);
        }
    }
}

} // namespace

bool Qg3Handler::canRead(QIODevice* device)
{
    FileHeader header;
    return PeekHeader(device, &header);
}

bool Qg3Handler::canRead() const
{
    if (!canRead(device())) {
        return false;
    }
    setFormat("qg3");
    return true;
}

bool Qg3Handler::read(QImage* image)
{
    QIODevice* in = device();
    FileHeader header;
    char bytes[kFileHeaderSize];
    if (!PeekHeader(in, &header) || !FitsQImage(header) || !ReadFully(in, bytes, sizeof bytes)) {
        return false;
    }
    const std::uint64_t rowBytes = 2 * std::uint64_t{header.width};
    const std::uint64_t pixelBytes = Qg3FileBytes(header.width, header.height) - kFileHeaderSize;
    // A file or buffer says how much is left: a picture cut short is refused
    // before its block is allocated, however large its header says it is.
    if (!in->isSequential() && static_cast<std::uint64_t>(in->bytesAvailable()) < pixelBytes) {
        return false;
    }
    const QSize size(static_cast<int>(header.width), static_cast<int>(header.height));
    QImage picture;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Qt 6 holds every reader to QImageReader::allocationLimit().
    if (!allocateImage(size, QImage::Format_RGB16, &picture)) {
        return false;
    }
#else
    picture = QImage(size, QImage::Format_RGB16);
    if (picture.isNull()) {
        return false;
    }
#endif
    // A QG3 row is a Format_RGB16 row as it lies in the file. Qt pads each
    // row to 4 bytes: an even width has no padding and the rows arrive in
    // one read.
    if (static_cast<std::uint64_t>(picture.bytesPerLine()) == rowBytes) {
        if (!ReadFully(in, reinterpret_cast<char*>(picture.bits()), pixelBytes)) {
            return false;
        }
    } else {
        for (int y = 0; y < size.height(); ++y) {
            if (!ReadFully(in, reinterpret_cast<char*>(picture.scanLine(y)), rowBytes)) {
                return false;
            }
        }
    }
#if Q_BYTE_ORDER == Q_BIG_ENDIAN
    for (int y = 0; y < size.height(); ++y) {
        qFromLittleEndian<quint16>(picture.scanLine(y), size.width(), picture.scanLine(y));
    }
#endif
    *image = picture;
    return true;
}

bool Qg3Handler::write(const QImage& image)
{
    QIODevice* out = device();
    if (out == nullptr || image.isNull()) {
        return false;
    }
    unsigned char header[kFileHeaderSize];
    StoreFileHeader(header, static_cast<std::uint32_t>(image.width()),
                    static_cast<std::uint32_t>(image.height()));
    if (out->write(reinterpret_cast<const char*>(header), sizeof header) != sizeof header) {
        return false;
    }
    // Bands of about 256 KiB of QG3 rows, at least one row each.
    const qint64 rowBytes = 2 * qint64{image.width()};
    const int band = static_cast<int>(std::max<qint64>(1, (256 << 10) / rowBytes));
    std::vector<unsigned char> rows(static_cast<std::size_t>(rowBytes * band));
    for (int y = 0; y < image.height(); y += band) {
        const int count = std::min(band, image.height() - y);
        NarrowRows(image, y, count, rows.data());
        const qint64 length = rowBytes * count;
        if (out->write(reinterpret_cast<const char*>(rows.data()), length) != length) {
            return false;
        }
    }
    // A file's last bytes wait in Qt's buffer, and a full disk shows only
    // when they go out; QImageWriter closes the file without asking.
    if (auto* file = qobject_cast<QFileDevice*>(out)) {
        return file->flush();
    }
    return true;
}

QVariant Qg3Handler::option(ImageOption option) const
{
    FileHeader header;
    if (option == Size && PeekHeader(device(), &header) && FitsQImage(header)) {
        return QSize(static_cast<int>(header.width), static_cast<int>(header.height));
    }
    if (option == ImageFormat) {
        return QImage::Format_RGB16;
    }
    return {};
}

bool Qg3Handler::supportsOption(ImageOption option) const
{
    return option == Size || option == ImageFormat;
}

QImageIOPlugin::Capabilities Qg3Plugin::capabilities(QIODevice* device,
                                                     const QByteArray& format) const
{
    if (format == "qg3") {
        return Capabilities(CanRead | CanWrite);
    }
    // Asked without a format, the plug-in goes by the content alone: a QG3
    // picture is one whatever it is called.
    if (!format.isEmpty() || device == nullptr || !device->isOpen() || !device->isReadable()) {
        return {};
    }
    return Qg3Handler::canRead(device) ? Capabilities(CanRead) : Capabilities();
}

QImageIOHandler* Qg3Plugin::create(QIODevice* device, const QByteArray& format) const
{
    auto* handler = new Qg3Handler;
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray("qg3") : format);
    return handler;
}
