#pragma once

// Desktop notifications on Linux: the freedesktop notification service
// (org.freedesktop.Notifications) over D-Bus, behind the NotificationSink port.

#include "core/NotificationSink.h"

#include <QDBusConnection>
#include <QDBusPendingReply>
#include <QHash>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

class NotificationsProxy;
class QDBusServiceWatcher;


// Posts to org.freedesktop.Notifications on a D-Bus connection. Every call is asynchronous and
// errors are ignored, so a missing or stalled service never holds up the caller.
//
// Before the first notification it asks the bus whether the service runs or can be started
// (activated) and, if so, for the service's capabilities; without a service the notification is
// dropped (and the bus is asked again for the next one). The capabilities are fetched again, and
// the server ids kept for replacing notifications are forgotten, when the service changes hands.
// Notifications go out one at a time in the order posted, so each one knows the server id of an
// earlier one with the same identifier.
class Notifications : public QObject, public NotificationSink
{
    Q_OBJECT
public:
    static constexpr auto service = "org.freedesktop.Notifications";
    static constexpr auto path = "/org/freedesktop/Notifications";
    static constexpr auto interface = "org.freedesktop.Notifications";
    // The freedesktop sound-theme name of the usual "new message" sound.
    static constexpr auto soundName = "message-new-instant";
    // The longest wait for an answer of the service before a call counts as failed.
    static constexpr int callTimeoutMs = 10'000;

    // What the notifications say about their sender.
    struct Sender {
        QString appName;      // shown by the service as the sender
        QString appIcon;      // an icon name or a file:// URL
        QString desktopEntry; // the desktop entry's id, without ".desktop"
        // A file:// URL of the icon file, sent as the "image-path" hint for services that cannot
        // find `appIcon` in their icon theme (a program not installed into it); "" sends none.
        QString imagePath;
    };

    // This program: "Vantelo", its icon and desktop entry named by the application id, and the
    // icon file beside the program (programIconFile()) as the image.
    static Sender programSender();
    // The program's icon in the data folder of its prefix (bin/../share/icons/hicolor/...), where
    // an installation and the build folder both have it; "" when it is not there.
    static QString programIconFile();

    Notifications(const Sender &sender, const QDBusConnection &bus, QObject *parent = nullptr);
    ~Notifications() override;

    void post(const QString &identifier, const QString &title, const QString &body) override;

    // The service's capabilities as last fetched (empty before that).
    QStringList capabilities() const { return m_capabilities; }

    // `text` with &, < and > written as entities, for services that read bodies as markup.
    static QString escapeMarkup(const QString &text);

signals:
    // A notification was handed to the service (`serverId` 0: the service refused it or did not
    // answer) or dropped because there is no service (`serverId` 0, `delivered` false).
    void finished(const QString &identifier, uint serverId, bool delivered);

private:
    struct Pending {
        QString identifier;
        QString title;
        QString body;
    };
    enum class State { Unknown, Probing, Ready };

    void connectToService();
    QCoro::Task<> probe();
    QCoro::Task<> fetchCapabilities();
    void noService();
    void pump();
    // Waits for the service's answer to the Notify call for `identifier`.
    QCoro::Task<> sent(QString identifier, QDBusPendingReply<uint> call);
    void serviceOwnerChanged(const QString &newOwner);

    Sender m_sender;
    QDBusConnection m_bus;
    QDBusServiceWatcher *m_watcher = nullptr;
    NotificationsProxy *m_proxy = nullptr; // made from org.freedesktop.Notifications.xml
    State m_state = State::Unknown;
    int m_generation = 0; // bumped when the service changes hands; stale answers are ignored
    QStringList m_capabilities;
    QHash<QString, uint> m_serverIds;
    QQueue<Pending> m_queue;
    bool m_sending = false;
};
