/*
 * Finds the path to launch at login and writes or removes the entry file for the backends. Both
 * file helpers return none on success and a path with the system's error otherwise.
 */
#include "core/Autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <filesystem>
#include <system_error>

using namespace Qt::StringLiterals;

namespace {

QString failure(const QString &path, const QString &systemError)
{
    return QDir::toNativeSeparators(path) + u": "_s + systemError;
}

} // namespace

QString Autostart::executablePath()
{
    // An AppImage mounts itself in a new temporary folder at every start; the image file stays.
    const QString appImage = qEnvironmentVariable("APPIMAGE");
    // A relative value, or one whose file is gone, is ignored in favour of the program file.
    if (!appImage.isEmpty() && QDir::isAbsolutePath(appImage) && QFileInfo(appImage).isFile())
        return QDir::cleanPath(appImage);
    return QCoreApplication::applicationFilePath();
}

std::optional<QString> Autostart::writeFile(const QString &path, const QByteArray &bytes)
{
    const QString folder = QFileInfo(path).absolutePath();
    std::error_code error;
    // A folder that already exists sets no error, so rewriting an entry passes through here too.
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
    if (error)
        return failure(folder, QString::fromLocal8Bit(error.message()));

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failure(path, file.errorString());
    // Only commit() replaces the target; after a short write it is not reached, and the old entry
    // stays.
    if (file.write(bytes) != bytes.size() || !file.commit())
        return failure(path, file.errorString());
    return std::nullopt;
}

std::optional<QString> Autostart::removeFile(const QString &path)
{
    // Removal is tried first and existence examined only after it fails, so a file that vanished
    // meanwhile still counts as removed.
    QFile file(path);
    if (file.remove())
        return std::nullopt;
    // A dangling link is there too, although QFileInfo::exists() follows it.
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    return failure(path, file.errorString());
}
