/*
 * Draws the summary panel into an off-screen image and saves it as a PNG. renderTo takes its
 * picture from renderPanel and reports the outcome three ways: failure details to the log, one
 * line to standard output, and the returned bool.
 */
#include "app/Screenshot.h"

#include "core/Logging.h"
#include "portfolio/PortfolioStore.h"
#include "ui/SummaryView.h"

#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace Screenshot {

QImage renderPanel(PortfolioStore &store, AppTheme theme, const HistoryQuery &history)
{
    SummaryView view(store, ViewServices{nullptr, nullptr, history});
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.setSelectedTheme(theme == AppTheme::dark ? AppTheme::dark : AppTheme::light);
    // The view is never shown, so its style is applied here, before the height is measured.
    view.ensurePolished();
    const int width = 340;
    const int height = view.hasHeightForWidth() ? view.heightForWidth(width) : view.sizeHint().height();
    // At least one point high: an empty size would give a null image that cannot be painted on.
    view.resize(width, std::max(height, 1));

    constexpr qreal scale = 2;
    QImage image(view.size() * scale, QImage::Format_ARGB32_Premultiplied);
    // Set before painting, so the painter works in points: 340 points fill 680 pixels.
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    view.render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    // Ended before the return, so no painter is still active on the image handed out.
    painter.end();
    return image;
}

bool renderTo(PortfolioStore &store, AppTheme theme, const QString &path, const HistoryQuery &history)
{
    const QImage image = renderPanel(store, theme, history);
    bool written = false;
    if (image.isNull()) {
        qCWarning(lcApp) << "the panel could not be rendered for the screenshot";
    } else {
        QSaveFile file(path);
        // In a folder that takes no new files (read-only, sticky), an existing file that may be
        // written is replaced in place instead: the atomic write needs a temporary file beside it.
        file.setDirectWriteFallback(true);
        if (file.open(QIODevice::WriteOnly)) {
            QImageWriter writer(&file, "png");
            // commit() runs only after a complete encode, so a failed one never replaces the
            // existing file through the temporary.
            written = writer.write(image) && file.commit();
            if (!written) {
                qCWarning(lcApp) << "the screenshot could not be written to" << path << ":" << writer.errorString()
                                 << file.errorString();
                file.cancelWriting();
            }
        } else {
            qCWarning(lcApp) << "the screenshot could not be written to" << path << ":" << file.errorString();
        }
    }
    const QByteArray line = written ? (u"Скриншот сохранён: "_s + path + u'\n').toUtf8()
                                    : (u"Не удалось отрендерить скриншот\n"_s).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
    return written;
}

} // namespace Screenshot
