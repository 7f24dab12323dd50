#pragma once

#include "broker/Broker.h"
#include "broker/ServerTrust.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <variant>

class QNetworkAccessManager;

// A failed broker call: the client's own errors (bad status, no data), a transport failure or a
// reply that does not decode. description() is the text the store shows.
struct ClientError {
    // InvalidToken: the token holds characters that cannot go into a header; nothing was sent.
    // TooLarge: the reply grew past GatewayTransport::maxReplyBytes and was dropped.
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

// Gives up calls of a broker client: every call made with it that is still waiting has its request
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
    // The cancellation error's text, in the interface language when it is made.
    static QString errorText();

Q_SIGNALS:
    void cancelled();

private:
    bool m_cancelled = false;
};

// One HTTPS exchange with a broker's gateway, the part every broker's client shares: the server
// trust (the system's roots and the extra root), the time limits, no redirects (a redirect would
// carry the authorisation elsewhere), the size limit on the reply, cancelling, and the status
// check. The client says what to send and where; the transport says what came back. Coroutines on
// the calling (main) thread; the I/O never blocks it.
class GatewayTransport : public QObject
{
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    GatewayTransport(const QString &anchorPath, int idleTimeoutMs, int totalTimeoutMs, QObject *parent = nullptr);
    // With the extra root and the time limits of `options` (the default extra root when it names none).
    GatewayTransport(const BrokerOptions &options, QObject *parent = nullptr);
    ~GatewayTransport() override;

    const MinCifraTrustDelegate &trustDelegate() const { return m_trust; }

    // Sends `verb` ("GET" or "POST") to `url` with exactly `headers` (and `body` for a POST).
    // A 2xx reply gives its body; anything else the error. Every text of `secrets` (the token, a
    // session key) that a quoted reply or a transport message holds is masked.
    QCoro::Task<Result<QByteArray>> send(QByteArray verb, QUrl url, Headers headers, QByteArray body,
                                         QPointer<CallCanceller> canceller, QStringList secrets);

    // Ends every call still waiting with a cancellation, at once (the owner's destructor calls it
    // before its own members go away); no call is sent from then on.
    void close();

    // Closes the kept-alive connections to the gateway and lets their buffers go (grown to the
    // largest replies they carried), when no call is waiting; the next call connects anew. False
    // (nothing closed) while a call is waiting.
    bool releaseIdleConnections();

    // Whether a text may go into a header: it holds no control character (C0, DEL, C1: line
    // breaks, tabs, NUL ...), no line or paragraph separator, no invisible format character and
    // no lone surrogate.
    static bool headerTextIsSendable(const QString &text);
    // "Токен содержит недопустимые символы" / "The token contains characters that are not allowed"
    static QString invalidTokenText();
    // The token never appears in a text the program shows: `text` with each of `secrets` (of at
    // least 8 characters) replaced by "•••".
    static QString masked(QString text, const QStringList &secrets);

    // A reply body (success or error) longer than this is not read further: the call fails with
    // ClientError::tooLarge().
    static constexpr qint64 maxReplyBytes = 32 * 1024 * 1024;

Q_SIGNALS:
    // close() is ending the calls still waiting.
    void closing();

private:
    MinCifraTrustDelegate m_trust;
    int m_idleTimeoutMs;
    int m_totalTimeoutMs;
    QNetworkAccessManager *m_network;
    int m_waiting = 0; // calls sent and not yet answered
    bool m_closing = false;
};
