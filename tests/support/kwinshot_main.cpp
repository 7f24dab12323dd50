// vantelo-kwinshot: pictures of a KWin desktop through KWin's screenshot interface
// (org.kde.KWin.ScreenShot2 on the session bus; KWin answers other programs than its own only when
// it runs with KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1), for the Plasma desktop test.
//
//   vantelo-kwinshot FILE.png [X,Y...]   the screen as a PNG; then the colour of each point, one
//                                        "rrggbb" a line
//   vantelo-kwinshot --changed A.png B.png X,Y,WIDTH,HEIGHT
//                                        how many pixels of that rectangle differ between two pictures
//
// KWin writes the raw pixels into a pipe whose writing end goes with the call; its answer tells
// their width, height, stride and QImage format.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QImage>
#include <QRect>
#include <QStringList>
#include <QVariantMap>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

int fail(const QString &message)
{
    std::fprintf(stderr, "vantelo-kwinshot: %s\n", qPrintable(message));
    return 1;
}

int usage()
{
    std::fputs("usage: vantelo-kwinshot FILE.png [X,Y...]\n"
               "       vantelo-kwinshot --changed A.png B.png X,Y,WIDTH,HEIGHT\n",
               stderr);
    return 2;
}

// Whole numbers separated by commas, `count` of them, or an empty list.
QList<int> numbers(const QString &text, int count)
{
    const QStringList parts = text.split(u',');
    QList<int> values;
    for (const QString &part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok);
        if (!ok || value < 0)
            return {};
        values.append(value);
    }
    return values.size() == count ? values : QList<int>();
}

// The screen the pointer is on (the only one here), or a null image with `error` set.
QImage captureScreen(QString *error)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = u"no pipe: %1"_s.arg(QString::fromLocal8Bit(strerror(errno)));
        return {};
    }
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.kde.KWin"_s, u"/org/kde/KWin/ScreenShot2"_s,
                                                       u"org.kde.KWin.ScreenShot2"_s, u"CaptureActiveScreen"_s);
    call << QVariantMap{{u"native-resolution"_s, true}} << QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]));
    close(fds[1]);
    // KWin answers once the picture is taken and writes it into the pipe from a thread of its own,
    // so the answer comes first and tells how much to read. (The call kept here holds a copy of
    // the writing end: the pixels are read by their count, not to the end of the pipe.)
    QDBusPendingReply<QVariantMap> reply = QDBusConnection::sessionBus().asyncCall(call, 10000);
    reply.waitForFinished();
    if (reply.isError()) {
        close(fds[0]);
        *error = reply.error().name() + u": "_s + reply.error().message();
        return {};
    }
    const QVariantMap answer = reply.value();
    const int width = answer.value(u"width"_s).toInt();
    const int height = answer.value(u"height"_s).toInt();
    const int stride = answer.value(u"stride"_s).toInt();
    const auto format = QImage::Format(answer.value(u"format"_s).toInt());
    if (answer.value(u"type"_s).toString() != u"raw"_s || width <= 0 || height <= 0 || stride < width) {
        close(fds[0]);
        *error = u"an answer without a picture: %1x%2, stride %3"_s.arg(width).arg(height).arg(stride);
        return {};
    }
    QByteArray pixels(qsizetype(stride) * height, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < pixels.size()) {
        const ssize_t n = read(fds[0], pixels.data() + got, size_t(pixels.size() - got));
        if (n > 0)
            got += n;
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fds[0]);
    if (got < pixels.size()) {
        *error = u"the picture ended after %1 of %2 bytes"_s.arg(got).arg(pixels.size());
        return {};
    }
    return QImage(reinterpret_cast<const uchar *>(pixels.constData()), width, height, stride, format).copy();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty())
        return usage();

    if (arguments.first() == u"--changed"_s) {
        const QList<int> area = arguments.size() == 4 ? numbers(arguments.at(3), 4) : QList<int>();
        if (area.isEmpty())
            return usage();
        const QImage a = QImage(arguments.at(1)).convertToFormat(QImage::Format_RGB32);
        const QImage b = QImage(arguments.at(2)).convertToFormat(QImage::Format_RGB32);
        if (a.isNull() || b.isNull() || a.size() != b.size())
            return fail(u"two pictures of the same size are needed"_s);
        const QRect rect = QRect(area[0], area[1], area[2], area[3]).intersected(a.rect());
        int changed = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x)
                changed += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        }
        std::printf("%d\n", changed);
        return 0;
    }

    QList<QPoint> points;
    for (const QString &argument : arguments.mid(1)) {
        const QList<int> xy = numbers(argument, 2);
        if (xy.isEmpty())
            return usage();
        points.append(QPoint(xy[0], xy[1]));
    }
    QString error;
    const QImage screen = captureScreen(&error);
    if (screen.isNull())
        return fail(error);
    if (!screen.save(arguments.first(), "PNG"))
        return fail(u"could not write %1"_s.arg(arguments.first()));
    for (const QPoint &point : points) {
        if (!screen.rect().contains(point))
            return fail(u"%1,%2 is outside the %3x%4 screen"_s.arg(point.x()).arg(point.y()).arg(screen.width()).arg(screen.height()));
        std::printf("%06x\n", screen.pixel(point) & 0xffffff);
    }
    return 0;
}
