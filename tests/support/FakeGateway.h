#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <optional>

class QSslSocket;

// A small HTTPS server on 127.0.0.1 standing in for the broker's REST gateway. Each method path
// (the part after /rest/, e.g. "tinkoff.public.invest.api.contract.v1.UsersService/GetAccounts")
// can be given a reply: a status and a body, an optional delay, or a dropped connection. It speaks
// just enough HTTP/1.1 for QNetworkAccessManager (no HTTP/2: it offers no protocol by ALPN): by
// default one request per connection, answered with a Content-Length and "Connection: close";
// with setKeepAlive(true) one request after the other on each connection. Every request is
// recorded, and so is every request whose client closed the connection before the answer.
class FakeGateway : public QTcpServer
{
    Q_OBJECT
public:
    // The certificate the server presents (files in certsDir(), made by make-certs.sh).
    enum class Certificate {
        Valid,     // 127.0.0.1 / localhost, signed by the test root
        Expired,   // same names, signed by the test root, expired in 2021
        WrongHost, // signed by the test root, for wrong.example only
        OtherRoot, // 127.0.0.1 / localhost, signed by the second, unrelated root
        SelfSigned, // 127.0.0.1 / localhost, signed by its own key
        // 127.0.0.1 / localhost, signed by an intermediate CA that the test root signed; served
        // with the intermediate, as a real gateway serves its chain
        Chained,
        ChainedWithRoot,     // the same, served with the intermediate and the test root
        IntermediateMissing, // the same leaf, served without its intermediate
        Forged,       // 127.0.0.1 / localhost, naming the test root as its issuer, signed by another key
        NotForServers, // 127.0.0.1 / localhost, signed by the test root, for TLS clients only
    };
    Q_ENUM(Certificate)

    struct Reply {
        int status = 200;
        QByteArray body;
        int delayMs = 0;    // wait this long before answering
        bool drop = false;  // close the connection without answering
        QByteArray contentType = "application/json";
        qint64 announcedLength = -1; // the Content-Length sent when >= 0 (else the body's size)
        bool keepOpen = false;       // leave the connection open after the body (a reply still coming)
        QList<QPair<QByteArray, QByteArray>> headers; // more header lines (x-ratelimit-reset, say)

        static Reply json(const QByteArray &body, int status = 200) { return Reply{status, body}; }
        static Reply dropped() { Reply r; r.drop = true; return r; }
        static Reply delayed(int ms, const QByteArray &body = "{}") { Reply r{200, body}; r.delayMs = ms; return r; }
        // A scenario file's reply: "status" (default 200), "body" (a JSON value sent as compact
        // JSON, or a text sent as it is), "delayMs" (default 0), "drop".
        static Reply fromScenario(const QJsonObject &object);
    };

    struct Request {
        QByteArray verb;            // "POST"
        QString path;               // the URL path as sent, e.g. "/rest/tinkoff...UsersService/GetAccounts"
        QString methodPath;         // the path after /rest/ ("" when the path is elsewhere)
        QString query;              // the URL's query as sent, without "?" ("" when none)
        QList<QPair<QByteArray, QByteArray>> headers; // as received, in order
        QByteArray body;

        // The first header with this name, compared case-insensitively; empty when absent.
        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
        // How many times a header name occurs (case-insensitive).
        int headerCount(const QByteArray &name) const;
        // The body as a JSON object (empty when it is not one).
        QJsonObject json() const;
    };

    // The folder with the test certificates.
    static QString certsDir();
    static QString certPath(const QString &fileName); // certsDir() + "/" + fileName
    // The test root in DER form: the anchor file that makes the client trust Valid/Expired/WrongHost.
    static QString testRootDerPath();
    static QString testRootPemPath();
    static QString otherRootPemPath();
    static QString intermediatePemPath(); // the intermediate CA of Chained
    static QSslCertificate testRoot();
    static QSslCertificate otherRoot();

    // Starts listening on 127.0.0.1 at once (port 0: any free port); see isListening().
    explicit FakeGateway(Certificate certificate = Certificate::Valid, quint16 port = 0, QObject *parent = nullptr);
    // Presents `chain` (leaf first) with `key`.
    FakeGateway(const QList<QSslCertificate> &chain, const QSslKey &key, quint16 port = 0, QObject *parent = nullptr);
    ~FakeGateway() override;

    // https://127.0.0.1:<port>/rest/
    QUrl baseUrl() const;
    // https://127.0.0.1:<port>/
    QUrl rootUrl() const;

    // The reply for every request to `methodPath` (after any queued ones).
    void setReply(const QString &methodPath, const Reply &reply);
    // A reply used once, before the path's standing reply; queued replies are used in order.
    void enqueueReply(const QString &methodPath, const Reply &reply);
    // The reply to paths without their own (default: 404 with a JSON error body).
    void setFallbackReply(const Reply &reply);
    // Chooses the reply from the request itself (for example by a body member); consulted before
    // everything else, and a request it answers with none goes on to the queued and standing replies.
    // Note that the network stack may resend a request whose connection was dropped.
    using Responder = std::function<std::optional<Reply>(const Request &request)>;
    void setResponder(Responder responder) { m_responder = std::move(responder); }
    void clearReplies();

    // Every answer waits this much longer than its reply's own delay (a network's round trip).
    void setLatency(int ms) { m_latencyMs = ms; }
    // Connections stay open for the next request after an answer (HTTP/1.1 keep-alive). Note that
    // the network stack resends a request whose kept-alive connection was dropped.
    void setKeepAlive(bool keepAlive) { m_keepAlive = keepAlive; }

    // Answers to requests for `methodPath` wait until released (each request is recorded when it
    // arrives). release() answers the waiting ones that `which` picks (all, when it is empty) in
    // the order they came, and ends the hold when it releases all; returns how many it took (one
    // whose client has gone is taken but not answered).
    void hold(const QString &methodPath);
    using Picker = std::function<bool(const Request &request)>;
    int release(const QString &methodPath, const Picker &which = {});

    QList<Request> requests() const { return m_requests; }
    QList<Request> requestsFor(const QString &methodPath) const;
    void clearRequests() { m_requests.clear(); m_abandoned.clear(); }
    // Requests whose client closed the connection (a cancelled request) before they were answered.
    QList<Request> abandonedRequests() const { return m_abandoned; }
    // Connections that reached the TLS handshake but failed it.
    int failedHandshakes() const { return m_failedHandshakes; }
    // The clients' connections open now (with setKeepAlive(true), those kept between requests).
    qsizetype openConnections() const { return m_connections.size(); }

signals:
    void requestReceived(const FakeGateway::Request &request);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    struct Connection {
        QByteArray buffer;
        bool answered = false;          // a request was read (and answered or is being answered)
        std::optional<Request> pending; // read, its answer not yet written
    };
    struct Held {
        QPointer<QSslSocket> socket;
        Request request;
    };

    void start(quint16 port);
    void readFrom(QSslSocket *socket);
    void answer(QSslSocket *socket, const Request &request);   // now, later, or once released
    void respond(QSslSocket *socket, const Request &request);  // now, or after the delays
    Reply replyFor(const Request &request);
    void write(QSslSocket *socket, const Reply &reply);

    QList<QSslCertificate> m_chain;
    QSslKey m_key;
    QHash<QString, Reply> m_replies;
    QHash<QString, QQueue<Reply>> m_queued;
    Reply m_fallback;
    Responder m_responder;
    QList<Request> m_requests;
    QHash<QSslSocket *, Connection> m_connections;
    int m_failedHandshakes = 0;
    int m_latencyMs = 0;
    bool m_keepAlive = false;
    QSet<QString> m_holding;
    QList<Held> m_held;
    QList<Request> m_abandoned;
};

Q_DECLARE_METATYPE(FakeGateway::Request)
Q_DECLARE_METATYPE(FakeGateway::Reply)
