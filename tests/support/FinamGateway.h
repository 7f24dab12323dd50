#pragma once

#include "FakeGateway.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QQueue>
#include <QStringList>
#include <QUrl>

// A stand-in for Finam's Trade API REST gateway, built from its published Swagger, over the
// HTTPS test server (FakeGateway) on 127.0.0.1.
//
// It makes sessions itself: POST /v1/sessions with the secret it was given answers a new session
// key (a JWT-like text, different every time), any other secret 401; POST /v1/sessions/details
// with a key it made answers created_at, expires_at (the session's length after it was made,
// settable), the account ids and readonly. Every other request must carry a key it made, not
// ended, alone in its Authorization header, or is answered 401. Time is the program's clock
// (Clock::now), so a test moves it to end a session.
//
// The other answers come from replies keyed by method and path, "GET /v1/accounts/A1" (the query
// is not part of the key): a standing reply, and replies used once each before it. A key without
// a reply answers 404. A reply for "POST /v1/sessions" or "POST /v1/sessions/details" takes the
// place of the made-up one (to fail it).
//
// Scenario file (vantelo-fakegateway), a JSON object:
//   {
//     "session": {"secret": "…", "expiresInSeconds": 900, "readonly": true,
//                 "accountIds": ["A1", "A2"]},
//     "GET /v1/accounts/A1": {"body": {…GetAccountResponse…}},
//     "GET /v1/assets/SBER@MISX": {"body": {…}},
//     "GET /v1/accounts/A1/transactions": [{"status": 500}, {"body": {"transactions": []}}]
//   }
// A value is a reply ({"status", "body", "delayMs", "drop"}, status 200 by default) or an array
// of replies used one after the other (the last one then stays). Without "accountIds" the
// accounts are those with a "GET /v1/accounts/<id>" reply.
class FinamGateway : public QObject
{
    Q_OBJECT
public:
    explicit FinamGateway(FakeGateway::Certificate certificate = FakeGateway::Certificate::Valid, quint16 port = 0,
                          QObject *parent = nullptr);
    ~FinamGateway() override;

    FakeGateway &server() { return *m_server; }
    bool isListening() const { return m_server->isListening(); }
    // https://127.0.0.1:<port>/ (the paths v1/... below it)
    QUrl baseUrl() const { return m_server->rootUrl(); }

    // Reads a scenario (see above); false with `error` set when it is not one.
    bool load(const QJsonObject &scenario, QString *error = nullptr);

    void setSecret(const QString &secret) { m_secret = secret; }
    void setSessionSeconds(qint64 seconds) { m_sessionSeconds = seconds; }
    void setReadonly(bool readonly) { m_readonly = readonly; }
    // Empty: the accounts with a reply of their own.
    void setAccountIds(const QStringList &ids) { m_accountIds = ids; }

    // "GET /v1/accounts/A1"
    void setReply(const QString &key, const FakeGateway::Reply &reply);
    void enqueueReply(const QString &key, const FakeGateway::Reply &reply);
    void setJson(const QString &key, const QJsonObject &body, int status = 200);

    // The session keys made so far, in order.
    QStringList sessionKeys() const { return m_keys; }
    // Every session made so far is ended: calls with its key are answered 401 from now on.
    void endSessions();

    // The requests received, and those with a key.
    QList<FakeGateway::Request> requests() const { return m_server->requests(); }
    QList<FakeGateway::Request> requestsFor(const QString &key) const;
    // "GET /v1/accounts/A1"
    static QString keyOf(const FakeGateway::Request &request);

private:
    std::optional<FakeGateway::Reply> answer(const FakeGateway::Request &request);
    std::optional<FakeGateway::Reply> scripted(const QString &key);
    FakeGateway::Reply newSession(const FakeGateway::Request &request);
    FakeGateway::Reply details(const FakeGateway::Request &request);
    bool authorized(const FakeGateway::Request &request) const;
    QStringList accountIds() const;

    struct Session {
        QDateTime created;
        QDateTime expires;
        bool ended = false;
    };

    FakeGateway *m_server; // owned (child)
    QString m_secret = QStringLiteral("finam-test-secret");
    qint64 m_sessionSeconds = 900;
    bool m_readonly = true;
    QStringList m_accountIds;
    QHash<QString, FakeGateway::Reply> m_replies;
    QHash<QString, QQueue<FakeGateway::Reply>> m_queued;
    QHash<QString, Session> m_sessions;
    QStringList m_keys;
};
