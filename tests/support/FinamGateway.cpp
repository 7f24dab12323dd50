/*
 * Plays a token-protected REST API on top of FakeGateway by installing itself as the responder.
 * Replies are scripted under keys of the form "VERB /path", set directly or loaded from a JSON
 * scenario. answer() handles the two session paths first; any other request needs a live token
 * before its scripted reply is looked up. newSession() issues the tokens into m_sessions, which
 * authorized() and details() then check against Clock::now(), so expiry follows that clock.
 */
#include "FinamGateway.h"

#include "core/Clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

FakeGateway::Reply jsonReply(const QJsonObject &body, int status = 200)
{
    return FakeGateway::Reply::json(QJsonDocument(body).toJson(QJsonDocument::Compact), status);
}

// The gateway's error body (google.rpc.Status).
FakeGateway::Reply status(int httpStatus, int code, const QString &message)
{
    // The two codes are separate: httpStatus goes into the response's status line, code into the
    // body. An expired token, for example, is sent as 401 with code 16.
    return jsonReply({{u"code"_s, code}, {u"message"_s, message}, {u"details"_s, QJsonArray()}}, httpStatus);
}

QString rfc3339(const QDateTime &moment)
{
    // Converting to UTC first makes the text end in "Z"; Qt::ISODate leaves out fractions of a
    // second.
    return moment.toUTC().toString(Qt::ISODate);
}


const QRegularExpression &keyPattern()
{
    // Verbs must be upper case and the path must start with a slash and hold no spaces: "GET
    // /v1/accounts/A1" passes, "get /v1/accounts/A1" does not.
    static const QRegularExpression pattern(u"^(GET|POST|PUT|PATCH|DELETE) /\\S*$"_s);
    return pattern;
}

} // namespace

FinamGateway::FinamGateway(FakeGateway::Certificate certificate, quint16 port, QObject *parent)
    : QObject(parent)
    , m_server(new FakeGateway(certificate, port, this))
{
    // The server is already listening, but connections are taken up by the event loop, so the
    // responder is in place before the first request is read.
    m_server->setResponder([this](const FakeGateway::Request &request) { return answer(request); });
}

FinamGateway::~FinamGateway() = default;

bool FinamGateway::load(const QJsonObject &scenario, QString *error)
{
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    // Entries take effect one at a time, so those handled before a bad one stay loaded when this
    // returns false. Loading adds to earlier scripts: standing replies are replaced per key,
    // queued ones pile up.
    for (auto it = scenario.begin(); it != scenario.end(); ++it) {
        if (it.key() == "session"_L1) {
            const QJsonObject session = it.value().toObject();
            // Only the members present are changed, so a scenario can alter one session setting
            // and keep the others.
            if (session.contains("secret"_L1))
                m_secret = session.value("secret"_L1).toString();
            if (session.contains("expiresInSeconds"_L1))
                m_sessionSeconds = session.value("expiresInSeconds"_L1).toInteger(900);
            if (session.contains("readonly"_L1))
                m_readonly = session.value("readonly"_L1).toBool(true);
            if (session.contains("accountIds"_L1)) {
                m_accountIds.clear();
                for (const QJsonValue &id : session.value("accountIds"_L1).toArray())
                    m_accountIds.append(id.toString());
            }
            continue;
        }
        if (!keyPattern().match(it.key()).hasMatch())
            return fail(u"not a method and a path: "_s + it.key());
        if (it.value().isArray()) {
            const QJsonArray replies = it.value().toArray();
            // Of the replies [A, B, C], A and B are used once each and C answers from the third
            // request on. An array of one is simply a standing reply, and an empty one sets
            // nothing.
            for (qsizetype i = 0; i < replies.size(); ++i) {
                if (i + 1 < replies.size())
                    enqueueReply(it.key(), FakeGateway::Reply::fromScenario(replies.at(i).toObject()));
                else
                    setReply(it.key(), FakeGateway::Reply::fromScenario(replies.at(i).toObject()));
            }
        } else if (it.value().isObject()) {
            setReply(it.key(), FakeGateway::Reply::fromScenario(it.value().toObject()));
        } else {
            return fail(u"not a reply: "_s + it.key());
        }
    }
    return true;
}

void FinamGateway::setReply(const QString &key, const FakeGateway::Reply &reply)
{
    m_replies.insert(key, reply);
}

void FinamGateway::enqueueReply(const QString &key, const FakeGateway::Reply &reply)
{
    m_queued[key].enqueue(reply);
}

void FinamGateway::setJson(const QString &key, const QJsonObject &body, int httpStatus)
{
    setReply(key, jsonReply(body, httpStatus));
}

void FinamGateway::endSessions()
{
    // Sessions are marked, not removed, so their tokens are refused from now on while sessions
    // opened later work as usual.
    for (Session &session : m_sessions)
        session.ended = true;
}

QList<FakeGateway::Request> FinamGateway::requestsFor(const QString &key) const
{
    QList<FakeGateway::Request> found;
    for (const FakeGateway::Request &request : m_server->requests()) {
        if (keyOf(request) == key)
            found.append(request);
    }
    return found;
}

QString FinamGateway::keyOf(const FakeGateway::Request &request)
{
    // The query is left out, so one key covers a path whatever its query.
    return QString::fromLatin1(request.verb) + u' ' + request.path;
}

QStringList FinamGateway::accountIds() const
{
    // An empty list means none were configured; the ids are then derived from the scripted account
    // paths.
    if (!m_accountIds.isEmpty())
        return m_accountIds;
    QStringList ids;
    static const QString prefix = u"GET /v1/accounts/"_s;
    for (auto it = m_replies.cbegin(); it != m_replies.cend(); ++it) {
        // "GET /v1/accounts/A1" yields A1, while "GET /v1/accounts/A1/orders" is skipped for its
        // further slash. Only standing replies are looked at, not queued ones.
        if (it.key().startsWith(prefix) && !it.key().mid(prefix.size()).contains(u'/'))
            ids.append(it.key().mid(prefix.size()));
    }
    // Sorted so the result does not depend on the order in which the container yields its keys.
    ids.sort();
    return ids;
}

std::optional<FakeGateway::Reply> FinamGateway::scripted(const QString &key)
{
    auto queue = m_queued.find(key);
    // Taking a queued reply uses it up, so call this only when the result will be sent.
    if (queue != m_queued.end() && !queue->isEmpty())
        return queue->dequeue();
    const auto standing = m_replies.constFind(key);
    if (standing != m_replies.cend())
        return *standing;
    return std::nullopt;
}

bool FinamGateway::authorized(const FakeGateway::Request &request) const
{
    // Exactly one header is required, so a request that repeats it is refused even when both
    // tokens are valid. The whole header value is the key; no scheme prefix is stripped.
    if (request.headerCount("Authorization") != 1)
        return false;
    const QString key = QString::fromUtf8(request.header("Authorization"));
    const auto session = m_sessions.constFind(key);
    // The expiry moment itself is already too late: a 900-second session opened at 12:00:00 is
    // refused from 12:15:00 on.
    return session != m_sessions.cend() && !session->ended && Clock::now() < session->expires;
}

FakeGateway::Reply FinamGateway::newSession(const FakeGateway::Request &request)
{
    // A missing secret reads as empty text, which would equal an unset m_secret; the second test
    // refuses that case.
    if (request.json().value("secret"_L1).toString() != m_secret || m_secret.isEmpty())
        return status(401, 16, u"Срок действия токена истек или токен недействителен"_s);
    // Looks like a JWT: three dot-separated base64url parts, new every time.
    const auto part = [] {
        QByteArray bytes(24, Qt::Uninitialized);
        // fillRange() counts 32-bit words, so 24 bytes are 6 of them; keep the size a multiple of
        // 4, or the last bytes stay uninitialized. Each part becomes 32 characters.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    const QString key = u"eyJhbGciOiJIUzI1NiJ9."_s + QString::fromLatin1(part()) + u'.' + QString::fromLatin1(part());
    const QDateTime now = Clock::now();
    // Both times come from one reading of the clock, so the lifetime is exactly m_sessionSeconds.
    m_sessions.insert(key, Session{now, now.addSecs(m_sessionSeconds)});
    m_keys.append(key);
    return jsonReply({{u"token"_s, key}});
}

FakeGateway::Reply FinamGateway::details(const FakeGateway::Request &request)
{
    // The token is taken from the body, not from the Authorization header, but must meet the same
    // conditions as in authorized().
    const QString key = request.json().value("token"_L1).toString();
    const auto session = m_sessions.constFind(key);
    if (session == m_sessions.cend() || session->ended || !(Clock::now() < session->expires))
        return status(401, 16, u"Срок действия токена истек или токен недействителен"_s);
    return jsonReply({{u"created_at"_s, rfc3339(session->created)},
                      {u"expires_at"_s, rfc3339(session->expires)},
                      {u"md_permissions"_s, QJsonArray()},
                      {u"account_ids"_s, QJsonArray::fromStringList(accountIds())},
                      {u"readonly"_s, m_readonly}});
}

std::optional<FakeGateway::Reply> FinamGateway::answer(const FakeGateway::Request &request)
{
    const QString key = keyOf(request);
    const bool sessions = key == "POST /v1/sessions"_L1;
    const bool sessionDetails = key == "POST /v1/sessions/details"_L1;
    if (sessions || sessionDetails) {
        // A script takes precedence here, so a test can make the login itself fail; no token is
        // issued in that case.
        if (std::optional<FakeGateway::Reply> reply = scripted(key))
            return reply;
        return sessions ? newSession(request) : details(request);
    }
    // Checked before scripted(), so a refused request does not use up a queued reply.
    if (!authorized(request))
        return status(401, 16, u"Срок действия токена истек или токен недействителен"_s);
    if (std::optional<FakeGateway::Reply> reply = scripted(key))
        return reply;
    // Some reply is returned on every path, so FakeGateway's own queued, standing and fallback
    // replies are not reached through this responder.
    return status(404, 5, u"Not found"_s);
}
