#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <optional>

class QSslConfiguration;

// Lets the broker client accept server chains that end in one extra root certificate shipped with
// the program, in addition to the system's roots. Verification itself is never relaxed: dates and
// host name are checked as usual.
class MinCifraTrustDelegate
{
public:
    // The anchor comes from a DER file, read once, when it is first needed (reading a certificate
    // starts the TLS library); a missing file, PEM text or garbage means no anchor.
    explicit MinCifraTrustDelegate(const QString &anchorPath = defaultAnchorPath());

    const std::optional<QSslCertificate> &anchor() const;
    // Adds the anchor (when there is one) to the configuration's CA list, on top of the system's.
    void apply(QSslConfiguration &configuration) const;

    // RussianTrustedRootCA.der beside the program (build tree) or in the data folder (installed).
    static QString defaultAnchorPath();
    static QString anchorFileName() { return QStringLiteral("RussianTrustedRootCA.der"); }

private:
    QString m_anchorPath;
    mutable bool m_anchorRead = false;
    mutable std::optional<QSslCertificate> m_anchor;
    // The system's roots with the anchor, built at the first apply() (only when there is an anchor).
    mutable std::optional<QList<QSslCertificate>> m_authorities;
};
