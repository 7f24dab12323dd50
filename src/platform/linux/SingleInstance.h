#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

// One running program per session. start() asks the session bus for the application id as a
// well-known name, without queueing:
//   - granted: exports org.freedesktop.Application at the id's object path and emits launch();
//     a later start's Activate then arrives as activateRequested();
//   - taken: calls Activate on the owner, forwarding the activation token of this start
//     (XDG_ACTIVATION_TOKEN, DESKTOP_STARTUP_ID), and emits handedOver() with the exit status;
//   - no bus, or no answer within timeoutMs: emits launch(), as a program without a bus would.
// Every bus call is asynchronous and bounded, so start-up never waits long on the bus.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    static constexpr int defaultTimeoutMs = 3000;

    explicit SingleInstance(const QDBusConnection &bus, const QString &applicationId, QObject *parent = nullptr);
    ~SingleInstance() override;

    // "/app/vantelo/Vantelo" for "app.vantelo.Vantelo".
    static QString objectPath(const QString &applicationId);
    // The platform data of an activation from this process's environment.
    static QVariantMap platformDataFromEnvironment();
    // The xdg-activation token in an activation's platform data ("" without one).
    static QString activationToken(const QVariantMap &platformData);

    void setTimeout(int ms) { m_timeoutMs = ms; }
    void start();

    bool isPrimary() const { return m_primary; }

    // org.freedesktop.Application, called by its adaptor (made from org.freedesktop.Application.xml).
    // Opening files and named actions are not offered; both still answer so callers are not left
    // waiting, and activate the program.
    void Activate(const QVariantMap &platformData);
    void Open(const QStringList &uris, const QVariantMap &platformData);
    void ActivateAction(const QString &actionName, const QVariantList &parameter, const QVariantMap &platformData);

signals:
    void launch();
    void handedOver(int exitCode);
    void activateRequested(const QVariantMap &platformData);

private:
    QCoro::Task<> requestName();
    void requested(bool granted);
    QCoro::Task<> forwardActivate();

    QDBusConnection m_bus;
    QString m_id;
    int m_timeoutMs = defaultTimeoutMs;
    bool m_primary = false;
};
