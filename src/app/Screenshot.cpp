#include "app/Screenshot.h"

#include "core/Logging.h"
#include "portfolio/PortfolioStore.h"
#include "ui/SummaryView.h"

#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Whether no pixel lets anything through. The panel paints its own background over the whole
// picture, so it is, unless a theme leaves some part clear.
bool isOpaque(const QImage &image)
{
    const int width = image.width();
    const int height = image.height();
    for (int y = 0; y < height; ++y) {
        const auto *line = reinterpret_cast<const quint32 *>(image.constScanLine(y));
        quint32 all = 0xffffffffu;
        for (int x = 0; x < width; ++x)
            all &= line[x];
        if (qAlpha(all) != 0xff)
            return false;
    }
    return true;
}

// zlib's quickest level, on Qt's scale of 0 to 100 (the PNG writer takes value · 9 / 91). The
// panel's flat areas pack nearly as tightly as with the default level (a few per cent larger),
// in three quarters of its time.
constexpr int kQuickestDeflate = 11;

} // namespace

namespace Screenshot {

QImage renderPanel(PortfolioStore &store, AppTheme theme, const HistoryQuery &history)
{
    SummaryView view(store, ViewServices{nullptr, nullptr, history});
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.setSelectedTheme(theme == AppTheme::dark ? AppTheme::dark : AppTheme::light);
    view.ensurePolished();
    const int width = 340;
    const int height = view.hasHeightForWidth() ? view.heightForWidth(width) : view.sizeHint().height();
    view.resize(width, std::max(height, 1));

    constexpr qreal scale = 2;
    QImage image(view.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    view.render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    painter.end();
    return image;
}

bool writePng(QImage image, const QString &path)
{
    if (image.isNull())
        return false;
    // An opaque picture is written without an alpha channel: the same pixels in a quarter fewer
    // bytes to filter and pack, and rows the PNG writer takes as they are instead of converting
    // each from the premultiplied format.
    if (image.format() == QImage::Format_ARGB32_Premultiplied && isOpaque(image))
        image.reinterpretAsFormat(QImage::Format_RGB32);
    QSaveFile file(path);
    // In a folder that takes no new files (read-only, sticky), an existing file that may be
    // written is replaced in place instead: the atomic write needs a temporary file beside it.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcApp) << "the screenshot could not be written to" << path << ":" << file.errorString();
        return false;
    }
    QImageWriter writer(&file, "png");
    writer.setCompression(kQuickestDeflate);
    const bool written = writer.write(image) && file.commit();
    if (!written) {
        qCWarning(lcApp) << "the screenshot could not be written to" << path << ":" << writer.errorString()
                         << file.errorString();
        file.cancelWriting();
    }
    return written;
}

bool renderTo(PortfolioStore &store, AppTheme theme, const QString &path, const HistoryQuery &history)
{
    const QImage image = renderPanel(store, theme, history);
    bool written = false;
    if (image.isNull())
        qCWarning(lcApp) << "the panel could not be rendered for the screenshot";
    else
        written = writePng(image, path);
    const QByteArray line = written ? (u"Скриншот сохранён: "_s + path + u'\n').toUtf8()
                                    : (u"Не удалось отрендерить скриншот\n"_s).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
    return written;
}

} // namespace Screenshot
