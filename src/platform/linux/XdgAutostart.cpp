/*
 * Switches starting at login on and off through a desktop entry in the user's autostart folder.
 * Turning it on writes the text built by entryText, with the program's path quoted by
 * execArgument; turning it off removes the file. The state is read back from the file itself,
 * whose content entrySaysOff judges. The path is worked out at each call, so a changed environment
 * takes effect at once.
 */
#include "platform/linux/XdgAutostart.h"

#include "settings/Config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The config home: $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
QString configHome()
{
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return configured;
    return QDir::homePath() + u"/.config"_s;
}

// The escapes of a string value: a backslash and the control characters.
QString escapeStringValue(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    // One pass over the input, so a backslash added for one character is never escaped again.
    for (QChar c : text) {
        switch (c.unicode()) {
        case '\\': escaped += u"\\\\"_s; break;
        case '\n': escaped += u"\\n"_s; break;
        case '\t': escaped += u"\\t"_s; break;
        case '\r': escaped += u"\\r"_s; break;
        default: escaped += c; break;
        }
    }
    return escaped;
}

} // namespace

XdgAutostart::XdgAutostart(std::optional<QString> executable)
    : m_executable(std::move(executable))
{
}

QString XdgAutostart::entryPath() const
{
    return configHome() + u"/autostart/"_s + Config::applicationId() + u".desktop"_s;
}

QString XdgAutostart::execArgument(const QString &argument)
{
    // The characters that make an argument need quotes, and those escaped inside them.
    static const QString reserved = u" \t\n\"'\\><~|&;$*?#()`"_s;
    // Each of these is also in the reserved set, so an argument that goes unquoted holds none of
    // them.
    static const QString escapedInQuotes = u"\"`$\\"_s;

    const bool quote = std::any_of(argument.begin(), argument.end(), [](QChar c) { return reserved.contains(c); });
    QString value;
    if (quote) {
        value += u'"';
        for (QChar c : argument) {
            if (escapedInQuotes.contains(c))
                value += u'\\';
            value += c;
        }
        value += u'"';
    } else {
        value = argument;
    }
    // A percent sign would start a field code.
    value.replace(u'%', u"%%"_s);
    // String escaping comes last because a reader of the file undoes it first. For example,
    // /opt/my app/a$b becomes "/opt/my app/a\$b" in quotes, and then "/opt/my app/a\\$b" in the
    // file.
    return escapeStringValue(value);
}

QByteArray XdgAutostart::entryText(const QString &executable)
{
    // The text has no Hidden key and says enabled=true, so entrySaysOff is false for it. A line
    // break in the path is written as an escape and cannot start a new key.
    const QString text = u"[Desktop Entry]\n"
                         u"Type=Application\n"
                         u"Name=Vantelo\n"
                         u"Comment=Brokerage portfolio total in the status area\n"
                         u"Comment[ru]=Стоимость брокерского портфеля в области уведомлений\n"
                         u"Exec="_s
        + execArgument(executable)
        + u"\n"
          u"Icon="_s
        + Config::applicationId()
        + u"\n"
          u"Terminal=false\n"
          u"X-GNOME-Autostart-enabled=true\n"_s;
    return text.toUtf8();
}

bool XdgAutostart::entrySaysOff(const QByteArray &text)
{
    bool inMainGroup = false;
    for (QByteArray line : text.split('\n')) {
        // Trimming also drops a carriage return, so files with Windows line ends read the same.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            // Each group header decides anew, so a Hidden=true in a later group, such as one for
            // an action, does not count.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        // The first equals sign parts key and value; further ones belong to the value. Spaces
        // around it do not matter.
        const qsizetype equals = line.indexOf('=');
        if (!inMainGroup || equals < 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        // The comparison is exact: "True" or "1" does not switch the entry off.
        if (key == "Hidden" && value == "true")
            return true;
        if (key == "X-GNOME-Autostart-enabled" && value == "false")
            return true;
    }
    return false;
}

bool XdgAutostart::isEnabled() const
{
    const QFileInfo info(entryPath());
    // A folder of that name or a link to nothing counts as off.
    if (!info.isFile())
        return false;
    // Not read back: it is there, and nothing here says it is off.
    if (info.size() > maximumEntrySize)
        return true;
    QFile file(info.filePath());
    // A file that cannot be opened counts as on, like one that is too large.
    if (!file.open(QIODevice::ReadOnly))
        return true;
    // The limit is given again here, so a file that grew after the size check is still read only
    // up to it.
    return !entrySaysOff(file.read(maximumEntrySize));
}

std::optional<QString> XdgAutostart::setEnabled(bool enabled)
{
    if (!enabled)
        return removeFile(entryPath());
    return writeFile(entryPath(), entryText(m_executable.value_or(executablePath())));
}
