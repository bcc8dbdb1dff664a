// What opening a QG3 picture through QImageReader costs, side by side with
// the same pixels as PNG and as BMP through Qt's own readers: each call reads
// a warm file by its name, as a Qt program opens one. The three take turns
// (bench/rotation.h), and the report gives the median over the repetitions
// of each ratio measured within one. Built for Qt 6 (qt6_bench) and Qt 5
// (qt5_bench) from this one source.
//
//   qt6_bench [--dir=DIR] [--sizes=WxH,...] [--repetitions=N]
//
// The QG3 pictures are the benchmark's own (bench/cases.h); the PNG and BMP
// beside them are written once by Qt from the QG3 picture, and all three
// must read to the same pixels before anything is timed. The plug-in is the
// build's, through QT_PLUGIN_PATH.
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/cases.h"
#include "bench/open_table.h"

namespace {

// The goals: faster than PNG, and no slower than BMP.
constexpr OpenGoals kGoals{1.0, 1.0};

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "qt_bench: %s\n", what.c_str());
    std::exit(1);
}

// The picture at `path`, read by the reader for `format`, found as a program
// finds it.
QImage Read(const std::string& path, const char* format)
{
    QImageReader reader(QString::fromStdString(path));
    if (reader.format() != format) {
        Fail(path + " is not read as " + format);
    }
    QImage image = reader.read();
    if (image.isNull()) {
        Fail("cannot read " + path + ": " + reader.errorString().toStdString());
    }
    return image;
}

// The PNG and BMP beside the QG3 picture, written by Qt if missing, and
// checked to hold the same pixels.
std::string OtherFormat(const std::string& qg3, const char* format)
{
    const std::string path = qg3 + ".qt." + format;
    const QImage picture = Read(qg3, "qg3");
    if (!QImage(QString::fromStdString(path)).isNull() ||
        QImageWriter(QString::fromStdString(path), format).write(picture)) {
        if (Read(path, format).convertToFormat(QImage::Format_RGB32) ==
            picture.convertToFormat(QImage::Format_RGB32)) {
            return path;
        }
        Fail(path + " does not hold the pixels of " + qg3);
    }
    Fail("cannot write " + path);
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_PLUGIN_PATH", NELVO_QT_PLUGIN_PATH, 0);
    QCoreApplication app(argc, argv);
    const auto [dir, sizes, repetitions] = ReadOpenOptions(argc, argv);
    if (!EnsurePictures(dir, sizes)) {
        return 1;
    }

    PrintOpenTableHead(std::string("QImageReader (Qt ") + qVersion() + ")", repetitions);
    int missed = 0;
    for (const PictureSize& size : sizes) {
        const std::string qg3 = PicturePath(dir, size);
        const std::pair<const char*, std::string> members[] = {
            {"qg3", qg3}, {"png", OtherFormat(qg3, "png")}, {"bmp", OtherFormat(qg3, "bmp")}};
        Group group{"open/" + SizeLabel(size), {}};
        for (const auto& [format, path] : members) {
            group.members.push_back({CaseName(format, size), PayloadBytes(size),
                                     [path = QString::fromStdString(path)] {
                                         if (QImageReader(path).read().isNull()) {
                                             Fail("cannot read " + path.toStdString());
                                         }
                                     }});
        }
        missed += MeasureOpenRow(size, group, repetitions, kGoals);
    }
    PrintOpenTableEnd(missed);
    return 0;
}
