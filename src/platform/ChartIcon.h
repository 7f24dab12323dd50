#pragma once

// The status item's symbol: a line chart trending up over an x/y axis, monochrome.
//
// It is a "template" image: one colour plus transparency. The hosts that show it (a
// StatusNotifierItem host, an XEmbed tray) do not tell us their panel colour and no freedesktop
// icon name for such a chart is sure to exist in every icon theme, so the item sends ready-made
// pixels (IconPixmap, no IconName) in panelColor(), a neutral light grey that reads on the dark
// panels most desktops use and still shows on a mid-grey one.

#include "platform/DBusTypes.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QList>

namespace ChartIcon {

QColor panelColor();
// The pixel sizes sent to hosts: the usual panel sizes and their doubles.
QList<int> sizes();
// The symbol at `size` × `size` pixels, ARGB32 premultiplied, drawn in `color` only.
QImage image(int size, const QColor &color);
// The same images as StatusNotifierItem pixmaps (ARGB32, network byte order), one per size().
SniPixmapList pixmaps(const QColor &color);
// An icon holding image() at every size().
QIcon icon(const QColor &color);

} // namespace ChartIcon
