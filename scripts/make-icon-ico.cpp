// Writes the drawn application icon into an .ico file (PNG frames of 16 to
// 256 pixels), so assets/icon.ico can be remade whenever the drawing changes.
// Usage: make-icon-ico OUTPUT.ico   (see make-icon-ico.sh)
#include "core/icons.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QtEndian>

#include <cstdio>

namespace {

void put16(QByteArray &out, quint16 v)
{
    v = qToLittleEndian(v);
    out.append(reinterpret_cast<const char *>(&v), 2);
}

void put32(QByteArray &out, quint32 v)
{
    v = qToLittleEndian(v);
    out.append(reinterpret_cast<const char *>(&v), 4);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.ico\n", argv[0]);
        return 2;
    }
    const QIcon icon = load_app_icon(false);
    const int sizes[] = {16, 20, 24, 32, 40, 48, 64, 128, 256};

    QList<QByteArray> frames;
    for (int side : sizes) {
        const QImage image = icon.pixmap(QSize(side, side), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.size() != QSize(side, side)) {
            std::fprintf(stderr, "icon gave %dx%d for %d\n", image.width(), image.height(), side);
            return 1;
        }
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        frames << png;
    }

    // ICONDIR, then one ICONDIRENTRY per frame, then the PNG data.
    QByteArray out;
    const int count = int(std::size(sizes));
    put16(out, 0);
    put16(out, 1);  // icon
    put16(out, quint16(count));
    quint32 offset = 6 + 16 * count;
    for (int i = 0; i < count; ++i) {
        const int side = sizes[i];
        out.append(char(side >= 256 ? 0 : side));  // 0 means 256
        out.append(char(side >= 256 ? 0 : side));
        out.append(char(0));  // no palette
        out.append(char(0));
        put16(out, 1);   // colour planes
        put16(out, 32);  // bits per pixel
        put32(out, quint32(frames[i].size()));
        put32(out, offset);
        offset += quint32(frames[i].size());
    }
    for (const QByteArray &frame : frames)
        out.append(frame);

    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
