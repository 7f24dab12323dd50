#pragma once

#include "core/Autostart.h"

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
