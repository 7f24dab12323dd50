/*
 * Starts the program at login through a property list in the LaunchAgents folder of the home
 * directory. Turning it on writes a newly built list, turning it off removes the file, and the
 * state comes from the file's presence alone, whatever it says inside.
 */
#include "platform/macos/LaunchAgentAutostart.h"

#include "settings/Config.h"

#include <QDir>
#include <QFileInfo>
#include <QXmlStreamWriter>

using namespace Qt::StringLiterals;

LaunchAgentAutostart::LaunchAgentAutostart(QString home, std::optional<QString> executable)
    : m_home(home.isEmpty() ? QDir::homePath() : std::move(home))
    , m_executable(std::move(executable))
{
}

QString LaunchAgentAutostart::entryPath() const
{
    return m_home + u"/Library/LaunchAgents/"_s + Config::applicationId() + u".plist"_s;
}

QByteArray LaunchAgentAutostart::propertyList(const QString &label, const QString &executable)
{
    QByteArray bytes;
    // The writer escapes text itself, so a path with an ampersand is written as &amp; and needs no
    // preparation by the caller.
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(1);
    xml.writeStartDocument();
    xml.writeDTD(u"<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                 u"\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"_s);
    xml.writeStartElement(u"plist"_s);
    xml.writeAttribute(u"version"_s, u"1.0"_s);
    xml.writeStartElement(u"dict"_s);
    // In a dict each key element is followed directly by its value, so the two calls of a pair
    // must stay together.
    xml.writeTextElement(u"key"_s, u"Label"_s);
    xml.writeTextElement(u"string"_s, label);
    xml.writeTextElement(u"key"_s, u"ProgramArguments"_s);
    // Each array item is one whole argument, so a path with spaces needs no quotes.
    xml.writeStartElement(u"array"_s);
    xml.writeTextElement(u"string"_s, executable);
    xml.writeEndElement();
    xml.writeTextElement(u"key"_s, u"RunAtLoad"_s);
    // Property lists write booleans as empty elements, not as text in a string element.
    xml.writeEmptyElement(u"true"_s);
    // Quitting the program stays quitting: the service manager does not start it again.
    xml.writeTextElement(u"key"_s, u"KeepAlive"_s);
    xml.writeEmptyElement(u"false"_s);
    xml.writeTextElement(u"key"_s, u"ProcessType"_s);
    xml.writeTextElement(u"string"_s, u"Interactive"_s);
    xml.writeEndElement(); // dict
    xml.writeEndElement(); // plist
    xml.writeEndDocument();
    return bytes;
}

bool LaunchAgentAutostart::isEnabled() const
{
    return QFileInfo::exists(entryPath());
}

std::optional<QString> LaunchAgentAutostart::setEnabled(bool enabled)
{
    if (!enabled)
        return removeFile(entryPath());
    return writeFile(entryPath(),
                     propertyList(Config::applicationId(), m_executable.value_or(executablePath())));
}
