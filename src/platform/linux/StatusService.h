#pragma once

#include "core/BarStatus.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>

// The running program's status on the session bus, for status bars and `vantelo --print`: the
// interface app.vantelo.Status (dbus/app.vantelo.Status.xml) on an object already registered at
// `path` with its adaptors (the single-instance object, /app/vantelo/Vantelo under the bus name
// app.vantelo.Vantelo), with the read-only properties
//   Title (s)        the status title without its leading spacer: the total, "⚠" or "…"
//   Tooltip (s)      the accounts and the day's change, or why there is no total
//   Class (s)        "ok", or "error" when there is no total
//   Total (d)        the portfolio's total in roubles (0 without one)
//   HasTotal (b)     whether there is a total
//   LastUpdated (x)  milliseconds since 1970 of the last successful load, 0 before one
// and org.freedesktop.DBus.Properties.PropertiesChanged with the members that changed.
class StatusService : public QObject
{
    Q_OBJECT
public:
    static QString interfaceName() { return QStringLiteral("app.vantelo.Status"); }

    // Adds the interface to `exported` with `initial` as its members. `exported` and `bus` must
    // outlive the service; the interface goes with the service.
    StatusService(QObject *exported, const QDBusConnection &bus, const QString &path, const BarStatus &initial,
                  QObject *parent = nullptr);
    ~StatusService() override;

    // The members become `status`; those that changed go out in one PropertiesChanged.
    void publish(const BarStatus &status);
    const BarStatus &status() const { return m_status; }

private:
    QDBusConnection m_bus;
    QString m_path;
    QPointer<QObject> m_exported;
    QPointer<QObject> m_adaptor; // a child of the exported object, made from app.vantelo.Status.xml
    BarStatus m_status;
};
