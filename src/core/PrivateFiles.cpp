#include "core/PrivateFiles.h"

#include <QFile>
#include <QFileInfo>

namespace PrivateFiles {

namespace {

constexpr QFileDevice::Permissions ownerReadWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// The owner, group and other bits (Qt's "user" bits repeat the owner's for the current user).
constexpr QFileDevice::Permissions modeBits = QFileDevice::Permissions(0x7777 & ~0x0700);

} // namespace

bool create(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerReadWrite))
        return false;
    // open() leaves the mode to the umask's mercy (0277 would make it read-only): set it outright.
    file.setPermissions(ownerReadWrite);
    return true;
}

void tighten(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return;
    const QFileDevice::Permissions wanted = info.isDir() ? ownerReadWrite | QFileDevice::ExeOwner : ownerReadWrite;
    if ((info.permissions() & modeBits) != wanted)
        QFile::setPermissions(path, wanted);
}

} // namespace PrivateFiles
