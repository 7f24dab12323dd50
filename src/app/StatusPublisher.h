#pragma once

#include "core/BarStatus.h"

#include <QDBusConnection>
#include <QObject>

class PortfolioStore;
class StatusService;

// Keeps the running program's status on the session bus (StatusService, app.vantelo.Status) in
// step with its store, for status bars and `vantelo --print`.
class StatusPublisher : public QObject
{
    Q_OBJECT
public:
    // Adds the interface to `exported`, an object already registered (with its adaptors) at
    // `path` on `bus`. The store, the object and the bus must outlive the publisher.
    StatusPublisher(PortfolioStore &store, QObject *exported, const QDBusConnection &bus, const QString &path,
                    QObject *parent = nullptr);
    ~StatusPublisher() override;

    const BarStatus &status() const;

private:
    void update();

    PortfolioStore &m_store;
    StatusService *m_service;
    bool m_loadEnded = false;
    bool m_updatePosted = false;
};
