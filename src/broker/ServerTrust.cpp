#include "broker/ServerTrust.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QSet>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

#ifdef VANTELO_HAVE_OPENSSL
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#endif

using namespace Qt::StringLiterals;

// Why the review is sound, and why it accepts exactly what a CA list of the system's roots and the
// anchor accepts:
// - The handshake itself runs as always, against the system's roots as the TLS backend finds
//   them; a chain to a system root passes as before, and Qt's own checks (host name, dates,
//   purpose, the chain's signatures as far as it gets) report what they find.
// - Only a handshake whose errors include one that says "no trusted issuer" is reviewed. The peer's
//   chain is then verified by OpenSSL against a store that holds the anchor alone, with the checks
//   a TLS client makes of a server (purpose and trust "ssl_server", the TLS security level), and
//   the host name is checked on the leaf.
// - The errors are ignored only when that verification passes with no error at all, and every
//   error of the handshake is a "no trusted issuer" one about a certificate of the verified chain.
//   Any other error (an expired certificate, a wrong host name, a bad signature, ...) refuses, and
//   so does a chain that does not lead to the anchor.
// So an accepted chain verifies completely against the anchor, and its only fault in the handshake
// was the missing anchor: it is what the CA list with the anchor accepts, and nothing more. A
// refused chain that leads to the anchor is shown with the first error that CA list would have
// met (errorText()), not with the missing issuer.
// All this so that the system's roots are never decoded into memory: the backend reads the one
// root a chain needs from the system's certificate folder, and the anchor is read at the first
// handshake that needs it.

namespace {

const char *const refusalProperty = "vantelo.trustRefusal";
const char *const firstErrorProperty = "vantelo.trustFirstError";

std::optional<QSslCertificate> loadDerCertificate(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return std::nullopt;
    // DER only: PEM text or anything else yields no certificate.
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(bytes, QSsl::Der);
    if (certificates.isEmpty() || certificates.first().isNull())
        return std::nullopt;
    return certificates.first();
}

// The system's roots without repeats: read once for the whole program, as reading and decoding
// them takes a while (the same certificates are often listed twice, one by one and in a bundle)
// and they do not change while it runs. Only where handshakes are not reviewed.
const QList<QSslCertificate> &systemRoots()
{
    static const QList<QSslCertificate> roots = [] {
        QList<QSslCertificate> unique;
        QSet<QByteArray> known;
        for (const QSslCertificate &root : QSslConfiguration::systemCaCertificates()) {
            QByteArray der = root.toDer();
            if (!known.contains(der)) {
                known.insert(std::move(der));
                unique.append(root);
            }
        }
        return unique;
    }();
    return roots;
}

#ifdef VANTELO_HAVE_OPENSSL

// The errors that say only that the handshake found no trusted issuer for the chain: what the
// anchor can explain.
bool isMissingIssuer(const QSslError &error)
{
    switch (error.error()) {
    case QSslError::UnableToGetLocalIssuerCertificate: // the last certificate sent has no known issuer
    case QSslError::UnableToVerifyFirstCertificate:    // the same, when only the leaf was sent
    case QSslError::SelfSignedCertificateInChain:      // the server sent a root that is not trusted
        return true;
    default:
        return false;
    }
}

// The errors of Qt's own checks, which it lists ahead of the chain's verification errors.
bool isQtCheck(const QSslError &error)
{
    return error.error() == QSslError::CertificateBlacklisted || error.error() == QSslError::HostNameMismatch
           || error.error() == QSslError::NoPeerCertificate;
}

struct X509Free {
    void operator()(X509 *certificate) const { X509_free(certificate); }
};
using X509Pointer = std::unique_ptr<X509, X509Free>;
struct X509StackFree {
    void operator()(STACK_OF(X509) *stack) const { sk_X509_pop_free(stack, X509_free); }
};
struct StoreContextFree {
    void operator()(X509_STORE_CTX *context) const { X509_STORE_CTX_free(context); }
};

X509Pointer toX509(const QSslCertificate &certificate)
{
    const QByteArray der = certificate.toDer();
    const auto *data = reinterpret_cast<const unsigned char *>(der.constData());
    return X509Pointer(d2i_X509(nullptr, &data, long(der.size())));
}

QByteArray toDer(X509 *certificate)
{
    const int size = i2d_X509(certificate, nullptr);
    if (size <= 0)
        return {};
    QByteArray der(size, Qt::Uninitialized);
    auto *data = reinterpret_cast<unsigned char *>(der.data());
    i2d_X509(certificate, &data);
    return der;
}

// An OpenSSL verification error as the Qt TLS backend names it (so its text is the one the
// handshake would have shown).
QSslError::SslError qtError(int code)
{
    switch (code) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT: return QSslError::UnableToGetIssuerCertificate;
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE: return QSslError::UnableToDecryptCertificateSignature;
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY: return QSslError::UnableToDecodeIssuerPublicKey;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE: return QSslError::CertificateSignatureFailed;
    case X509_V_ERR_CERT_NOT_YET_VALID: return QSslError::CertificateNotYetValid;
    case X509_V_ERR_CERT_HAS_EXPIRED: return QSslError::CertificateExpired;
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD: return QSslError::InvalidNotBeforeField;
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD: return QSslError::InvalidNotAfterField;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT: return QSslError::SelfSignedCertificate;
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: return QSslError::SelfSignedCertificateInChain;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY: return QSslError::UnableToGetLocalIssuerCertificate;
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return QSslError::UnableToVerifyFirstCertificate;
    case X509_V_ERR_CERT_REVOKED: return QSslError::CertificateRevoked;
    case X509_V_ERR_INVALID_CA: return QSslError::InvalidCaCertificate;
    case X509_V_ERR_PATH_LENGTH_EXCEEDED: return QSslError::PathLengthExceeded;
    case X509_V_ERR_INVALID_PURPOSE: return QSslError::InvalidPurpose;
    case X509_V_ERR_CERT_UNTRUSTED: return QSslError::CertificateUntrusted;
    case X509_V_ERR_CERT_REJECTED: return QSslError::CertificateRejected;
    default: return QSslError::UnspecifiedError;
    }
}

// Every error the verification meets, in order; it goes on after each, as it does in the
// handshake, so that the first one is the first the handshake would have reported.
extern "C" int collectVerificationError(int ok, X509_STORE_CTX *context)
{
    if (!ok)
        static_cast<QList<int> *>(X509_STORE_CTX_get_app_data(context))->append(X509_STORE_CTX_get_error(context));
    return 1;
}

// The security level a TLS client context has here (the system's OpenSSL configuration sets it):
// the handshake's verification rejects keys and signatures weaker than it, and so does the review.
int tlsSecurityLevel()
{
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    if (!context)
        return 1;
    const int level = SSL_CTX_get_security_level(context);
    SSL_CTX_free(context);
    return level;
}

#endif

} // namespace

// ---------------------------------------------------------------------------------------------

#ifdef VANTELO_HAVE_OPENSSL

// The anchor as OpenSSL's trust store of one, for verifying peers' chains against it alone.
class AnchorVerifier
{
public:
    struct Outcome {
        bool reachedAnchor = false; // the chain built from the peer's certificates ends in the anchor
        QList<int> errors;          // every verification error, in order (X509_V_ERR_...)
        bool hostMatches = false;
        QList<QByteArray> chain;    // the chain built, leaf first, in DER
    };

    explicit AnchorVerifier(const QSslCertificate &anchor)
        : m_anchor(toX509(anchor))
        , m_store(X509_STORE_new())
        , m_securityLevel(tlsSecurityLevel())
    {
        if (!m_anchor || !m_store || X509_STORE_add_cert(m_store, m_anchor.get()) != 1)
            m_usable = false;
        ERR_clear_error();
    }
    ~AnchorVerifier() { X509_STORE_free(m_store); }
    AnchorVerifier(const AnchorVerifier &) = delete;
    AnchorVerifier &operator=(const AnchorVerifier &) = delete;

    Outcome verify(const QList<QSslCertificate> &peerChain, const QString &host) const
    {
        Outcome outcome;
        const auto cleared = qScopeGuard([] { ERR_clear_error(); });
        if (!m_usable || peerChain.isEmpty())
            return outcome;
        const X509Pointer leaf = toX509(peerChain.first());
        std::unique_ptr<STACK_OF(X509), X509StackFree> sent(sk_X509_new_null());
        if (!leaf || !sent)
            return outcome;
        for (qsizetype i = 1; i < peerChain.size(); ++i) {
            X509Pointer certificate = toX509(peerChain.at(i));
            if (certificate && sk_X509_push(sent.get(), certificate.get()) > 0)
                certificate.release();
        }
        const std::unique_ptr<X509_STORE_CTX, StoreContextFree> context(X509_STORE_CTX_new());
        if (!context || X509_STORE_CTX_init(context.get(), m_store, leaf.get(), sent.get()) != 1)
            return outcome;
        // As a TLS client verifies a server: purpose and trust "ssl_server", the TLS security level.
        X509_STORE_CTX_set_default(context.get(), "ssl_server");
        X509_VERIFY_PARAM_set_auth_level(X509_STORE_CTX_get0_param(context.get()), m_securityLevel);
        X509_STORE_CTX_set_verify_cb(context.get(), collectVerificationError);
        X509_STORE_CTX_set_app_data(context.get(), &outcome.errors);
        if (X509_verify_cert(context.get()) != 1 && outcome.errors.isEmpty())
            outcome.errors.append(X509_V_ERR_UNSPECIFIED); // failed without telling why

        if (STACK_OF(X509) *built = X509_STORE_CTX_get0_chain(context.get())) {
            for (int i = 0; i < sk_X509_num(built); ++i)
                outcome.chain.append(toDer(sk_X509_value(built, i)));
            const int last = sk_X509_num(built) - 1;
            outcome.reachedAnchor = last >= 0 && X509_cmp(sk_X509_value(built, last), m_anchor.get()) == 0;
        }
        outcome.hostMatches = hostMatches(leaf.get(), host);
        return outcome;
    }

private:
    // OpenSSL's host check on the leaf. Qt checks the host name in the handshake as well, and
    // reads the common name even when there are alternative names: so does this one.
    static bool hostMatches(X509 *leaf, const QString &host)
    {
        if (host.isEmpty())
            return false;
        const QByteArray name = host.toLatin1();
        if (!QHostAddress(host).isNull() && X509_check_ip_asc(leaf, name.constData(), 0) == 1)
            return true;
        return X509_check_host(leaf, name.constData(), size_t(name.size()), X509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT,
                               nullptr)
               == 1;
    }

    X509Pointer m_anchor;
    X509_STORE *m_store;
    int m_securityLevel;
    bool m_usable = true;
};

#endif

struct MinCifraTrustDelegate::Private {
    QString anchorPath;
    bool anchorRead = false;
    std::optional<QSslCertificate> anchor;
    std::optional<QList<QSslCertificate>> authorities;
#ifdef VANTELO_HAVE_OPENSSL
    std::unique_ptr<AnchorVerifier> verifier; // made at the first review that needs it
#endif

    const std::optional<QSslCertificate> &loadedAnchor()
    {
        if (!anchorRead) {
            anchorRead = true;
            anchor = loadDerCertificate(anchorPath);
        }
        return anchor;
    }

    Review review(const QList<QSslError> &errors, const QList<QSslCertificate> &peerChain, const QString &host);
};

MinCifraTrustDelegate::Review MinCifraTrustDelegate::Private::review(const QList<QSslError> &errors,
                                                                     const QList<QSslCertificate> &peerChain,
                                                                     const QString &host)
{
    Review verdict;
#ifdef VANTELO_HAVE_OPENSSL
    // Nothing the anchor could explain: the handshake's errors stand as they are.
    if (errors.isEmpty() || peerChain.isEmpty() || std::none_of(errors.cbegin(), errors.cend(), isMissingIssuer))
        return verdict;
    const std::optional<QSslCertificate> &root = loadedAnchor();
    // An expired anchor counts for nothing, as Qt leaves expired certificates out of a CA list.
    if (!root || root->expiryDate() < QDateTime::currentDateTimeUtc())
        return verdict;
    if (!verifier)
        verifier = std::make_unique<AnchorVerifier>(*root);

    const AnchorVerifier::Outcome outcome = verifier->verify(peerChain, host);
    // A chain that does not lead to the anchor fails with the anchor in the CA list the same way.
    if (!outcome.reachedAnchor)
        return verdict;
    const bool explained = std::all_of(errors.cbegin(), errors.cend(), [&outcome](const QSslError &error) {
        return isMissingIssuer(error) && outcome.chain.contains(error.certificate().toDer());
    });
    if (explained && outcome.errors.isEmpty() && outcome.hostMatches) {
        verdict.accepted = true;
        return verdict;
    }
    // Refused. With the anchor in the CA list the handshake would have listed Qt's own checks
    // first, then what the verification found: the first of those is the one the user reads.
    const auto qtCheck = std::find_if(errors.cbegin(), errors.cend(), isQtCheck);
    if (qtCheck != errors.cend())
        verdict.refusal = qtCheck->errorString();
    else if (!outcome.errors.isEmpty())
        verdict.refusal = QSslError(qtError(outcome.errors.first())).errorString();
    else if (!outcome.hostMatches)
        verdict.refusal = QSslError(QSslError::HostNameMismatch).errorString();
#else
    Q_UNUSED(errors)
    Q_UNUSED(peerChain)
    Q_UNUSED(host)
#endif
    return verdict;
}

// ---------------------------------------------------------------------------------------------

MinCifraTrustDelegate::MinCifraTrustDelegate(const QString &anchorPath)
    : d(std::make_shared<Private>())
{
    d->anchorPath = anchorPath;
}

MinCifraTrustDelegate::~MinCifraTrustDelegate() = default;

const std::optional<QSslCertificate> &MinCifraTrustDelegate::anchor() const
{
    return d->loadedAnchor();
}

bool MinCifraTrustDelegate::reviewsHandshakes()
{
#ifdef VANTELO_HAVE_OPENSSL
    static const bool openssl = QSslSocket::activeBackend() == "openssl"_L1;
    return openssl;
#else
    return false;
#endif
}

void MinCifraTrustDelegate::apply(QSslConfiguration &configuration) const
{
    // Reviewed handshakes: the CA list stays as it is, so the TLS backend keeps finding the
    // system's roots on demand (changing the list switches that off); watch() does the rest.
    if (reviewsHandshakes() || !anchor())
        return;
    // Elsewhere the system roots are put in explicitly and the extra root comes on top. The merged
    // list is built at the first request and reused for every later one; the system's roots
    // themselves are read once for the whole program.
    if (!d->authorities) {
        const QList<QSslCertificate> &system = systemRoots();
        const QSslCertificate &extra = *d->anchor;
        QList<QSslCertificate> authorities = configuration.caCertificates();
        if (authorities.isEmpty()) {
            // The usual case: the system's list, shared, with the anchor when it is not among them.
            authorities = system;
            if (!system.contains(extra))
                authorities.append(extra);
        } else {
            QSet<QByteArray> known;
            for (const QSslCertificate &certificate : std::as_const(authorities))
                known.insert(certificate.toDer());
            const auto addOnce = [&](const QSslCertificate &certificate) {
                QByteArray der = certificate.toDer();
                if (!known.contains(der)) {
                    known.insert(std::move(der));
                    authorities.append(certificate);
                }
            };
            for (const QSslCertificate &root : system)
                addOnce(root);
            addOnce(extra);
        }
        d->authorities = authorities;
    }
    configuration.setCaCertificates(*d->authorities);
}

void MinCifraTrustDelegate::watch(QNetworkReply *reply) const
{
    if (!reviewsHandshakes())
        return;
    // Qt waits for this slot before it goes on with the handshake. The errors are ignored for this
    // reply (Qt may hand the list on to its connection to that host, where it covers exactly these
    // errors for these certificates: any other error comes back here).
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [shared = d, reply](const QList<QSslError> &errors) {
        const Review verdict = shared->review(errors, reply->sslConfiguration().peerCertificateChain(),
                                              reply->url().host(QUrl::FullyEncoded));
        if (verdict.accepted) {
            reply->setProperty(refusalProperty, QVariant());
            reply->ignoreSslErrors(errors);
        } else if (!verdict.refusal.isEmpty() && !errors.isEmpty()) {
            reply->setProperty(firstErrorProperty, errors.first().errorString());
            reply->setProperty(refusalProperty, verdict.refusal);
        }
    });
}

MinCifraTrustDelegate::Review MinCifraTrustDelegate::review(const QList<QSslError> &errors,
                                                            const QList<QSslCertificate> &peerChain,
                                                            const QString &host) const
{
    return d->review(errors, peerChain, host);
}

QString MinCifraTrustDelegate::errorText(const QNetworkReply *reply)
{
    QString text = reply->errorString();
    // The handshake's text names its first error; the one a CA list with the anchor would have
    // met first takes its place.
    const QString refusal = reply->property(refusalProperty).toString();
    const QString first = reply->property(firstErrorProperty).toString();
    if (reply->error() == QNetworkReply::SslHandshakeFailedError && !refusal.isEmpty() && !first.isEmpty()) {
        const qsizetype at = text.lastIndexOf(first);
        if (at >= 0)
            text.replace(at, first.size(), refusal);
    }
    return text;
}

QString MinCifraTrustDelegate::defaultAnchorPath()
{
    const QString besideProgram = QCoreApplication::applicationDirPath() + u'/' + anchorFileName();
    if (QFileInfo::exists(besideProgram))
        return besideProgram;
    const QString installed = QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                                     u"vantelo/"_s + anchorFileName());
    if (!installed.isEmpty())
        return installed;
    return QCoreApplication::applicationDirPath() + u"/../share/vantelo/"_s + anchorFileName();
}
