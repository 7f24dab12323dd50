#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// Launch at login: one entry file in the user's own folder that the desktop session (or the
// service manager) reads when the user signs in. Whether it is on is read from that file; there
// is no separate setting. Nothing is started or stopped at the moment of a change: the entry
// takes effect at the next sign-in.
//
// The autostart port. Its backends (platform/linux/XdgAutostart, platform/macos/
// LaunchAgentAutostart) are plain file code; the composition root picks the platform's.
class Autostart
{
public:
    virtual ~Autostart() = default;

    // The entry's path.
    virtual QString entryPath() const = 0;
    // Whether launch at login is on, read from the user's folder afresh.
    virtual bool isEnabled() const = 0;
    // On: writes the entry for the executable (replacing one that is there). Off: removes it;
    // no entry there is no failure. Returns the failure as the system words it, with the path.
    virtual std::optional<QString> setEnabled(bool enabled) = 0;

    // The absolute path of the running executable: $APPIMAGE when the program runs from an
    // AppImage (which runs from a temporary mount), otherwise the program file itself.
    static QString executablePath();

protected:
    // Writes `bytes` to `path` atomically (a temporary file renamed over it), making the folders
    // on the way. Returns "<path>: <the system's error>" on failure.
    static std::optional<QString> writeFile(const QString &path, const QByteArray &bytes);
    // Removes the file `path`; one that is not there counts as removed. Returns
    // "<path>: <the system's error>" when it is there and stays.
    static std::optional<QString> removeFile(const QString &path);
};
