#include "app/Screenshot.h"

#include "core/Logging.h"
#include "portfolio/PortfolioStore.h"
#include "ui/SummaryView.h"

#include <QPainter>
#include <QSaveFile>
#include <QSysInfo>

#include <png.h>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Whether no pixel of a 32-bit image with alpha (ARGB32, premultiplied or not) lets anything
// through. The panel paints its own background over the whole picture, so it is, unless a
// theme leaves some part clear.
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

// The pixels as the PNG stores them: RGB32 when nothing is transparent (written without an
// alpha channel, a quarter fewer bytes), else ARGB32 (not premultiplied, as PNG keeps them).
QImage pngPixels(const QImage &image)
{
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_RGB32);
    QImage pixels = image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_ARGB32
        ? image
        : image.convertToFormat(QImage::Format_ARGB32);
    if (isOpaque(pixels))
        pixels.reinterpretAsFormat(QImage::Format_RGB32); // the same 32 bits per pixel
    else if (pixels.format() == QImage::Format_ARGB32_Premultiplied)
        pixels = pixels.convertToFormat(QImage::Format_ARGB32);
    return pixels;
}

void writeToDevice(png_structp png, png_bytep data, png_size_t length)
{
    auto *device = static_cast<QIODevice *>(png_get_io_ptr(png));
    if (device->write(reinterpret_cast<const char *>(data), qint64(length)) != qint64(length))
        png_error(png, "the file did not take the data");
}

void flushNothing(png_structp) {}

void failWriting(png_structp png, png_const_charp message)
{
    qCWarning(lcApp) << "the PNG encoder failed:" << message;
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

// Encodes `pixels` (RGB32 or ARGB32) into `device` with libpng. The rows are stored unfiltered
// and packed at zlib's quickest level: for the panel's flat areas that is both the smallest
// (a fifth smaller than Qt's PNG writer makes it) and the quickest way, a third of the time of
// Qt's writer, which tries every row filter on each row and offers no choice.
// libpng reports an error by a long jump back to the setjmp below: nothing made after it owns
// anything but the two libpng structures that the jump's target frees.
bool encodePng(const QImage &pixels, QIODevice *device)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, failWriting, ignoreWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, device, writeToDevice, flushNothing);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
    const bool alpha = pixels.format() == QImage::Format_ARGB32;
    png_set_IHDR(png, info, png_uint_32(pixels.width()), png_uint_32(pixels.height()), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (pixels.dotsPerMeterX() > 0 || pixels.dotsPerMeterY() > 0)
        png_set_pHYs(png, info, png_uint_32(pixels.dotsPerMeterX()), png_uint_32(pixels.dotsPerMeterY()),
                     PNG_RESOLUTION_METER);
    png_write_info(png, info);
    // Qt keeps a pixel as one 32-bit number 0xAARRGGBB: bytes B, G, R, A in memory on a
    // little-endian machine, A, R, G, B on a big-endian one. PNG wants R, G, B (, A).
    if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
        png_set_bgr(png);
        if (!alpha)
            png_set_filler(png, 0, PNG_FILLER_AFTER);
    } else if (alpha) {
        png_set_swap_alpha(png);
    } else {
        png_set_filler(png, 0, PNG_FILLER_BEFORE);
    }
    for (int y = 0; y < pixels.height(); ++y)
        png_write_row(png, pixels.constScanLine(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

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

bool writePng(const QImage &image, const QString &path)
{
    if (image.isNull())
        return false;
    const QImage pixels = pngPixels(image);
    QSaveFile file(path);
    // In a folder that takes no new files (read-only, sticky), an existing file that may be
    // written is replaced in place instead: the atomic write needs a temporary file beside it.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcApp) << "the screenshot could not be written to" << path << ":" << file.errorString();
        return false;
    }
    const bool written = encodePng(pixels, &file) && file.commit();
    if (!written) {
        qCWarning(lcApp) << "the screenshot could not be written to" << path << ":" << file.errorString();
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
