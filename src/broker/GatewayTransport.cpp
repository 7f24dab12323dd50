#include "broker/GatewayTransport.h"

#include "core/Localization.h"
#include "core/Logging.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const char *const timedOutProperty = "vantelo.timedOut";
const char *const tooLargeProperty = "vantelo.tooLarge";
const char *const cancelledProperty = "vantelo.cancelled";

// The transport's own text for a time limit (the client's, not the gateway's; cancelling has
// CallCanceller::errorText), in the interface language when it is made, like every other text the
// program adds.
QString timeoutText()
{
    return L10n::t(u"Превышено время ожидания ответа сервера"_s, u"The server did not answer in time"_s);
}

// The reply body as text, or "" when it is not valid UTF-8.
QString utf8OrEmpty(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return QString();
    return text;
}

// Secrets shorter than this are no secret worth masking, and masking them would garble ordinary
// words.
constexpr qsizetype minMaskedSecretLength = 8;

// At most `limit` characters of `text` (never half a surrogate pair), with "…" when cut.
QString quoted(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    qsizetype cut = limit;
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + u'…';
}

// Network-level failures (connection, TLS, time-out, proxy) as opposed to the error codes Qt also
// sets for an HTTP error status.
bool isTransportError(QNetworkReply::NetworkError error)
{
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

// Aborts `reply` unless it has ended or is ending: one whose failure has been delivered but whose
// end has not (the network thread posts the two one after the other) ends by itself, and Qt 6.4
// warns when an abort meets it.
void abortIfAbortable(QNetworkReply *reply)
{
    if (reply->isRunning() && reply->error() == QNetworkReply::NoError)
        reply->abort();
}

// Waits for a reply's end, or for its transport to close: close() cannot abort a reply whose
// failure is already on its way, so it lets the caller go without it (the reply goes with the
// transport).
class ReplyEnd
{
public:
    ReplyEnd(QNetworkReply *reply, GatewayTransport *transport) : m_reply(reply), m_transport(transport) {}

    bool await_ready() const noexcept { return m_reply->isFinished(); }

    void await_suspend(std::coroutine_handle<> caller)
    {
        const auto resume = [this, caller] {
            QObject::disconnect(m_ended);
            QObject::disconnect(m_closing);
            caller.resume();
        };
        m_ended = QObject::connect(m_reply, &QNetworkReply::finished, m_reply, resume);
        m_closing = QObject::connect(m_transport, &GatewayTransport::closing, m_reply, resume);
    }

    void await_resume() const noexcept {}

private:
    QNetworkReply *m_reply;
    GatewayTransport *m_transport;
    QMetaObject::Connection m_ended;
    QMetaObject::Connection m_closing;
};

} // namespace

// ---------------------------------------------------------------------------------------------

ClientError ClientError::badStatus(int status, const QString &body)
{
    ClientError error;
    error.kind = Kind::BadStatus;
    error.status = status;
    error.body = body;
    return error;
}

ClientError ClientError::noData()
{
    ClientError error;
    error.kind = Kind::NoData;
    return error;
}

ClientError ClientError::transport(const QString &message)
{
    ClientError error;
    error.kind = Kind::Transport;
    error.message = message;
    return error;
}

ClientError ClientError::decoding(const QString &message)
{
    ClientError error;
    error.kind = Kind::Decoding;
    error.message = message;
    return error;
}

ClientError ClientError::invalidToken()
{
    ClientError error;
    error.kind = Kind::InvalidToken;
    return error;
}

ClientError ClientError::tooLarge()
{
    ClientError error;
    error.kind = Kind::TooLarge;
    return error;
}

bool ClientError::isRateLimit() const
{
    if (kind != Kind::BadStatus)
        return false;
    if (status == 429)
        return true;
    const QJsonObject error = QJsonDocument::fromJson(body.toUtf8()).object();
    return error.value("code"_L1).toInt() == 8 || error.value("code"_L1).toString() == "RESOURCE_EXHAUSTED"_L1;
}

QString ClientError::description() const
{
    switch (kind) {
    case Kind::BadStatus:
        return u"HTTP "_s + QString::number(status) + u": "_s + quoted(body, maxQuotedBodyChars);
    case Kind::NoData:
        return u"Пустой ответ сервера"_s;
    case Kind::Transport:
    case Kind::Decoding:
        return message;
    case Kind::InvalidToken:
        return GatewayTransport::invalidTokenText();
    case Kind::TooLarge:
        return L10n::t(u"Ответ сервера больше 32 МиБ: он не прочитан"_s,
                       u"The server's reply is larger than 32 MiB: it was not read"_s);
    }
    return message;
}

// ---------------------------------------------------------------------------------------------

bool GatewayTransport::releaseIdleConnections()
{
    if (m_waiting > 0)
        return false;
    // Qt ends its network thread with the connections (it is idle: nothing is waiting).
    m_network->clearConnectionCache();
    return true;
}

QString CallCanceller::errorText()
{
    return L10n::t(u"Запрос отменён"_s, u"The request was cancelled"_s);
}

void CallCanceller::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    Q_EMIT cancelled();
}

// ---------------------------------------------------------------------------------------------

GatewayTransport::GatewayTransport(const QString &anchorPath, int idleTimeoutMs, int totalTimeoutMs, QObject *parent)
    : QObject(parent)
    , m_trust(anchorPath)
    , m_idleTimeoutMs(idleTimeoutMs)
    , m_totalTimeoutMs(totalTimeoutMs)
    , m_network(new QNetworkAccessManager(this))
{
}

GatewayTransport::GatewayTransport(const BrokerOptions &options, QObject *parent)
    : GatewayTransport(options.anchorPath.isEmpty() ? MinCifraTrustDelegate::defaultAnchorPath() : options.anchorPath,
                       options.idleTimeoutMs, options.totalTimeoutMs, parent)
{
}

GatewayTransport::~GatewayTransport()
{
    close();
}

void GatewayTransport::close()
{
    // Calls still waiting end now with a cancellation, before their owners' members go away; they
    // see m_closing and return without touching anything else.
    m_closing = true;
    const auto replies = m_network->findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies)
        abortIfAbortable(reply);
    Q_EMIT closing(); // the calls whose failure was on its way
}

bool GatewayTransport::headerTextIsSendable(const QString &token)
{
    for (qsizetype i = 0; i < token.size(); ++i) {
        const QChar c = token.at(i);
        if (c.isHighSurrogate() && i + 1 < token.size() && token.at(i + 1).isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, token.at(i + 1));
            if (QChar::category(code) == QChar::Other_Format)
                return false;
            ++i;
            continue;
        }
        if (c.isSurrogate())
            return false;
        switch (c.category()) {
        case QChar::Other_Control:       // C0, DEL, C1
        case QChar::Other_Format:        // zero-width and direction marks, BOM
        case QChar::Separator_Line:      // U+2028
        case QChar::Separator_Paragraph: // U+2029
            return false;
        default:
            break;
        }
    }
    return true;
}

QString GatewayTransport::invalidTokenText()
{
    return L10n::t(u"Токен содержит недопустимые символы"_s, u"The token contains characters that are not allowed"_s);
}

QString GatewayTransport::masked(QString text, const QStringList &secrets)
{
    for (const QString &secret : secrets) {
        if (secret.size() >= minMaskedSecretLength)
            text.replace(secret, u"•••"_s);
    }
    return text;
}

QCoro::Task<Result<QByteArray>> GatewayTransport::send(QByteArray verb, QUrl url, Headers headers, QByteArray body,
                                                       QPointer<CallCanceller> canceller, QStringList secrets)
{
    if (m_closing || (canceller && canceller->isCancelled()))
        co_return ClientError::transport(CallCanceller::errorText());

    QNetworkRequest request(url);
    for (const auto &[name, value] : std::as_const(headers))
        request.setRawHeader(name, value);
    request.setTransferTimeout(m_idleTimeoutMs);
    // A redirect would carry the authorisation to wherever it points; the gateways do not
    // redirect, so a 3xx is reported as a bad status instead of being followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    m_trust.apply(ssl);
    request.setSslConfiguration(ssl);

    const QPointer<GatewayTransport> self(this);
    const QPointer<QNetworkReply> reply = verb == "GET"  ? m_network->get(request)
                                          : verb == "POST" ? m_network->post(request, body)
                                                           : m_network->sendCustomRequest(request, verb, body);
    m_trust.watch(reply);
    ++m_waiting;
    const auto release = qScopeGuard([this, self = QPointer<GatewayTransport>(this), reply] {
        if (self)
            --m_waiting;
        if (reply)
            reply->deleteLater();
    });

    // The total-time guard; Qt's transfer timeout above covers the idle time.
    auto *guard = new QTimer(reply);
    guard->setSingleShot(true);
    QNetworkReply *raw = reply;
    connect(guard, &QTimer::timeout, raw, [raw] {
        raw->setProperty(timedOutProperty, true);
        abortIfAbortable(raw);
    });
    guard->start(m_totalTimeoutMs);
    if (canceller) {
        connect(canceller.data(), &CallCanceller::cancelled, raw, [raw] {
            raw->setProperty(cancelledProperty, true);
            // Aborted behind what the network thread has already posted for this reply: a reply
            // whose answer is in the queue ends with it.
            QMetaObject::invokeMethod(raw, [raw] { abortIfAbortable(raw); }, Qt::QueuedConnection);
        });
    }

    // The body is taken as it arrives, so it never piles up in the network stack, and the reply
    // is dropped as soon as it announces or reaches more than maxReplyBytes.
    auto received = std::make_shared<QByteArray>();
    const auto tooLarge = [raw] {
        raw->setProperty(tooLargeProperty, true);
        abortIfAbortable(raw);
    };
    connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, tooLarge] {
        bool known = false;
        const qlonglong length = raw->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && length > maxReplyBytes)
            tooLarge();
    });
    const auto take = [raw, received] {
        if (raw->isOpen()) { // an aborted reply is closed
            // What has arrived, up to one byte past the limit: asking read() for the whole
            // room would have it set up a buffer of that size for every chunk.
            const qint64 room = maxReplyBytes + 1 - received->size();
            const qint64 size = std::min(raw->bytesAvailable(), room);
            if (size > 0)
                received->append(raw->read(size));
        }
        return received->size() <= maxReplyBytes;
    };
    connect(raw, &QNetworkReply::readyRead, raw, [raw, take, tooLarge] {
        if (raw->property(tooLargeProperty).toBool())
            return;
        if (!take())
            tooLarge();
    });

    co_await ReplyEnd(raw, this);

    if (!self || m_closing || !reply || reply->property(cancelledProperty).toBool())
        co_return ClientError::transport(CallCanceller::errorText());
    guard->stop();

    if (reply->property(tooLargeProperty).toBool() || !take())
        co_return ClientError::tooLarge();

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);

    // 1. transport failure (also a failure after the status line arrived, e.g. a cut-off body)
    if (isTransportError(error) || (error != QNetworkReply::NoError && !statusAttribute.isValid())) {
        // Cancelled by the total-time guard, or by Qt's idle timer (the only other abort).
        if (reply->property(timedOutProperty).toBool() || error == QNetworkReply::OperationCanceledError)
            co_return ClientError::transport(timeoutText());
        co_return ClientError::transport(masked(MinCifraTrustDelegate::errorText(reply), secrets));
    }
    // 3. no HTTP response
    if (!statusAttribute.isValid())
        co_return ClientError::noData();
    // 2. the status decides
    const int status = statusAttribute.toInt();
    if (status >= 200 && status <= 299)
        co_return std::move(*received);
    ClientError failure = ClientError::badStatus(status, masked(utf8OrEmpty(*received), secrets));
    bool known = false;
    const int reset = reply->rawHeader("x-ratelimit-reset").trimmed().toInt(&known);
    if (known && reset >= 0)
        failure.rateLimitResetSeconds = reset;
    co_return failure;
}
