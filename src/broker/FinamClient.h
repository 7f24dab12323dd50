#pragma once

#include "broker/Broker.h"
#include "broker/FinamModels.h"
#include "broker/GatewayTransport.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <qcoro/qcorotask.h>

#include <optional>

// Finam's Trade API over its REST gateway. The user's secret is exchanged for a session
// (POST v1/sessions gives its key, a JWT; POST v1/sessions/details its end and the accounts), and
// every other call carries the session's key in the Authorization header. The session is made at
// the first call, renewed before it ends, and renewed once (and the call tried once more) when the
// gateway answers a call with 401 or 403. The session's key lives in this object only: it is never
// stored, logged or put into a text the program shows. Coroutines on the main thread.
class FinamClient : public QObject
{
    Q_OBJECT
public:
    // An empty options.finamBaseURL is Config::finamBaseURL().
    FinamClient(const QString &secret, const BrokerOptions &options, QObject *parent = nullptr);
    ~FinamClient() override;

    QUrl baseURL() const { return m_baseURL; }
    // See GatewayTransport::releaseIdleConnections.
    bool releaseIdleConnections() { return m_transport->releaseIdleConnections(); }

    // The secret; a new one ends the session.
    QString secret() const { return m_secret; }
    void setSecret(const QString &secret);

    // What the session tells: its accounts and whether it can only read.
    struct Session {
        QStringList accountIds;
        bool readonly = false;
        std::optional<QDateTime> expiresAt;
    };
    // The session, made or renewed first when it is missing or ends within the margin.
    QCoro::Task<Result<Session>> session();

    QCoro::Task<Result<Finam::AccountReply>> getAccount(QString accountId, CallCanceller *canceller = nullptr);
    // `accountId` (may be empty) is the account the instrument is looked at for.
    QCoro::Task<Result<Finam::AssetReply>> getAsset(QString symbol, QString accountId, CallCanceller *canceller = nullptr);
    QCoro::Task<Result<QList<Finam::Transaction>>> getTransactions(QString accountId, QDateTime from, QDateTime to);

    // How many transactions one request asks for at most.
    static constexpr int transactionsLimit = 1000;
    // A session is renewed this long before it ends (or a fifth of its life, when that is shorter).
    static constexpr qint64 renewMarginSeconds = 60;

    // The Authorization header's value for a session's key: the key itself, as the contract's
    // security definition has it (an API key in the header "Authorization", no scheme word).
    static QByteArray authorization(const QString &sessionKey);
    // "Финам не принял секретный ключ…" / "Finam did not accept the secret…"
    static QString refusedSecretText();

Q_SIGNALS:
    // A session request ended (made or failed); calls waiting for it go on.
    void sessionSettled();

private:
    QCoro::Task<Result<QByteArray>> authorized(QByteArray verb, QString path, QUrlQuery query,
                                               QPointer<CallCanceller> canceller);
    template<typename Reply>
    QCoro::Task<Result<Reply>> get(QString path, QUrlQuery query, QPointer<CallCanceller> canceller);
    // Makes a new session from the secret.
    QCoro::Task<Result<Session>> renew();
    bool sessionFresh() const;
    QUrl urlOf(const QString &path, const QUrlQuery &query) const;
    QStringList secrets() const;

    QUrl m_baseURL;
    QString m_secret;
    GatewayTransport *m_transport; // owned (child)
    QString m_sessionKey;          // "" without a session
    Session m_session;
    QDateTime m_renewAt;           // invalid: only on refusal
    bool m_renewing = false;
    std::optional<ClientError> m_renewError; // the last renewal's failure, for the calls that waited on it
    quint64 m_secretGeneration = 0;
    bool m_closing = false;
};
