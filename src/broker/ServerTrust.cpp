#include "broker/ServerTrust.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSslConfiguration>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace {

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
// and they do not change while it runs.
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

} // namespace

MinCifraTrustDelegate::MinCifraTrustDelegate(const QString &anchorPath)
    : m_anchorPath(anchorPath)
{
}

const std::optional<QSslCertificate> &MinCifraTrustDelegate::anchor() const
{
    if (!m_anchorRead) {
        m_anchorRead = true;
        m_anchor = loadDerCertificate(m_anchorPath);
    }
    return m_anchor;
}

void MinCifraTrustDelegate::apply(QSslConfiguration &configuration) const
{
    if (!anchor())
        return;
    // On Linux the system roots are not in the list: the TLS backend looks them up in the system's
    // certificate folders on demand, and that lookup is switched off as soon as a configuration's
    // CA list is changed. So the system roots are put in explicitly; the extra root comes on top.
    // The merged list is built at the first request and reused for every later one; the system's
    // roots themselves are read once for the whole program.
    if (!m_authorities) {
        const QList<QSslCertificate> &system = systemRoots();
        QList<QSslCertificate> authorities = configuration.caCertificates();
        if (authorities.isEmpty()) {
            // The usual case: the system's list, shared, with the anchor when it is not among them.
            authorities = system;
            if (!system.contains(*m_anchor))
                authorities.append(*m_anchor);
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
            addOnce(*m_anchor);
        }
        m_authorities = authorities;
    }
    configuration.setCaCertificates(*m_authorities);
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
