#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>

#include <memory>
#include <optional>

class QNetworkReply;
class QSslConfiguration;

// Lets the broker client accept server chains that end in one extra root certificate shipped with
// the program, in addition to the system's roots. Verification itself is never relaxed: dates and
// host name are checked as usual.
//
// Where the TLS backend is OpenSSL, the system's roots stay where the backend finds them, on
// demand in the system's certificate folders (one file read when a chain needs it), and the CA
// list is left alone. The extra root is consulted only when a handshake fails for want of an
// issuer: the peer's chain is then verified against the extra root alone (review()), and the
// handshake's errors are ignored, for that reply only, when that verification explains every one
// of them. Elsewhere the extra root joins the CA list, on top of a copy of the system's roots.
class MinCifraTrustDelegate
{
public:
    // The anchor comes from a DER file, read once, when it is first needed (reading a certificate
    // starts the TLS library); a missing file, PEM text or garbage means no anchor.
    explicit MinCifraTrustDelegate(const QString &anchorPath = defaultAnchorPath());
    ~MinCifraTrustDelegate();

    const std::optional<QSslCertificate> &anchor() const;

    // Both for every request: apply() on its TLS configuration before it is sent, watch() on its
    // reply as soon as it is made.
    // apply(): where handshakes are reviewed, nothing; elsewhere the anchor (when there is one)
    // joins the configuration's CA list, on top of the system's roots.
    void apply(QSslConfiguration &configuration) const;
    // Reviews the reply's TLS errors, when handshakes are reviewed; the reply's errorString() is
    // then read through errorText().
    void watch(QNetworkReply *reply) const;

    // Whether the anchor is consulted by review() after a failed handshake (the TLS backend is
    // OpenSSL) rather than put in the CA list.
    static bool reviewsHandshakes();

    // The verdict on a handshake that reported `errors` for `peerChain` (leaf first, as the
    // server sent it) at `host`.
    struct Review {
        // Every one of `errors` says only that no trusted issuer was found, and the chain verifies
        // up to the anchor: the errors are to be ignored.
        bool accepted = false;
        // Refused although the chain leads to the anchor: the text of the first error the handshake
        // would have met with the anchor in the CA list ("The certificate has expired"). Empty
        // when the handshake's own first error says it as well (the chain does not lead to the
        // anchor, or nothing the anchor could explain went wrong).
        QString refusal;
    };
    Review review(const QList<QSslError> &errors, const QList<QSslCertificate> &peerChain, const QString &host) const;

    // The reply's error text for the user: its errorString(), with the first error of a chain that
    // was refused after a review named as review() found it.
    static QString errorText(const QNetworkReply *reply);

    // RussianTrustedRootCA.der beside the program (build tree) or in the data folder (installed).
    static QString defaultAnchorPath();
    static QString anchorFileName() { return QStringLiteral("RussianTrustedRootCA.der"); }

private:
    // The anchor and what is made from it, shared with the replies being watched (which may
    // outlive this object).
    struct Private;
    std::shared_ptr<Private> d;
};
