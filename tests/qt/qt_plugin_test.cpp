// The QG3 plug-in as Qt programs meet it: QImageReader and QImageWriter find
// it through QT_PLUGIN_PATH (the build's plug-in folder) and drive it from
// files, buffers and pipes. Built and run once for Qt 6 and once for Qt 5.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QRgba64>
#include <QTemporaryDir>
#include <QUrl>

#include <csignal>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "tests/kit/expected.h"
#include "tests/kit/input_table.h"
#include "tests/kit/qg3_files.h"

namespace {

std::uint32_t WidthOf(const Bytes& qg3) { return Get32(qg3.data() + 8); }
std::uint32_t HeightOf(const Bytes& qg3) { return Get32(qg3.data() + 12); }
std::uint16_t PixelOf(const Bytes& qg3, std::size_t i) { return Get16(qg3.data() + 16 + 2 * i); }

QByteArray AsQt(const Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

Bytes FromQt(const QByteArray& bytes)
{
    return Bytes(bytes.begin(), bytes.end());
}

Bytes ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? FromQt(file.readAll()) : Bytes();
}

void WriteFile(const QString& path, const Bytes& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(AsQt(bytes)), static_cast<qint64>(bytes.size()));
}

// Every RGB565 value once, in a 256 x 256 picture.
Bytes EveryPixelValue()
{
    std::vector<std::uint16_t> pixels(65536);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<std::uint16_t>(i);
    }
    return Qg3Picture(256, 256, pixels);
}

// The ways a Qt program hands a reader its bytes.
enum class Source { NamedFile, UnnamedFile, Buffer, Pipe };

const char* NameOf(Source source)
{
    switch (source) {
    case Source::NamedFile:
        return "a file named .qg3";
    case Source::UnnamedFile:
        return "a file named x.bin";
    case Source::Buffer:
        return "a QBuffer";
    case Source::Pipe:
        return "a pipe";
    }
    return "?";
}

// A QImageReader over `bytes` from one source, with whatever that source
// needs kept alive beside it. A pipe's bytes come from a thread, in pieces
// of 1000 bytes, so that a reader that takes a short read for the end of
// the picture fails; once the reader is gone the thread finds the pipe
// closed and stops.
class Reading {
public:
    Reading(Source source, const Bytes& bytes)
    {
        switch (source) {
        case Source::NamedFile:
        case Source::UnnamedFile: {
            const QString path =
                dir_.filePath(source == Source::NamedFile ? "picture.qg3" : "x.bin");
            WriteFile(path, bytes);
            reader_ = std::make_unique<QImageReader>(path);
            break;
        }
        case Source::Buffer:
            data_ = AsQt(bytes);
            device_ = std::make_unique<QBuffer>(&data_);
            device_->open(QIODevice::ReadOnly);
            reader_ = std::make_unique<QImageReader>(device_.get());
            break;
        case Source::Pipe: {
            int ends[2];
            if (pipe(ends) != 0) {
                ADD_FAILURE() << "no pipe";
                return;
            }
            writer_ = std::thread([bytes, fd = ends[1]] {
                for (std::size_t at = 0; at < bytes.size(); at += 1000) {
                    const std::size_t n = std::min<std::size_t>(1000, bytes.size() - at);
                    if (write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) {
                        break;
                    }
                }
                close(fd);
            });
            auto file = std::make_unique<QFile>();
            file->open(ends[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
            device_ = std::move(file);
            reader_ = std::make_unique<QImageReader>(device_.get());
            break;
        }
        }
    }
    ~Reading()
    {
        reader_.reset();
        device_.reset();
        if (writer_.joinable()) {
            writer_.join();
        }
    }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

    QImageReader& reader() { return *reader_; }

private:
    QTemporaryDir dir_;
    QByteArray data_;
    std::unique_ptr<QIODevice> device_;
    std::unique_ptr<QImageReader> reader_;
    std::thread writer_;
};

// A read image against the file it came from: Format_RGB16 words equal to
// the file's pixels, and once converted to 32-bit RGB by Qt itself, each
// channel widened by repeating its top bits, as every reader of ours widens.
void ExpectPixelsOf(const Bytes& qg3, const QImage& image)
{
    ASSERT_EQ(image.format(), QImage::Format_RGB16);
    ASSERT_EQ(image.size(), QSize(static_cast<int>(WidthOf(qg3)), static_cast<int>(HeightOf(qg3))));
    const QImage rgb32 = image.convertToFormat(QImage::Format_RGB32);
    int wrong = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* words = reinterpret_cast<const quint16*>(image.constScanLine(y));
        const auto* rgb = reinterpret_cast<const QRgb*>(rgb32.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const std::uint16_t p = PixelOf(qg3, std::size_t(y) * WidthOf(qg3) + std::size_t(x));
            const QRgb widened = qRgb(Widen5(p >> 11), Widen6((p >> 5) & 63), Widen5(p & 31));
            if ((words[x] != p || rgb[x] != widened) && ++wrong <= 5) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") of " << p << ": RGB16 "
                              << words[x] << ", RGB32 " << std::hex << rgb[x] << " not "
                              << widened;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

const Source kSources[] = {Source::NamedFile, Source::UnnamedFile, Source::Buffer, Source::Pipe};

} // namespace

TEST(QtPlugin, IsListedForItsFormatAndMimeType)
{
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("qg3"));
    EXPECT_TRUE(QImageWriter::supportedImageFormats().contains("qg3"));
    EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("image/x-qg3"));
    EXPECT_TRUE(QImageWriter::supportedMimeTypes().contains("image/x-qg3"));
    EXPECT_EQ(QImageReader::imageFormatsForMimeType("image/x-qg3"), QList<QByteArray>{"qg3"});
}

// An even width (rows in one read) and the odd-width sample (row by row,
// past Qt's padding), from every source: found by content, the size known
// before the pixels are read, every value exact.
TEST(QtPlugin, ReadsEveryPixelExactlyFromEverySource)
{
    const std::pair<const char*, Bytes> pictures[] = {
        {"every RGB565 value, 256 x 256", EveryPixelValue()},
        {"the sample, 257 x 171", ReadFile(NELVO_SAMPLE)},
    };
    for (const auto& [name, qg3] : pictures) {
        ASSERT_GT(qg3.size(), 16u) << name;
        for (Source source : kSources) {
            SCOPED_TRACE(std::string(name) + " from " + NameOf(source));
            Reading reading(source, qg3);
            QImageReader& reader = reading.reader();
            EXPECT_EQ(reader.format(), "qg3");
            EXPECT_EQ(reader.size(), QSize(int(WidthOf(qg3)), int(HeightOf(qg3))));
            EXPECT_EQ(reader.imageFormat(), QImage::Format_RGB16);
            const QImage image = reader.read();
            ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
            ExpectPixelsOf(qg3, image);
        }
    }
}

// The project's table of hostile inputs: a header cut short is no QG3
// picture, and every picture that cannot be read whole (rows cut short,
// sizes no block or no QImage can hold) gives no image at all, from a
// buffer, a file or a pipe. The asan preset runs this under ASan.
TEST(QtPlugin, HostileInputsGiveNoImageAndNoCrash)
{
    for (const InputCase& c : InputTable()) {
        for (Source source : {Source::UnnamedFile, Source::Buffer, Source::Pipe}) {
            SCOPED_TRACE(c.name + " from " + NameOf(source));
            Reading reading(source, c.bytes);
            QImageReader& reader = reading.reader();
            EXPECT_EQ(reader.canRead(), c.supported == 1);
            const QImage image = reader.read();
            if (c.picture == kResultOk) {
                ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
                ExpectPixelsOf(c.bytes, image);
            } else {
                EXPECT_TRUE(image.isNull());
            }
        }
    }
}

namespace {

// A picture whose channels run through every level: red along x, green and
// blue each on a course of its own, and an alpha that changes everywhere.
// In 16-bit formats the levels are not multiples of 257, so that rounding
// through 8 bits first would show.
QImage Ramps(QImage::Format format)
{
    const bool deep = format == QImage::Format_RGBA64 || format == QImage::Format_Grayscale16;
    QImage image(256, 8, deep ? QImage::Format_RGBA64 : QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int r = x;
            const int g = (x * 7 + y * 37) & 255;
            const int b = (255 - x + y * 11) & 255;
            const int a = (x * 3 + y * 50) & 255;
            if (deep) {
                image.setPixelColor(x, y, QColor::fromRgba64(QRgba64::fromRgba64(
                                              quint16(r * 256 + y * 31), quint16(g * 256 + x),
                                              quint16(b * 256 + 255 - x), quint16(a * 257))));
            } else {
                image.setPixel(x, y, qRgba(r, g, b, a));
            }
        }
    }
    return image.convertToFormat(format);
}

// What QG3 must hold for `image`: each channel of each pixel's own colour
// (alpha left out, not mixed in) rounded to the nearest 5- or 6-bit level,
// worked out here in floating point. The colour is what Qt gives in a
// format of the same precision without premultiplied alpha, as a PNG that
// Qt writes holds it.
Bytes ExpectedQg3(const QImage& image)
{
    std::vector<std::uint16_t> pixels;
    const bool deep = image.depth() > 32 || image.format() == QImage::Format_Grayscale16;
    const QImage rgba = image.convertToFormat(deep ? QImage::Format_RGBA64 : QImage::Format_ARGB32)
                            .convertToFormat(QImage::Format_RGBA64);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgba64 c = reinterpret_cast<const QRgba64*>(rgba.constScanLine(y))[x];
            // Formats of 8 bits a channel widen to 16 by 257 times, which
            // keeps the nearest level.
            auto level = [](unsigned v, unsigned top) { return unsigned(std::lround(v * top / 65535.0)); };
            pixels.push_back(std::uint16_t(level(c.red(), 31u) << 11 | level(c.green(), 63u) << 5 |
                                           level(c.blue(), 31u)));
        }
    }
    return Qg3Picture(std::uint32_t(image.width()), std::uint32_t(image.height()), pixels);
}

} // namespace

// Writing through QImageWriter, from the formats Qt programs hold pictures
// in: the nearest RGB565 level of each channel, from all 16 bits where the
// format has them, with alpha dropped; and the same bytes that `qg3 encode`
// writes for the same picture as a PNG that Qt wrote.
TEST(QtPlugin, WritesTheNearestLevelsAsQg3EncodeDoes)
{
    QTemporaryDir dir;
    const struct {
        const char* name;
        QImage::Format format;
    } formats[] = {
        {"RGB888", QImage::Format_RGB888},
        {"RGB32", QImage::Format_RGB32},
        {"ARGB32", QImage::Format_ARGB32},
        {"ARGB32, premultiplied", QImage::Format_ARGB32_Premultiplied},
        {"Indexed8", QImage::Format_Indexed8},
        {"Grayscale8", QImage::Format_Grayscale8},
        {"RGBA64", QImage::Format_RGBA64},
        {"Grayscale16", QImage::Format_Grayscale16},
    };
    for (const auto& f : formats) {
        SCOPED_TRACE(f.name);
        const QImage image = Ramps(f.format);
        ASSERT_EQ(image.format(), f.format);
        const QString qg3 = dir.filePath("picture.qg3");
        QImageWriter writer(qg3, "qg3");
        ASSERT_TRUE(writer.write(image)) << writer.errorString().toStdString();
        const Bytes written = ReadFile(qg3);
        EXPECT_EQ(written, ExpectedQg3(image));

        const QString png = dir.filePath("picture.png");
        const QString encoded = dir.filePath("encoded.qg3");
        ASSERT_TRUE(image.save(png, "png"));
        QProcess encode;
        encode.start(NELVO_QG3, {"encode", "-q", "--force", png, "-o", encoded});
        ASSERT_TRUE(encode.waitForFinished());
        ASSERT_EQ(encode.exitCode(), 0) << encode.readAllStandardError().toStdString();
        EXPECT_EQ(written, ReadFile(encoded));
    }
}

// A QG3 picture read and written again is the same file, into a file or a
// buffer; and a disk that is full makes the write fail, not half a file
// that says it is whole.
TEST(QtPlugin, WritesWhatItReadBackUnchangedAndReportsAFullDisk)
{
    const Bytes qg3 = ReadFile(NELVO_SAMPLE);
    Reading reading(Source::Buffer, qg3);
    const QImage image = reading.reader().read();
    ASSERT_FALSE(image.isNull());
    // The sample's reserved field is 0, as every writer of ours leaves it.
    const Bytes whole(qg3.begin(), qg3.begin() + 16 + 2 * WidthOf(qg3) * HeightOf(qg3));

    QTemporaryDir dir;
    const QString path = dir.filePath("again.qg3");
    ASSERT_TRUE(QImageWriter(path, "qg3").write(image));
    EXPECT_EQ(ReadFile(path), whole);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(QImageWriter(&buffer, "qg3").write(image));
    EXPECT_EQ(FromQt(data), whole);

    if (QFile::exists("/dev/full")) {
        for (QSize size : {QSize(3, 2), QSize(600, 400)}) {
            QImageWriter full("/dev/full", "qg3");
            EXPECT_FALSE(full.write(image.copy(QRect(QPoint(0, 0), size))))
                << size.width() << " x " << size.height();
        }
    }
}

#ifdef NELVO_THUMBNAILER
namespace {

struct Thumbnail {
    int status = -1;
    bool written = false;
    QImage image;
};

// The thumbnailer entry's program, run as a file manager runs it.
Thumbnail MakeThumbnail(const QStringList& args, const QString& out)
{
    QFile::remove(out);
    QProcess thumbnailer;
    thumbnailer.start(NELVO_THUMBNAILER, args);
    Thumbnail made;
    if (!thumbnailer.waitForFinished(60000) || thumbnailer.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "the thumbnailer did not exit by itself";
        return made;
    }
    made.status = thumbnailer.exitCode();
    made.written = QFile::exists(out);
    made.image = QImage(out);
    return made;
}

} // namespace

// What a file manager gets for each kind of file: the picture scaled to fit
// the size asked for, never enlarged, with a flat colour kept exactly; for
// every picture that cannot be read whole, an exit status of 1 and no file
// at all, since a file manager would take any file there for a thumbnail.
TEST(QtThumbnailer, ScalesPicturesAndWritesNothingForDamagedOnes)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("thumbnail.png");
    const QString sampleUri = QUrl::fromLocalFile(NELVO_SAMPLE).toString();
    Thumbnail sample = MakeThumbnail({"-s", "128", sampleUri, out}, out);
    EXPECT_EQ(sample.status, 0);
    EXPECT_EQ(sample.image.size(), QSize(128, 85));

    const std::uint16_t colour = 0x8C51;
    const QRgb widened = qRgb(Widen5(colour >> 11), Widen6((colour >> 5) & 63), Widen5(colour & 31));
    const struct {
        std::uint32_t width, height;
        QSize expected;
    } flats[] = {{300, 200, {128, 85}}, {7, 3, {7, 3}}};
    for (const auto& flat : flats) {
        const QString path = dir.filePath("flat.qg3");
        WriteFile(path, Qg3Picture(flat.width, flat.height,
                                   std::vector<std::uint16_t>(flat.width * flat.height, colour)));
        Thumbnail made = MakeThumbnail({"-s", "128", path, out}, out);
        ASSERT_EQ(made.status, 0);
        ASSERT_EQ(made.image.size(), flat.expected);
        const QImage rgb = made.image.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < rgb.height(); ++y) {
            for (int x = 0; x < rgb.width(); ++x) {
                ASSERT_EQ(rgb.pixel(x, y), widened) << x << ", " << y;
            }
        }
    }

    for (const InputCase& c : InputTable()) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("case.qg3");
        WriteFile(path, c.bytes);
        Thumbnail made = MakeThumbnail({"-s", "64", path, out}, out);
        if (c.picture == kResultOk) {
            EXPECT_EQ(made.status, 0);
            EXPECT_FALSE(made.image.isNull());
        } else {
            EXPECT_EQ(made.status, 1);
            EXPECT_FALSE(made.written);
        }
    }
    EXPECT_EQ(MakeThumbnail({"-s", "big", sampleUri, out}, out).status, 2);
    EXPECT_EQ(MakeThumbnail({sampleUri, out}, out).status, 2);
}
#endif

int main(int argc, char** argv)
{
    // A pipe's writer whose reader has stopped gets an error, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
