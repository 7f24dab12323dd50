#include "platform/linux/ChartIcon.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace ChartIcon {

QColor panelColor()
{
    return QColor(0xE6, 0xE6, 0xE6);
}

QList<int> sizes()
{
    return {16, 22, 24, 32, 44, 48};
}

QImage image(int size, const QColor &color)
{
    QImage image;
    if (size > 0) {
        // Drawn by Qt's SVG image plugin, which loads Qt SVG when a picture is first asked for:
        // the program does not map it at start for an icon most hosts never ask for in pixels.
        QBuffer svg;
        svg.setData(symbolicSvg());
        svg.open(QIODevice::ReadOnly);
        QImageReader reader(&svg, "svg");
        reader.setScaledSize(QSize(size, size));
        image = reader.read();
    }
    if (image.isNull()) {
        image = QImage(qMax(size, 0), qMax(size, 0), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        return image;
    }
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    // The symbolic SVG's shapes give the coverage; the colour replaces whatever colour it names.
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

SniPixmapList pixmaps(const QColor &color)
{
    SniPixmapList list;
    for (int size : sizes()) {
        // Back to straight alpha: a half-covered edge pixel of 0xE6 is stored premultiplied as
        // about 0x73 and regains roughly 0xE6 here.
        const QImage argb = image(size, color).convertToFormat(QImage::Format_ARGB32);
        SniPixmap pixmap;
        pixmap.width = argb.width();
        pixmap.height = argb.height();
        pixmap.bytes.resize(qsizetype(argb.width()) * argb.height() * 4);
        uchar *out = reinterpret_cast<uchar *>(pixmap.bytes.data());
        for (int y = 0; y < argb.height(); ++y) {
            const auto *line = reinterpret_cast<const quint32 *>(argb.constScanLine(y));
            for (int x = 0; x < argb.width(); ++x) {
                qToBigEndian(line[x], out);
                out += 4;
            }
        }
        list.append(pixmap);
    }
    return list;
}

QIcon icon(const QColor &color)
{
    QIcon icon;
    for (int size : sizes())
        icon.addPixmap(QPixmap::fromImage(image(size, color)));
    return icon;
}


// Read at the first call and kept for the life of the process. A failed read is kept too, as an
// empty array, and image() then stays transparent.
QByteArray symbolicSvg()
{
    // data/icons/app.vantelo.Vantelo-symbolic.svg, the one drawing of the symbol. Filled shapes
    // only: symbolic recolouring replaces fills, so strokes would not survive it.
    static const QByteArray svg = [] {
        QFile file(u":/vantelo/status/app.vantelo.Vantelo-symbolic.svg"_s);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return svg;
}

QString symbolicIconName()
{
    return u"vantelo-chart-symbolic"_s;
}

QString installSymbolicIcon()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        return QString();
    const QString folder = cache + u"/vantelo/icons"_s;
    // Both as a loose file in the folder and inside a hicolor theme tree: hosts look in either.
    const QString files[] = {folder + u'/' + symbolicIconName() + u".svg"_s,
                             folder + u"/hicolor/scalable/status/"_s + symbolicIconName() + u".svg"_s};
    const QByteArray svg = symbolicSvg();
    for (const QString &path : files) {
        // A copy that already matches is left alone; a missing, unreadable or differing one is
        // rewritten.
        QFile existing(path);
        if (existing.open(QIODevice::ReadOnly) && existing.readAll() == svg)
            continue;
        existing.close();
        if (!QDir().mkpath(QFileInfo(path).path()))
            return QString();
        // QSaveFile replaces the target only at commit(), so a host never reads a half-written SVG
        // and a failure leaves the old file in place.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(svg) != svg.size() || !file.commit())
            return QString();
    }
    return folder;
}

} // namespace ChartIcon
