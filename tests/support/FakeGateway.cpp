/*
 * Serves canned HTTPS replies: it accepts TLS sockets, parses one HTTP request at a time from
 * each, picks a reply and writes it back. A request goes from readFrom() to answer(), which parks
 * it or passes it to respond(); that chooses the reply with replyFor() and calls write() at once
 * or after a delay. m_connections links these steps: per socket it holds the buffered bytes and
 * the request awaiting its answer, from which the disconnect handler recognises failed handshakes
 * and abandoned requests. Socket signals and timers drive it all, so the gateway's thread needs a
 * running event loop.
 */
#include "FakeGateway.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// Shared by baseUrl() and the request parser, so the URLs handed to clients and the method paths
// cut from requests stay in step.
const QString restPrefix = u"/rest/"_s;

// Accepts only an RSA key in PEM form; an unreadable file gives a null key and a warning instead
// of stopping the test.
QSslKey readKey(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("FakeGateway: cannot read %s", qPrintable(path));
        return {};
    }
    return QSslKey(file.readAll(), QSsl::Rsa, QSsl::Pem);
}

QSslCertificate readCertificate(const QString &path, QSsl::EncodingFormat format = QSsl::Pem)
{
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(path, format);
    if (certs.isEmpty()) {
        qWarning("FakeGateway: no certificate in %s", qPrintable(path));
        return QSslCertificate();
    }
    // Only the first certificate of a file is used, so a chain has to be put together from several
    // files.
    return certs.first();
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Any other status still gets a well-formed status line, e.g. 418 goes out as "HTTP/1.1 418
    // Status".
    default: return "Status";
    }
}

} // namespace

QByteArray FakeGateway::Request::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    // An absent header and one with an empty value look the same here; hasHeader() tells them
    // apart.
    return {};
}

bool FakeGateway::Request::hasHeader(const QByteArray &name) const
{
    return headerCount(name) > 0;
}

int FakeGateway::Request::headerCount(const QByteArray &name) const
{
    int count = 0;
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            ++count;
    }
    return count;
}

QJsonObject FakeGateway::Request::json() const
{
    return QJsonDocument::fromJson(body).object();
}

QString FakeGateway::certsDir()
{
    return QStringLiteral(VANTELO_TEST_CERTS_DIR);
}

QString FakeGateway::certPath(const QString &fileName)
{
    return certsDir() + u'/' + fileName;
}

QString FakeGateway::testRootDerPath()
{
    return certPath(u"test-root-ca.der"_s);
}

QString FakeGateway::testRootPemPath()
{
    return certPath(u"test-root-ca.pem"_s);
}

QString FakeGateway::otherRootPemPath()
{
    return certPath(u"other-root-ca.pem"_s);
}

QString FakeGateway::intermediatePemPath()
{
    return certPath(u"test-intermediate-ca.pem"_s);
}

QSslCertificate FakeGateway::testRoot()
{
    return readCertificate(testRootPemPath());
}

QSslCertificate FakeGateway::otherRoot()
{
    return readCertificate(otherRootPemPath());
}

FakeGateway::FakeGateway(Certificate certificate, quint16 port, QObject *parent)
    : QTcpServer(parent)
{
    // These defaults serve every case that doesn't replace them: most variants swap only the
    // certificate and keep server.key, while OtherRoot brings its own key as well.
    QString certFile = u"server.pem"_s;
    QString keyFile = u"server.key"_s;
    switch (certificate) {
    case Certificate::Valid:
        break;
    case Certificate::Expired:
        certFile = u"expired.pem"_s;
        break;
    case Certificate::WrongHost:
        certFile = u"wrong-host.pem"_s;
        break;
    case Certificate::OtherRoot:
        certFile = u"other-server.pem"_s;
        keyFile = u"other-server.key"_s;
        break;
    case Certificate::SelfSigned:
        certFile = u"self-signed.pem"_s;
        break;
    case Certificate::Chained:
    case Certificate::ChainedWithRoot:
    case Certificate::IntermediateMissing:
        certFile = u"chained-server.pem"_s;
        break;
    case Certificate::Forged:
        certFile = u"forged-server.pem"_s;
        break;
    case Certificate::NotForServers:
        certFile = u"client-only.pem"_s;
        break;
    }
    // The leaf must come first, then each issuer in turn. IntermediateMissing shares the leaf of
    // Chained but matches neither condition below, so it is served alone.
    m_chain = {readCertificate(certPath(certFile))};
    if (certificate == Certificate::Chained || certificate == Certificate::ChainedWithRoot)
        m_chain.append(readCertificate(intermediatePemPath()));
    if (certificate == Certificate::ChainedWithRoot)
        m_chain.append(testRoot());
    m_key = readKey(certPath(keyFile));
    start(port);
}

FakeGateway::FakeGateway(const QList<QSslCertificate> &chain, const QSslKey &key, quint16 port, QObject *parent)
    : QTcpServer(parent), m_chain(chain), m_key(key)
{
    start(port);
}

FakeGateway::~FakeGateway()
{
    close();
    // The sockets are children; drop them without waiting for their peers.
    const auto sockets = m_connections.keys();
    for (QSslSocket *socket : sockets) {
        // Must precede abort(), which emits disconnected(): the handler would otherwise remove
        // entries from m_connections and record unanswered requests as abandoned in the middle of
        // the teardown.
        socket->disconnect(this);
        socket->abort();
    }
}

void FakeGateway::start(quint16 port)
{
    // Set before listening, so that a request without a reply of its own has an answer from the
    // first connection on. A failed listen() only warns; the caller finds out through
    // isListening().
    m_fallback = Reply::json(R"({"code":12,"message":"Method not found"})", 404);
    if (!listen(QHostAddress::LocalHost, port))
        qWarning("FakeGateway: cannot listen on 127.0.0.1:%u: %s", unsigned(port), qPrintable(errorString()));
}

QUrl FakeGateway::baseUrl() const
{
    QUrl url;
    url.setScheme(u"https"_s);
    url.setHost(u"127.0.0.1"_s);
    // Asks the server for the port actually bound, which differs from the requested one when that
    // was 0.
    url.setPort(serverPort());
    url.setPath(restPrefix);
    return url;
}

FakeGateway::Reply FakeGateway::Reply::fromScenario(const QJsonObject &object)
{
    Reply reply;
    reply.status = object.value("status"_L1).toInt(200);
    const QJsonValue body = object.value("body"_L1);
    if (body.isString())
        reply.body = body.toString().toUtf8();
    else if (body.isObject())
        reply.body = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    else if (body.isArray())
        reply.body = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    reply.delayMs = object.value("delayMs"_L1).toInt(0);
    reply.drop = object.value("drop"_L1).toBool(false);
    const QJsonObject headers = object.value("headers"_L1).toObject();
    // Going through QVariant lets a scenario give header values as numbers too: 30 is sent as the
    // text "30".
    for (auto it = headers.begin(); it != headers.end(); ++it)
        reply.headers.append({it.key().toUtf8(), it.value().toVariant().toString().toUtf8()});
    return reply;
}

QUrl FakeGateway::rootUrl() const
{
    QUrl url = baseUrl();
    url.setPath(u"/"_s);
    return url;
}

void FakeGateway::setReply(const QString &methodPath, const Reply &reply)
{
    m_replies.insert(methodPath, reply);
}

void FakeGateway::enqueueReply(const QString &methodPath, const Reply &reply)
{
    m_queued[methodPath].enqueue(reply);
}

void FakeGateway::setFallbackReply(const Reply &reply)
{
    m_fallback = reply;
}

// Drops the standing and queued replies and the responder. The fallback reply, the latency and any
// holds stay as they are.
void FakeGateway::clearReplies()
{
    m_replies.clear();
    m_queued.clear();
    m_responder = nullptr;
}

QList<FakeGateway::Request> FakeGateway::requestsFor(const QString &methodPath) const
{
    QList<Request> result;
    for (const Request &request : m_requests) {
        if (request.methodPath == methodPath)
            result.append(request);
    }
    return result;
}

// Takes over the raw descriptor itself and never queues the socket as a pending connection, so
// nextPendingConnection() has nothing to return.
void FakeGateway::incomingConnection(qintptr socketDescriptor)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    // The entry must exist before encryption starts, because readFrom() ignores a socket it can't
    // find here.
    m_connections.insert(socket, Connection{});

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(m_chain);
    configuration.setPrivateKey(m_key);
    // No certificate is asked of the client.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->setSslConfiguration(configuration);

    connect(socket, &QSslSocket::readyRead, this, [this, socket] { readFrom(socket); });
    connect(socket, &QSslSocket::disconnected, this, [this, socket] {
        // Works on a copy because the entry is removed below. A socket that closes unencrypted
        // with no request read counts as a failed handshake. A request still pending was given up
        // by the client; write() clears pending before it closes a connection, so answered and
        // deliberately dropped requests don't land here.
        const Connection connection = m_connections.value(socket);
        if (!connection.answered && !socket->isEncrypted())
            ++m_failedHandshakes;
        if (connection.pending)
            m_abandoned.append(*connection.pending);
        m_connections.remove(socket);
        // Deferred because this runs inside a signal of the same socket.
        socket->deleteLater();
    });
    // A peer that refuses our certificate ends the handshake with an alert; that is expected here.
    connect(socket, &QSslSocket::errorOccurred, this, [socket](QAbstractSocket::SocketError) {
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->abort();
    });
    socket->startServerEncryption();
}

void FakeGateway::readFrom(QSslSocket *socket)
{
    auto it = m_connections.find(socket);
    // Keeps to one outstanding request per connection: nothing is read while an answer is due, nor
    // after the first request unless keep-alive is on.
    if (it == m_connections.end() || it->pending || (it->answered && !m_keepAlive))
        return;
    it->buffer += socket->readAll();

    const qsizetype headerEnd = it->buffer.indexOf("\r\n\r\n");
    // Nothing leaves the buffer until a request is complete, so the next readyRead simply parses
    // again from the start.
    if (headerEnd < 0)
        return;
    const QList<QByteArray> lines = it->buffer.left(headerEnd).split('\n');
    Request request;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.verb = requestLine.value(0);
    const QUrl target = QUrl::fromEncoded(requestLine.value(1));
    request.path = target.path();
    request.query = target.query(QUrl::FullyEncoded);
    // "/rest/A/B" gives "A/B". A path elsewhere keeps an empty method path and so normally ends at
    // the fallback reply.
    if (request.path.startsWith(restPrefix))
        request.methodPath = request.path.mid(restPrefix.size());
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Trimming also removes the "\r" left over from splitting at "\n".
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            contentLength = value.toLongLong();
    }
    // The 4 is the length of the blank-line separator. With headerEnd at 120 and a Content-Length
    // of 30, the body starts at 124 and 154 bytes are needed; with 140 buffered, 16 < 30 and the
    // method waits for more.
    const qsizetype bodyStart = headerEnd + 4;
    if (it->buffer.size() - bodyStart < contentLength)
        return; // the rest of the body is still on its way
    request.body = it->buffer.mid(bodyStart, contentLength);
    it->answered = true;
    it->pending = request;
    // Bytes after the body belong to the next request and stay in the buffer.
    it->buffer.remove(0, bodyStart + contentLength);

    // Recorded before the signal, so a slot already finds the request in requests(). From here on
    // only the local copy is used, since the slot or the answer may change m_connections.
    m_requests.append(request);
    emit requestReceived(request);
    answer(socket, request);
}

// Tries the responder, the queued replies, the standing reply and the fallback, in that order.
// Taking a queued reply consumes it, so this must be called just once per request.
FakeGateway::Reply FakeGateway::replyFor(const Request &request)
{
    if (m_responder) {
        if (const std::optional<Reply> chosen = m_responder(request))
            return *chosen;
    }
    const QString &methodPath = request.methodPath;
    auto queue = m_queued.find(methodPath);
    if (queue != m_queued.end() && !queue->isEmpty())
        return queue->dequeue();
    return m_replies.value(methodPath, m_fallback);
}

void FakeGateway::hold(const QString &methodPath)
{
    m_holding.insert(methodPath);
}

int FakeGateway::release(const QString &methodPath, const Picker &which)
{
    // Lifted before anything is answered, so requests that arrive during the release are not
    // parked again. With a picker the hold stays in force.
    if (!which)
        m_holding.remove(methodPath);
    // Collected first and answered afterwards: with keep-alive, respond() can read the next
    // request on the spot and append it to m_held, which would upset the loop over that list.
    QList<Held> released;
    for (auto it = m_held.begin(); it != m_held.end();) {
        if (it->request.methodPath == methodPath && (!which || which(it->request))) {
            released.append(*it);
            it = m_held.erase(it);
        } else {
            ++it;
        }
    }
    for (const Held &held : std::as_const(released)) {
        if (held.socket && held.socket->state() == QAbstractSocket::ConnectedState)
            respond(held.socket, held.request);
    }
    return int(released.size());
}

void FakeGateway::answer(QSslSocket *socket, const Request &request)
{
    if (m_holding.contains(request.methodPath))
        m_held.append({socket, request});
    else
        respond(socket, request);
}

void FakeGateway::respond(QSslSocket *socket, const Request &request)
{
    // The reply is chosen now, not when the request arrived, so a reply set during a hold still
    // applies; one set during the delay below comes too late.
    const Reply reply = replyFor(request);
    // The two add up: a reply delay of 200 and a latency of 50 wait 250 ms. A sum of 0 writes
    // synchronously, within the caller.
    const int delayMs = reply.delayMs + m_latencyMs;
    if (delayMs > 0) {
        // The client may leave during the wait and its socket be deleted; the guarded pointer then
        // turns null and nothing is written.
        QPointer<QSslSocket> guard(socket);
        QTimer::singleShot(delayMs, this, [this, guard, reply] {
            if (guard && guard->state() == QAbstractSocket::ConnectedState)
                write(guard, reply);
        });
        return;
    }
    write(socket, reply);
}

void FakeGateway::write(QSslSocket *socket, const Reply &reply)
{
    const auto it = m_connections.find(socket);
    // From here the request counts as answered, even when the reply is a drop, so the coming
    // disconnect doesn't list it as abandoned.
    if (it != m_connections.end())
        it->pending.reset();
    if (reply.drop) {
        socket->disconnectFromHost();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    if (!reply.contentType.isEmpty())
        head += "Content-Type: " + reply.contentType + "\r\n";
    // An announced length above the real size makes the client wait for the rest: 100 announced
    // with a 10-byte body leaves it 90 bytes short.
    head += "Content-Length: "
            + QByteArray::number(reply.announcedLength >= 0 ? reply.announcedLength : reply.body.size()) + "\r\n";
    for (const auto &header : reply.headers)
        head += header.first + ": " + header.second + "\r\n";
    head += m_keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    socket->write(head + reply.body);
    if (reply.keepOpen)
        return;
    if (!m_keepAlive) {
        // Closes only after the written bytes have been sent, so the reply is not cut off; abort()
        // would discard them.
        socket->disconnectFromHost();
        return;
    }
    // The next request may already be here.
    if (it != m_connections.end() && !it->buffer.isEmpty())
        readFrom(socket);
}
