#pragma once

#include "app/BarStatus.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>

class PortfolioStore;

// The running program's status on the session bus, for status bars and `vantelo --print`: the
// interface app.vantelo.Status on the object that already carries org.freedesktop.Application
// (/app/vantelo/Vantelo under the bus name app.vantelo.Vantelo), with the read-only properties
//   Title (s)        the status title without its leading spacer: the total, "⚠" or "…"
//   Tooltip (s)      the accounts and the day's change, or why there is no total
//   Class (s)        "ok", or "error" when there is no total
//   Total (d)        the portfolio's total in roubles (0 without one)
//   HasTotal (b)     whether there is a total
//   LastUpdated (x)  milliseconds since 1970 of the last successful load, 0 before one
// and org.freedesktop.DBus.Properties.PropertiesChanged with the members that changed.
class StatusPublisher : public QObject
{
    Q_OBJECT
public:
    static QString interfaceName() { return QStringLiteral("app.vantelo.Status"); }

    // Adds the interface to `exported`, an object already registered (with its adaptors) at
    // `path` on `bus`, and keeps it in step with `store`. Both must outlive the publisher.
    StatusPublisher(PortfolioStore &store, QObject *exported, const QDBusConnection &bus, const QString &path,
                    QObject *parent = nullptr);
    ~StatusPublisher() override;

    const BarStatus &status() const { return m_status; }

private:
    void update();

    PortfolioStore &m_store;
    QDBusConnection m_bus;
    QString m_path;
    QPointer<QObject> m_exported;
    QPointer<QObject> m_adaptor; // a child of the exported object, made from app.vantelo.Status.xml
    BarStatus m_status;
    bool m_loadEnded = false;
    bool m_updatePosted = false;
};
