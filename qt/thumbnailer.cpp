// A thumbnailer for desktops whose file managers run freedesktop thumbnailer
// entries, through Qt and the plug-in beside it rather than gdk-pixbuf: on
// KDE Frameworks 6, Dolphin and the file dialogs make QG3 thumbnails with it,
// and a KDE user needs nothing of GTK's for them.
//
//   nelvo-qg3-thumbnailer-qt6 -s SIZE INPUT OUTPUT.png
//
// INPUT is a path or a file:// URI. The picture is scaled to fit SIZE × SIZE
// (never enlarged) and written as PNG. A file that gives no picture writes
// nothing and exits with 1; wrong arguments exit with 2.
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QUrl>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool sized = false;
    const int size = args.size() == 5 && args[1] == "-s" ? args[2].toInt(&sized) : 0;
    if (!sized || size <= 0) {
        std::fprintf(stderr, "usage: nelvo-qg3-thumbnailer-qt6 -s SIZE INPUT OUTPUT.png\n");
        return 2;
    }
    const QUrl url(args[3]);
    QImageReader reader(url.isLocalFile() ? url.toLocalFile() : args[3]);
    // Scaled while reading, so that Qt never holds more than the thumbnail
    // and the picture.
    const QSize whole = reader.size();
    if (whole.isValid() && (whole.width() > size || whole.height() > size)) {
        reader.setScaledSize(whole.scaled(size, size, Qt::KeepAspectRatio).expandedTo({1, 1}));
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(args[3]), qPrintable(reader.errorString()));
        return 1;
    }
    // Written whole or not at all: a file manager takes any file there for
    // the thumbnail.
    QSaveFile out(args[4]);
    if (!out.open(QIODevice::WriteOnly) || !QImageWriter(&out, "png").write(image) ||
        !out.commit()) {
        std::fprintf(stderr, "%s: cannot write the thumbnail\n", qPrintable(args[4]));
        return 1;
    }
    return 0;
}
