// vantelo-floor: the least a Qt program does for the jobs Vantelo does, as a yardstick for
// vantelo-bench.
//   --screenshot PATH      a 340-wide panel of 20 labels rendered at scale 2 into a PNG, then quit
//   --tray                 a status-area item (StatusNotifierItem over D-Bus, as Vantelo's) whose
//                          label is a fixed total, then idle until ended
//   --idle BASEURL ACCOUNT the same item doing the job: at once and then once a minute one HTTPS
//                          request for the account's portfolio to the gateway at BASEURL (".../rest/"),
//                          trusting the system's roots and, when the file is there, the extra root
//                          RussianTrustedRootCA.der beside the program; the label is the reply's
//                          total. The bearer token comes from TINVEST_TOKEN.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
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
    Q_PROPERTY(QString Title READ label NOTIFY NewTitle)
    Q_PROPERTY(QString IconName READ iconName CONSTANT)
    Q_PROPERTY(QString XAyatanaLabel READ label NOTIFY NewTitle)
public:
    explicit Item(const QString &label)
        : m_label(label)
    {
    }
    QString id() const { return u"floor"_s; }
    QString label() const { return m_label; }
    QString iconName() const { return u"office-chart-line"_s; }

    void setLabel(const QString &label)
    {
        if (label == m_label)
            return;
        m_label = label;
        emit NewTitle();
        emit XAyatanaNewLabel(m_label, QString());
    }

signals:
    void NewTitle();
    void XAyatanaNewLabel(const QString &label, const QString &guide);

private:
    QString m_label;
};

bool registerItem(Item &item)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = u"org.kde.StatusNotifierItem-%1-1"_s.arg(QCoreApplication::applicationPid());
    if (!bus.registerService(service)
        || !bus.registerObject(u"/StatusNotifierItem"_s, &item,
                               QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSignals))
        return false;
    bus.asyncCall(QDBusMessage::createMethodCall(u"org.kde.StatusNotifierWatcher"_s, u"/StatusNotifierWatcher"_s,
                                                 u"org.kde.StatusNotifierWatcher"_s, u"RegisterStatusNotifierItem"_s)
                  << service);
    return true;
}

// The system's roots and the extra root beside the program, as a program that ships one sets
// them up (adding a root switches off the system roots' loading on demand, so they go in too).
QSslConfiguration trust()
{
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(
        QCoreApplication::applicationDirPath() + u"/RussianTrustedRootCA.der"_s, QSsl::Der);
    if (!extra.isEmpty())
        ssl.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    return ssl;
}

// The label of a portfolio reply: its total in millions of roubles ("1.55 млн ₽"); "—" without one.
QString labelOf(const QByteArray &reply)
{
    const QJsonObject total = QJsonDocument::fromJson(reply).object().value(u"totalAmountPortfolio"_s).toObject();
    if (total.isEmpty())
        return u"—"_s;
    const double rub = total.value(u"units"_s).toVariant().toDouble() + total.value(u"nano"_s).toDouble() / 1e9;
    return QString::number(rub / 1e6, 'f', 2) + u" млн ₽"_s;
}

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
        Item item(u"1.55 млн ₽"_s);
        if (!registerItem(item))
            return 1;
        QApplication::setQuitOnLastWindowClosed(false);
        return app.exec();
    }

    if (arguments.value(1) == u"--idle"_s && arguments.size() > 3) {
        Item item(u"—"_s);
        if (!registerItem(item))
            return 1;
        const QUrl url = QUrl(arguments.at(2)).resolved(
            QUrl(u"tinkoff.public.invest.api.contract.v1.OperationsService/GetPortfolio"_s));
        const QByteArray body = QJsonDocument(QJsonObject{{u"accountId"_s, arguments.at(3)}, {u"currency"_s, u"RUB"_s}})
                                    .toJson(QJsonDocument::Compact);
        const QByteArray authorization = "Bearer " + qgetenv("TINVEST_TOKEN");
        const QSslConfiguration ssl = trust();
        QNetworkAccessManager network;
        const auto refresh = [&] {
            QNetworkRequest request(url);
            request.setSslConfiguration(ssl);
            request.setRawHeader("Content-Type", "application/json");
            request.setRawHeader("Authorization", authorization);
            QNetworkReply *reply = network.post(request, body);
            QObject::connect(reply, &QNetworkReply::finished, &item, [reply, &item] {
                item.setLabel(reply->error() == QNetworkReply::NoError ? labelOf(reply->readAll()) : u"—"_s);
                reply->deleteLater();
            });
        };
        QTimer minute;
        QObject::connect(&minute, &QTimer::timeout, &item, refresh);
        minute.start(60'000);
        refresh();
        QApplication::setQuitOnLastWindowClosed(false);
        return app.exec();
    }

    std::fputs("usage: vantelo-floor --screenshot PATH | --tray | --idle BASEURL ACCOUNT\n", stderr);
    return 2;
}

#include "floor_main.moc"
