#include "support/TestSecrets.h"
#include "broker/ServerTrust.h"
#include "broker/TInvestClient.h"
#include "settings/Preferences.h"
#include "core/SecretStore.h"
#include "support/FakeGateway.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString accountsPath = TInvestClient::methodPath("UsersService", "GetAccounts");

// Runs a coroutine to its end from synchronous test code by spinning a local event loop until the
// result is stored.
template<typename T>
T await(QCoro::Task<T> &&task)
{
    // Empty until the coroutine finishes, so it doubles as the completion flag and T needs no
    // default constructor.
    std::optional<T> result;
    QEventLoop loop;
    // Captures nothing and takes references as parameters: they point at locals of await(), which
    // outlive the wait.
    auto waiter = [](QCoro::Task<T> &awaited, std::optional<T> &out, QEventLoop &l) -> QCoro::Task<> {
        out.emplace(co_await awaited);
        l.quit();
    };
    auto running = waiter(task, result, loop);
    // QCoro tasks start eagerly, so the result may be there already. In that case quit() ran
    // before exec() and has no lasting effect, and entering the loop would hang.
    if (!result)
        loop.exec();
    return std::move(*result);
}

} // namespace

class ServerTrustTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connection_data();
    void connection();
    void acceptanceIsPerHandshake();
    void review_data();
    void review();
    void anchorFile_data();
    void anchorFile();
    void systemRootsKept();
    void shippedAnchor();

private:
    // Writes `bytes` to a file in the temporary folder and returns its path.
    QString writeFile(const QString &name, const QByteArray &bytes);

    // Replaced for each data row, so a file written by one row is not seen by the next.
    std::unique_ptr<QTemporaryDir> m_dir;
    QSslConfiguration m_originalDefault;
};

void ServerTrustTest::initTestCase()
{
    m_originalDefault = QSslConfiguration::defaultConfiguration();
}

void ServerTrustTest::init()
{
    // Any warning fails the row. Qt Test forgets these patterns after each test, hence the call
    // here and not in initTestCase().
    QTest::failOnWarning(QRegularExpression(u".*"_s));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    Preferences::setSharedFilePath(m_dir->filePath(u"preferences.json"_s));
    Fixtures::useSecretStore(std::make_unique<MemorySecretStore>());
}

void ServerTrustTest::cleanup()
{
    // Without this, the second root added by a "system root's chain" row would still be trusted in
    // the later "unknown root's chain" row, which expects a refusal.
    QSslConfiguration::setDefaultConfiguration(m_originalDefault);
    Fixtures::useSecretStore(nullptr);
    m_dir.reset();
}

QString ServerTrustTest::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    // A short write counts as a failure too. QVERIFY is no use here, since it returns without a
    // value; the file is closed on return, so callers see all the bytes.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The real client against the test gateway: which chains it accepts, with and without the extra
// root, and the text a refusal shows. "processTrusts" puts the second root into the process's
// default CA list, standing in for a root the system trusts.
void ServerTrustTest::connection_data()
{
    QTest::addColumn<FakeGateway::Certificate>("certificate");
    QTest::addColumn<QString>("anchor"); // "der", "pem", "garbage", "missing"
    QTest::addColumn<bool>("processTrusts");
    QTest::addColumn<QString>("refusal"); // the error's text; "" when the chain is accepted

    using C = FakeGateway::Certificate;
    const QString handshake = u"SSL handshake failed: "_s;
    const QString unknownIssuer = handshake + u"The issuer certificate of a locally looked up certificate could not be found"_s;
    const QString untrustedRoot = handshake + u"The root certificate of the certificate chain is self-signed, and untrusted"_s;
    const QString accepted;

    QTest::newRow("extra root's leaf, no anchor file") << C::Valid << u"missing"_s << false << unknownIssuer;
    QTest::newRow("extra root's leaf, anchor") << C::Valid << u"der"_s << false << accepted;
    QTest::newRow("extra root's leaf, PEM anchor file") << C::Valid << u"pem"_s << false << unknownIssuer;
    QTest::newRow("extra root's leaf, garbage anchor file") << C::Valid << u"garbage"_s << false << unknownIssuer;
    QTest::newRow("leaf and intermediate, anchor") << C::Chained << u"der"_s << false << accepted;
    QTest::newRow("leaf and intermediate, no anchor file") << C::Chained << u"missing"_s << false << unknownIssuer;
    QTest::newRow("leaf, intermediate and root, anchor") << C::ChainedWithRoot << u"der"_s << false << accepted;
    QTest::newRow("leaf, intermediate and root, no anchor file")
        << C::ChainedWithRoot << u"missing"_s << false << untrustedRoot;
    QTest::newRow("leaf without its intermediate, anchor") << C::IntermediateMissing << u"der"_s << false << unknownIssuer;
    QTest::newRow("system root's chain, no anchor file") << C::OtherRoot << u"missing"_s << true << accepted;
    QTest::newRow("system root's chain, anchor") << C::OtherRoot << u"der"_s << true << accepted;
    QTest::newRow("unknown root's chain, anchor") << C::OtherRoot << u"der"_s << false << unknownIssuer;
    QTest::newRow("expired, anchor") << C::Expired << u"der"_s << false
                                     << handshake + u"The certificate has expired"_s;
    QTest::newRow("wrong host name, anchor")
        << C::WrongHost << u"der"_s << false
        << handshake + u"The host name did not match any of the valid hosts for this certificate"_s;
    QTest::newRow("self-signed leaf, anchor") << C::SelfSigned << u"der"_s << false
                                              << handshake + u"The certificate is self-signed, and untrusted"_s;
    QTest::newRow("issuer's name without its signature, anchor")
        << C::Forged << u"der"_s << false << handshake + u"The signature of the certificate is invalid"_s;
    QTest::newRow("certificate for clients only, anchor")
        << C::NotForServers << u"der"_s << false
        << handshake + u"The supplied certificate is unsuitable for this purpose"_s;
}

void ServerTrustTest::connection()
{
    QFETCH(FakeGateway::Certificate, certificate);
    QFETCH(QString, anchor);
    QFETCH(bool, processTrusts);
    QFETCH(QString, refusal);

    if (processTrusts) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates({FakeGateway::otherRoot()});
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    QString anchorPath;
    if (anchor == "der"_L1)
        anchorPath = FakeGateway::testRootDerPath();
    else if (anchor == "pem"_L1)
        anchorPath = FakeGateway::testRootPemPath();
    else if (anchor == "garbage"_L1)
        anchorPath = writeFile(u"garbage.der"_s, QByteArray("\x30\x82\x01\x00 not a certificate", 22));
    else
        anchorPath = m_dir->filePath(u"absent.der"_s);

    FakeGateway gateway(certificate);
    QVERIFY(gateway.isListening());
    gateway.setReply(accountsPath, FakeGateway::Reply::json(R"({"accounts":[]})"));

    TInvestClient::Options options;
    options.baseURL = gateway.baseUrl();
    options.anchorPath = anchorPath;
    TInvestClient client(u"token"_s, options);
    QCOMPARE(client.trustDelegate().anchor().has_value(), anchor == "der"_L1);

    // Twice: the second call comes on a connection of its own (the gateway closes each one after
    // its answer), whose handshake is judged anew.
    for (int call = 1; call <= 2; ++call) {
        const auto result = await(client.getAccounts());
        QCOMPARE(result.ok(), refusal.isEmpty());
        if (refusal.isEmpty()) {
            QCOMPARE(gateway.requests().size(), call);
        } else {
            QCOMPARE(result.error().kind, ClientError::Kind::Transport);
            QCOMPARE(result.error().description(), refusal);
            // Refused in the TLS handshake, before anything was sent.
            QVERIFY(gateway.requests().isEmpty());
            QTRY_COMPARE(gateway.failedHandshakes(), call);
        }
    }
}

// A chain accepted through the extra root says nothing about the next one: the same client, when
// the server at the same address comes back with an expired certificate of the same root, refuses
// it, and accepts the good chain again when that comes back.
void ServerTrustTest::acceptanceIsPerHandshake()
{
    auto gateway = std::make_unique<FakeGateway>(FakeGateway::Certificate::Chained);
    QVERIFY(gateway->isListening());
    const quint16 port = gateway->serverPort();
    const auto serve = [&](FakeGateway::Certificate certificate) {
        gateway.reset();
        gateway = std::make_unique<FakeGateway>(certificate, port);
        gateway->setReply(accountsPath, FakeGateway::Reply::json(R"({"accounts":[]})"));
        return gateway->isListening();
    };
    QVERIFY(serve(FakeGateway::Certificate::Chained));

    TInvestClient::Options options;
    options.baseURL = gateway->baseUrl();
    options.anchorPath = FakeGateway::testRootDerPath();
    TInvestClient client(u"token"_s, options);
    QVERIFY(await(client.getAccounts()).ok());

    QVERIFY(serve(FakeGateway::Certificate::Expired));
    const auto refused = await(client.getAccounts());
    QVERIFY(!refused.ok());
    QCOMPARE(refused.error().description(), u"SSL handshake failed: The certificate has expired"_s);
    QVERIFY(gateway->requests().isEmpty());

    QVERIFY(serve(FakeGateway::Certificate::Chained));
    QVERIFY(await(client.getAccounts()).ok());
    QCOMPARE(gateway->requests().size(), 1);
}

// The verdict itself, for lists of errors a handshake does not easily produce: only errors that
// say "no trusted issuer", about certificates of a chain that verifies up to the anchor for the
// host, are ignored; anything else refuses.
void ServerTrustTest::review_data()
{
    QTest::addColumn<QStringList>("chain");      // certificate files, leaf first, as the server sent them
    QTest::addColumn<QList<QSslError>>("errors"); // what the handshake reported
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("refusal");

    const auto read = [](const QString &file) { return QSslCertificate::fromPath(FakeGateway::certPath(file)).value(0); };
    const QSslCertificate leaf = read(u"chained-server.pem"_s);
    const QSslCertificate intermediate = read(u"test-intermediate-ca.pem"_s);
    const QSslCertificate forged = read(u"forged-server.pem"_s);
    const QSslCertificate elsewhere = read(u"other-server.pem"_s);
    const QStringList chained{u"chained-server.pem"_s, u"test-intermediate-ca.pem"_s};
    const QSslError missingIssuer(QSslError::UnableToGetLocalIssuerCertificate, intermediate);
    const QString host = u"127.0.0.1"_s;

    QTest::newRow("issuer of the intermediate missing") << chained << QList{missingIssuer} << host << true << QString();
    QTest::newRow("the same under the host's other name")
        << chained << QList{missingIssuer} << u"localhost"_s << true << QString();
    QTest::newRow("and an error the anchor does not explain")
        << chained << QList{missingIssuer, QSslError(QSslError::CertificateRevoked, leaf)} << host << false << QString();
    QTest::newRow("issuer missing for a certificate outside the chain")
        << chained << QList{QSslError(QSslError::UnableToGetLocalIssuerCertificate, elsewhere)} << host << false
        << QString();
    QTest::newRow("for another host")
        << chained << QList{missingIssuer} << u"wrong.example"_s << false
        << u"The host name did not match any of the valid hosts for this certificate"_s;
    QTest::newRow("no error") << chained << QList<QSslError>() << host << false << QString();
    QTest::newRow("a chain to another root")
        << QStringList{u"other-server.pem"_s} << QList{QSslError(QSslError::UnableToVerifyFirstCertificate, elsewhere)}
        << host << false << QString();
    QTest::newRow("issuer's name without its signature")
        << QStringList{u"forged-server.pem"_s} << QList{QSslError(QSslError::UnableToVerifyFirstCertificate, forged)}
        << host << false << u"The signature of the certificate is invalid"_s;
}

void ServerTrustTest::review()
{
    QFETCH(QStringList, chain);
    QFETCH(QList<QSslError>, errors);
    QFETCH(QString, host);
    QFETCH(bool, accepted);
    QFETCH(QString, refusal);
    if (!MinCifraTrustDelegate::reviewsHandshakes())
        QSKIP("handshakes are not reviewed here: the anchor is in the CA list");

    QList<QSslCertificate> peerChain;
    for (const QString &file : std::as_const(chain))
        peerChain.append(QSslCertificate::fromPath(FakeGateway::certPath(file)).value(0));
    const MinCifraTrustDelegate delegate(FakeGateway::testRootDerPath());
    const MinCifraTrustDelegate::Review verdict = delegate.review(errors, peerChain, host);
    QCOMPARE(verdict.accepted, accepted);
    QCOMPARE(verdict.refusal, refusal);
}

void ServerTrustTest::anchorFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("loaded");

    QFile der(FakeGateway::testRootDerPath());
    QFile pem(FakeGateway::testRootPemPath());
    QVERIFY(der.open(QIODevice::ReadOnly));
    QVERIFY(pem.open(QIODevice::ReadOnly));
    const QByteArray derBytes = der.readAll();

    QTest::newRow("DER") << derBytes << true;
    QTest::newRow("PEM text") << pem.readAll() << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("garbage") << QByteArray("not a certificate at all") << false;
    // Begins like the real certificate but stops halfway: a 1000-byte file would give the first
    // 500 bytes.
    QTest::newRow("truncated DER") << derBytes.left(derBytes.size() / 2) << false;
}

void ServerTrustTest::anchorFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, loaded);

    const MinCifraTrustDelegate delegate(writeFile(u"anchor.der"_s, content));
    QCOMPARE(delegate.anchor().has_value(), loaded);
    if (loaded)
        QCOMPARE(*delegate.anchor(), FakeGateway::testRoot());

    // Without an anchor, or where handshakes are reviewed, the configuration is left exactly as it
    // was (its CA list, and with it the TLS backend's on-demand lookup of the system's roots);
    // elsewhere the anchor joins the CA list.
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    QSslConfiguration configuration = original;
    delegate.apply(configuration);
    if (!loaded || MinCifraTrustDelegate::reviewsHandshakes())
        QCOMPARE(configuration, original);
    else
        QVERIFY(configuration.caCertificates().contains(FakeGateway::testRoot()));
}

// Where handshakes are not reviewed, changing a configuration's CA list switches off the TLS
// backend's on-demand lookup of the system roots, so the anchor must come on top of an explicit
// copy of them, not instead of them.
void ServerTrustTest::systemRootsKept()
{
    if (MinCifraTrustDelegate::reviewsHandshakes())
        QSKIP("handshakes are reviewed here: the CA list is left alone (anchorFile)");
    const QList<QSslCertificate> systemRoots = QSslConfiguration::systemCaCertificates();
    if (systemRoots.isEmpty())
        QSKIP("this system has no root certificates");

    const MinCifraTrustDelegate delegate(FakeGateway::testRootDerPath());
    QVERIFY(delegate.anchor());
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    delegate.apply(configuration);
    const QList<QSslCertificate> authorities = configuration.caCertificates();
    for (const QSslCertificate &root : systemRoots)
        QVERIFY2(authorities.contains(root), qPrintable(root.subjectDisplayName()));
    QVERIFY(authorities.contains(*delegate.anchor()));
    QCOMPARE(configuration.peerVerifyMode(), QSslSocket::AutoVerifyPeer);
}

// The root certificate installed beside the program (the build copies it there when configured
// with one).
void ServerTrustTest::shippedAnchor()
{
    // Built here independently, so the comparison with defaultAnchorPath() below means something.
    const QString beside = QCoreApplication::applicationDirPath() + u'/' + MinCifraTrustDelegate::anchorFileName();
    if (!QFileInfo::exists(beside))
        QSKIP("no root certificate beside the program in this build");

    QCOMPARE(MinCifraTrustDelegate::defaultAnchorPath(), beside);
    const MinCifraTrustDelegate delegate;
    QVERIFY(delegate.anchor());
    // Compares the whole list, so a second common name would fail too.
    QCOMPARE(delegate.anchor()->subjectInfo(QSslCertificate::CommonName), QStringList{u"Russian Trusted Root CA"_s});
    // Equal issuer and subject names are the mark of a root, as opposed to an intermediate
    // certificate.
    QVERIFY(delegate.anchor()->issuerInfo(QSslCertificate::CommonName) == delegate.anchor()->subjectInfo(QSslCertificate::CommonName));
}

// Needs no display, but still creates the QCoreApplication that await()'s event loop and
// applicationDirPath() rely on.
QTEST_GUILESS_MAIN(ServerTrustTest)
#include "tst_servertrust.moc"
