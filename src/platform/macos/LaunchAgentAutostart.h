#pragma once

#include "core/Autostart.h"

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
