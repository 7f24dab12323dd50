/*
 * Paints the chart symbol with QPainter and hands it out in two forms. image() draws it at one
 * size, pixmaps() repacks the drawing as raw bytes for the bus, and icon() wraps the same drawing
 * in a QIcon. Both walk sizes(), and nothing is cached, so each call paints again.
 */
#include "platform/ChartIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtEndian>

#include <cstring>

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
    // Such a size gives a null image, which cannot be painted on, and 0 would also divide by zero
    // in the pen width.
    if (size <= 0)
        return image;

    // Drawn on a 24-unit grid: the axes as an "L", the trend as a rising zigzag with an arrow head.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 24.0, size / 24.0);
    // Widths are in grid units: at size 16 the 2-unit pen covers 2 × 16 / 24 ≈ 1.33 pixels, and
    // the floor of 30 / 16 = 1.875 units stays below it. The floor wins only under 15 pixels.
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
                // The pixel is a native-order 0xAARRGGBB number, so big-endian writing yields the
                // bytes A, R, G, B on every machine.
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

} // namespace ChartIcon
