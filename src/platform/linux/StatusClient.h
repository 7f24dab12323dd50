#pragma once

#include "core/BarStatus.h"

#include <QDBusConnection>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <optional>

class PropertiesProxy;

// The running program's status (app.vantelo.Status, see StatusService) as another process reads
// it: the whole of it through org.freedesktop.DBus.Properties.GetAll, its changes through
// PropertiesChanged, and the program's bus name as it comes and goes.
class StatusClient : public QObject
{
    Q_OBJECT
public:
    // The program owns `service` on `bus` and carries the status at `path`; it has `timeoutMs`
    // to answer a read.
    StatusClient(const QDBusConnection &bus, const QString &service, const QString &path, int timeoutMs,
                 QObject *parent = nullptr);
    ~StatusClient() override;

    bool isConnected() const { return m_bus.isConnected(); }

    // From now on: appeared() and gone() as the program takes and gives up its name, and
    // changed() for each change of the status that is followed.
    void watch();

    // The program's status; none when no program answers within the time limit, or when the one
    // that answers has not set up its status yet.
    QCoro::Task<std::optional<BarStatus>> read();

    // The status that the changes are merged into (a read's answer that the caller accepted);
    // none: changes are not followed.
    void follow(const std::optional<BarStatus> &status) { m_followed = status; }

signals:
    void appeared();
    void gone();
    // The followed status with a change of the program's merged in.
    void changed(const BarStatus &status);

private:
    void propertiesChanged(const QString &interface, const QVariantMap &members, const QStringList &invalidated);

    QDBusConnection m_bus;
    QString m_service;
    PropertiesProxy *m_proxy;
    std::optional<BarStatus> m_followed;
};
