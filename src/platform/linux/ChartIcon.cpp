#include "platform/linux/ChartIcon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtEndian>

#include <cstring>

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
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (size <= 0)
        return image;

    // Drawn on a 24-unit grid: the axes as an "L", the trend as a rising zigzag with an arrow head.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 24.0, size / 24.0);
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // Thin strokes blur away at the smallest sizes: keep them at least 1.25 device pixels wide.
    pen.setWidthF(qMax(2.0, 1.25 * 24.0 / size));
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);

    QPainterPath axes;
    axes.moveTo(3, 3);
    axes.lineTo(3, 21);
    axes.lineTo(21, 21);
    painter.drawPath(axes);

    QPainterPath trend;
    trend.moveTo(6.5, 16.5);
    trend.lineTo(10.5, 11.5);
    trend.lineTo(13.5, 14.5);
    trend.lineTo(20, 7);
    painter.drawPath(trend);

    QPainterPath arrow;
    arrow.moveTo(15.5, 7);
    arrow.lineTo(20, 7);
    arrow.lineTo(20, 11.5);
    painter.drawPath(arrow);
    return image;
}

SniPixmapList pixmaps(const QColor &color)
{
    SniPixmapList list;
    for (int size : sizes()) {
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


QByteArray symbolicSvg()
{
    // Filled shapes only: symbolic recolouring replaces fills, so strokes would not survive it.
    return QByteArrayLiteral(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\">\n"
        "<style id=\"current-color-scheme\" type=\"text/css\">.ColorScheme-Text{color:#dedede;}</style>\n"
        "<rect class=\"ColorScheme-Text\" fill=\"currentColor\" x=\"1.25\" y=\"1.25\" width=\"1.5\" height=\"13.5\" rx=\"0.75\"/>\n"
        "<rect class=\"ColorScheme-Text\" fill=\"currentColor\" x=\"1.25\" y=\"13.25\" width=\"13.7\" height=\"1.5\" rx=\"0.75\"/>\n"
        "<rect class=\"ColorScheme-Text\" fill=\"currentColor\" x=\"-0.75\" y=\"-0.75\" width=\"5.905\" height=\"1.5\" rx=\"0.75\" transform=\"translate(4.4 11) rotate(-50.53)\"/>\n"
        "<rect class=\"ColorScheme-Text\" fill=\"currentColor\" x=\"-0.75\" y=\"-0.75\" width=\"4.5\" height=\"1.5\" rx=\"0.75\" transform=\"translate(7.2 7.6) rotate(36.87)\"/>\n"
        "<rect class=\"ColorScheme-Text\" fill=\"currentColor\" x=\"-0.75\" y=\"-0.75\" width=\"7.903\" height=\"1.5\" rx=\"0.75\" transform=\"translate(9.6 9.4) rotate(-51.34)\"/>\n"
        "</svg>\n");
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
        QFile existing(path);
        if (existing.open(QIODevice::ReadOnly) && existing.readAll() == svg)
            continue;
        existing.close();
        if (!QDir().mkpath(QFileInfo(path).path()))
            return QString();
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(svg) != svg.size() || !file.commit())
            return QString();
    }
    return folder;
}

} // namespace ChartIcon
