// QG3 for every Qt program: the handler that QImageReader and QImageWriter
// drive, and the plug-in that offers it. One source for Qt 5 and Qt 6.
#pragma once

#include <QImageIOHandler>
#include <QImageIOPlugin>

class Qg3Handler : public QImageIOHandler {
public:
    bool canRead() const override;
    bool read(QImage* image) override;
    bool write(const QImage& image) override;
    QVariant option(ImageOption option) const override;
    bool supportsOption(ImageOption option) const override;

    // Whether the device's next bytes are a QG3 header; nothing is consumed.
    static bool canRead(QIODevice* device);
};

class Qg3Plugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "qg3.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override;
};
