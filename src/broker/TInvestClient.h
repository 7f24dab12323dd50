#pragma once

#include "broker/Broker.h"
#include "broker/Models.h"
#include "broker/ServerTrust.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>
#include <variant>

class QNetworkAccessManager;
class QNetworkRequest;

// A failed broker call: the client's own errors (bad status, no data), a transport failure or a
// reply that does not decode. description() is the text the store shows.
struct ClientError {
    // InvalidToken: the token holds characters that cannot go into a header; nothing was sent.
    // TooLarge: the reply grew past TInvestClient::maxReplyBytes and was dropped.
    enum class Kind { BadStatus, NoData, Transport, Decoding, InvalidToken, TooLarge };
    Kind kind = Kind::Transport;
    int status = 0;  // BadStatus
    QString body;    // BadStatus: the reply body as UTF-8, "" when it is not valid UTF-8
    QString message; // Transport, Decoding: what went wrong
    // BadStatus: the seconds until the gateway's request limit resets, when its reply said
    // (the x-ratelimit-reset header).
    std::optional<int> rateLimitResetSeconds;

    static ClientError badStatus(int status, const QString &body);
    static ClientError noData();
    static ClientError transport(const QString &message);
    static ClientError decoding(const QString &message);
    static ClientError invalidToken();
    static ClientError tooLarge();

    // The gateway refused because of its request limits: HTTP 429, or its gRPC status
    // RESOURCE_EXHAUSTED (code 8) in an error body.
    bool isRateLimit() const;

    // "HTTP 500: body" (at most the first maxQuotedBodyChars characters of the body, then "…"),
    // "Пустой ответ сервера", the transport / decoding message, or the invalid-token and
    // too-large texts in the current language.
    QString description() const;
    static constexpr qsizetype maxQuotedBodyChars = 1000;
};

// Either a value or a ClientError.
template<typename T>
class Result
{
public:
    Result(T value) : m_data(std::move(value)) {}
    Result(ClientError error) : m_data(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(m_data); }
    explicit operator bool() const { return ok(); }
    const T &value() const { return std::get<T>(m_data); }
    T &value() { return std::get<T>(m_data); }
    const ClientError &error() const { return std::get<ClientError>(m_data); }

private:
    std::variant<T, ClientError> m_data;
};

// Gives up calls of TInvestClient: every call made with it that is still waiting has its request
// aborted at once and ends with the cancellation error ("Запрос отменён"); a call made with it after
// cancel() is never sent. Calls given up together share one. It must outlive the calls' requests,
// or be destroyed (then the calls still waiting run on as if made without it).
class CallCanceller : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    void cancel();
    bool isCancelled() const { return m_cancelled; }

Q_SIGNALS:
    void cancelled();

private:
    bool m_cancelled = false;
};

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
    const MinCifraTrustDelegate &trustDelegate() const { return m_trust; }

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
    static constexpr qint64 maxReplyBytes = 32 * 1024 * 1024;

private:
    QCoro::Task<Result<QByteArray>> post(QString path, QByteArray body, QPointer<CallCanceller> canceller);
    template<typename Reply>
    QCoro::Task<Result<Reply>> call(QString path, QByteArray body, QPointer<CallCanceller> canceller = {});

    QUrl m_baseURL;
    QString m_token;
    MinCifraTrustDelegate m_trust;
    int m_idleTimeoutMs;
    int m_totalTimeoutMs;
    QNetworkAccessManager *m_network;
    bool m_closing = false; // set by the destructor: calls still waiting end with a cancellation
};
