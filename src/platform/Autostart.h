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
// Both backends are plain file code and build everywhere; Autostart::platformDefault() picks
// the one of the platform the program runs on.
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

    // The instance the settings panel uses: the platform's backend unless one was put in.
    static Autostart &shared();
    // Replaces the shared instance (nullptr: the platform's backend again).
    static void setShared(std::unique_ptr<Autostart> autostart);
    // The XDG autostart entry, or the launch agent on macOS.
    static std::unique_ptr<Autostart> platformDefault();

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

// The XDG autostart entry $XDG_CONFIG_HOME/autostart/app.vantelo.Vantelo.desktop (the config
// home is ~/.config when the variable is unset or not absolute). On = the file is there and says
// neither Hidden=true nor X-GNOME-Autostart-enabled=false (the ways KDE and GNOME switch an
// entry off without removing it).
class XdgAutostart : public Autostart
{
public:
    // Entries larger than this are not read back; they still count as there.
    static constexpr qint64 maximumEntrySize = 64 * 1024;

    // `executable`: the program the entry starts (default: executablePath() at each write).
    explicit XdgAutostart(std::optional<QString> executable = std::nullopt);

    QString entryPath() const override;
    bool isEnabled() const override;
    std::optional<QString> setEnabled(bool enabled) override;

    // The desktop entry that starts `executable`.
    static QByteArray entryText(const QString &executable);
    // `argument` as one argument of an Exec value, as written in the file: in double quotes with
    // '"', '`', '$' and '\' escaped when it holds a reserved character, every '%' doubled, then
    // escaped as a string value (so a literal backslash becomes four).
    static QString execArgument(const QString &argument);
    // Whether the text of an entry switches it off (Hidden=true or X-GNOME-Autostart-enabled=false
    // in its [Desktop Entry] group).
    static bool entrySaysOff(const QByteArray &text);

private:
    std::optional<QString> m_executable;
};

// The launch agent ~/Library/LaunchAgents/app.vantelo.Vantelo.plist read by the service manager
// at login: an XML property list with Label, ProgramArguments (the executable alone), RunAtLoad
// true, KeepAlive false (so quitting stays quit) and ProcessType Interactive. On = the file is
// there.
class LaunchAgentAutostart : public Autostart
{
public:
    // `home`: the user's home folder (default: the real one); `executable` as for XdgAutostart.
    explicit LaunchAgentAutostart(QString home = {}, std::optional<QString> executable = std::nullopt);

    QString entryPath() const override;
    bool isEnabled() const override;
    std::optional<QString> setEnabled(bool enabled) override;

    static QByteArray propertyList(const QString &label, const QString &executable);

private:
    QString m_home;
    std::optional<QString> m_executable;
};
