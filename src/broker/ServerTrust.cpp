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

} // namespace

MinCifraTrustDelegate::MinCifraTrustDelegate(const QString &anchorPath)
    : m_anchor(loadDerCertificate(anchorPath))
{
}

void MinCifraTrustDelegate::apply(QSslConfiguration &configuration) const
{
    if (!m_anchor)
        return;
    // On Linux the system roots are not in the list: the TLS backend looks them up in the system's
    // certificate folders on demand, and that lookup is switched off as soon as a configuration's
    // CA list is changed. So the system roots are put in explicitly; the extra root comes on top.
    // The merged list is built at the first request (reading the system's roots takes a while)
    // and reused for every later one.
    if (!m_authorities) {
        QList<QSslCertificate> authorities = configuration.caCertificates();
        QSet<QByteArray> known;
        for (const QSslCertificate &certificate : std::as_const(authorities))
            known.insert(certificate.toDer());
        const auto addOnce = [&](const QSslCertificate &certificate) {
            if (!known.contains(certificate.toDer())) {
                known.insert(certificate.toDer());
                authorities.append(certificate);
            }
        };
        for (const QSslCertificate &root : QSslConfiguration::systemCaCertificates())
            addOnce(root);
        addOnce(*m_anchor);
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
