// vantelo-floor: the least a Qt program does for the jobs Vantelo does, as a yardstick for
// vantelo-bench.
//   --screenshot PATH   a 340-wide panel of 20 labels rendered at scale 2 into a PNG, then quit
//   --tray              a status-area item (StatusNotifierItem over D-Bus, as Vantelo's) whose
//                       label is a total, then idle until ended
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// The item's few properties a panel reads.
class Item : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Id READ id CONSTANT)
    Q_PROPERTY(QString Title READ label CONSTANT)
    Q_PROPERTY(QString IconName READ iconName CONSTANT)
    Q_PROPERTY(QString XAyatanaLabel READ label CONSTANT)
public:
    QString id() const { return u"floor"_s; }
    QString label() const { return u"1.55 млн ₽"_s; }
    QString iconName() const { return u"office-chart-line"_s; }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();

    if (arguments.value(1) == u"--screenshot"_s && arguments.size() > 2) {
        QWidget panel;
        panel.setFixedWidth(340);
        auto *layout = new QVBoxLayout(&panel);
        for (int i = 0; i < 20; ++i)
            layout->addWidget(new QLabel(u"Строка %1: 1 234 567 ₽"_s.arg(i + 1)));
        panel.adjustSize();
        QImage image(panel.size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(Qt::white);
        panel.render(&image);
        return image.save(arguments.at(2), "PNG") ? 0 : 1;
    }

    if (arguments.value(1) == u"--tray"_s) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        Item item;
        const QString service = u"org.kde.StatusNotifierItem-%1-1"_s.arg(QCoreApplication::applicationPid());
        if (!bus.registerService(service)
            || !bus.registerObject(u"/StatusNotifierItem"_s, &item, QDBusConnection::ExportAllProperties))
            return 1;
        bus.asyncCall(QDBusMessage::createMethodCall(u"org.kde.StatusNotifierWatcher"_s, u"/StatusNotifierWatcher"_s,
                                                     u"org.kde.StatusNotifierWatcher"_s,
                                                     u"RegisterStatusNotifierItem"_s)
                      << service);
        QApplication::setQuitOnLastWindowClosed(false);
        return app.exec();
    }

    std::fputs("usage: vantelo-floor --screenshot PATH | --tray\n", stderr);
    return 2;
}

#include "floor_main.moc"
