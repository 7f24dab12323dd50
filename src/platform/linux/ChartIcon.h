#pragma once

// The status item's symbol: a line chart trending up over an x/y axis, monochrome. It is drawn
// once, as the symbolic SVG data/icons/app.vantelo.Vantelo-symbolic.svg (built in as a resource),
// and rendered by Qt's SVG image plugin for the pixels.
//
// It is a "template" image: one colour plus transparency. The hosts that show it (a
// StatusNotifierItem host, an XEmbed tray) do not tell us their panel colour and no freedesktop
// icon name for such a chart is sure to exist in every icon theme. So the item ships its own
// symbolic SVG in a private icon folder (IconThemePath + IconName), which hosts tint to the
// panel's colour, and also sends ready-made pixels (IconPixmap) in panelColor(), a neutral light
// grey that reads on the dark panels most desktops use, for hosts that ignore the folder.

#include "platform/linux/DBusTypes.h"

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

// The symbol as a symbolic SVG, which hosts recolour to the panel's text colour (GTK's
// "-symbolic" convention; KDE's ColorScheme-Text class).
QByteArray symbolicSvg();
// The icon name under which installSymbolicIcon() puts the SVG.
QString symbolicIconName();
// Writes the symbolic SVG into a private icon folder of the user's cache and returns that
// folder, for the item's IconThemePath; "" when it cannot be written (the pixmaps then serve).
QString installSymbolicIcon();

} // namespace ChartIcon
