#pragma once

#include <QImage>

class QWidget;

namespace Ui {

// Resizes `widget` to its preferred size (sizeHint, heightForWidth when it has one) and lays
// out every level of it at once, also when it is hidden (hidden widgets get no resize events,
// so their inner layouts would otherwise keep their old geometry until shown).
void fitToPreferredSize(QWidget *widget);

// Renders `widget` at its preferred size into an image with the given device-pixel ratio, as
// an offscreen image renderer does. The widget need not be shown (works under
// QT_QPA_PLATFORM=offscreen); it is resized with fitToPreferredSize() first.
QImage renderWidget(QWidget *widget, qreal devicePixelRatio = 2.0);

} // namespace Ui
