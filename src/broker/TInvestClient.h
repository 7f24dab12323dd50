#pragma once

#include "broker/Broker.h"
#include "broker/Models.h"
#include "broker/GatewayTransport.h"
#include "broker/ServerTrust.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>


// The broker gateway's REST client: each call is one HTTPS POST of a JSON body to a method path
// under the base URL, with the token as bearer. All calls are coroutines on the calling (main)
// thread; the I/O never blocks it. Several calls may be in flight at once: Qt's network stack
// negotiates HTTP/2 with the gateway (ALPN) and then sends them all as streams of one connection,
// or over up to six kept-alive HTTP/1.1 connections (the rest wait in its queue) when the gateway
// speaks only HTTP/1.1.
class TInvestClient : public QObject
{
    Q_OBJECT
public:
    // An empty base URL is Config::brokerBaseURL().
    using Options = BrokerOptions;

    explicit TInvestClient(const QString &token, QObject *parent = nullptr);
    TInvestClient(const QString &token, const Options &options, QObject *parent = nullptr);
    ~TInvestClient() override;

    QUrl baseURL() const { return m_baseURL; }
    const MinCifraTrustDelegate &trustDelegate() const { return m_transport->trustDelegate(); }
    // See GatewayTransport::releaseIdleConnections.
    bool releaseIdleConnections() { return m_transport->releaseIdleConnections(); }

    // The bearer token; replacing it affects every request built afterwards.
    QString token() const { return m_token; }
    void setToken(const QString &token) { m_token = token; }

    QCoro::Task<Result<QList<Account>>> getAccounts();
    // `canceller` (may be null) gives the call up; see CallCanceller.
    QCoro::Task<Result<QList<BankAccount>>> getBankAccounts(CallCanceller *canceller = nullptr);
    QCoro::Task<Result<PortfolioResponse>> getPortfolio(QString accountId, CallCanceller *canceller = nullptr);
    QCoro::Task<Result<QList<Currency>>> getCurrencies(CallCanceller *canceller = nullptr);
    // The first last price's value; 0 for an empty list or a missing price.
    QCoro::Task<Result<double>> getLastPrice(QString figi, CallCanceller *canceller = nullptr);
    // The last prices as listed (each with its FIGI when the gateway sends it).
    QCoro::Task<Result<QList<LastPrice>>> getLastPrices(QString figi);
    // Tries the UID, then the FIGI; any failure is swallowed and gives none.
    QCoro::Task<std::optional<Instrument>> getInstrument(std::optional<QString> figi, std::optional<QString> uid);
    QCoro::Task<Result<QList<Operation>>> getOperations(QString accountId, QDateTime from, QDateTime to);
    // The dividends of one instrument (by its UID) whose record date lies between `from` and `to`.
    QCoro::Task<Result<DividendsResponse>> getDividends(QString instrumentId, QDateTime from, QDateTime to);

    // The method paths under the base URL.
    static QString methodPath(const char *service, const char *method);

    // Whether a token may go into an Authorization header: it holds no control character (C0,
    // DEL, C1: line breaks, tabs, NUL ...), no line or paragraph separator, no invisible format
    // character and no lone surrogate. A token that fails is never sent and never saved by the
    // settings panel. Surrounding white space is the caller's to trim first.
    static bool tokenIsSendable(const QString &token);
    // "Токен содержит недопустимые символы" / "The token contains characters that are not allowed"
    static QString invalidTokenText();

    // A reply body (success or error) longer than this is not read further: the call fails with
    // ClientError::tooLarge().
    static constexpr qint64 maxReplyBytes = GatewayTransport::maxReplyBytes;

private:
    QCoro::Task<Result<QByteArray>> post(QString path, QByteArray body, QPointer<CallCanceller> canceller);
    template<typename Reply>
    QCoro::Task<Result<Reply>> call(QString path, QByteArray body, QPointer<CallCanceller> canceller = {});

    QUrl m_baseURL;
    QString m_token;
    GatewayTransport *m_transport; // owned (child)
    bool m_closing = false; // set by the destructor: calls still waiting end with a cancellation
};
