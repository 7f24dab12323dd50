/*
 * Sizes a widget tree without showing it and paints it into an image. renderWidget() relies on
 * fitToPreferredSize() to settle the geometry first, then derives the image size from the result.
 */
#include "ui/Snapshot.h"

#include <QLayout>
#include <QWidget>

namespace Ui {

void fitToPreferredSize(QWidget *widget)
{
    widget->ensurePolished();
    if (QLayout *layout = widget->layout())
        layout->activate();
    QSize size = widget->sizeHint();
    if (widget->hasHeightForWidth())
        size.setHeight(widget->heightForWidth(size.width()));
    // The maximum is applied last: a hint of 300 under a maximum of 200 gives 200.
    size = size.expandedTo(widget->minimumSize()).boundedTo(widget->maximumSize());
    widget->resize(size);

    if (QLayout *layout = widget->layout()) {
        layout->invalidate();
        layout->activate();
    }
    // findChildren lists parents before their children: each level is laid out at the size its
    // parent has just given it.
    const auto children = widget->findChildren<QWidget *>();
    for (QWidget *child : children) {
        if (QLayout *layout = child->layout(); layout && !child->isHidden()) {
            layout->invalidate();
            layout->activate();
        }
    }
}

QImage renderWidget(QWidget *widget, qreal devicePixelRatio)
{
    fitToPreferredSize(widget);
    QImage image(widget->size() * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    // Set before painting, so a 200×100 widget at ratio 2 fills all 400×200 pixels at double
    // detail.
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return image;
}

} // namespace Ui
