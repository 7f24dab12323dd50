// Launch at login's entry files, written to temporary folders: where the XDG entry goes, and the
// launch agent's property list (the macOS backend is plain file code, so it is checked here).
// The settings panel's switch and the XDG entry's content are checked in tst_settingsview.
#include "core/Autostart.h"
#include "platform/linux/XdgAutostart.h"
#include "platform/macos/LaunchAgentAutostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// One value of a property list, as far as the launch agent uses them.
struct PlistValue {
    QString type; // "string", "true", "false", "array"
    QString text;
    QStringList items; // an array's strings
};

// The top-level dictionary of an XML property list, key by key in file order; the error when
// the document is not one.
QList<std::pair<QString, PlistValue>> readPlist(const QByteArray &bytes, QString *error)
{
    QList<std::pair<QString, PlistValue>> entries;
    QXmlStreamReader xml(bytes);
    const auto fail = [&](const QString &why) {
        *error = why;
        return QList<std::pair<QString, PlistValue>>{};
    };
    if (!xml.readNextStartElement() || xml.name() != u"plist"_s)
        return fail(u"no plist element"_s);
    if (xml.attributes().value(u"version"_s) != u"1.0"_s)
        return fail(u"no version 1.0"_s);
    if (!xml.readNextStartElement() || xml.name() != u"dict"_s)
        return fail(u"no dict"_s);
    while (xml.readNextStartElement()) {
        if (xml.name() != u"key"_s)
            return fail(u"value without a key: "_s + xml.name().toString());
        const QString key = xml.readElementText();
        if (!xml.readNextStartElement())
            return fail(u"key without a value: "_s + key);
        PlistValue value;
        value.type = xml.name().toString();
        if (value.type == u"array"_s) {
            while (xml.readNextStartElement()) {
                if (xml.name() != u"string"_s)
                    return fail(u"not a string in the array"_s);
                value.items << xml.readElementText();
            }
        } else {
            value.text = xml.readElementText();
        }
        entries.append({key, value});
    }
    if (xml.hasError())
        return fail(xml.errorString());
    return entries;
}

} // namespace

class AutostartTest : public QObject
{
    Q_OBJECT

private:
    QByteArray m_home;
    QByteArray m_config;

private slots:
    void init()
    {
        m_home = qgetenv("HOME");
        m_config = qgetenv("XDG_CONFIG_HOME");
    }

    void cleanup()
    {
        qputenv("HOME", m_home);
        if (m_config.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", m_config);
    }

    // The entry goes to $XDG_CONFIG_HOME/autostart, or ~/.config/autostart when the variable is
    // unset, empty or not an absolute path.
    void xdgEntryPath_data()
    {
        QTest::addColumn<QString>("configHome"); // "-": unset
        QTest::addColumn<QString>("expectedFolder"); // under the temporary folder; "~" = home
        QTest::newRow("set") << u"/cfg"_s << u"/cfg"_s;
        QTest::newRow("unset") << u"-"_s << u"~/.config"_s;
        QTest::newRow("empty") << QString() << u"~/.config"_s;
        QTest::newRow("relative") << u"cfg"_s << u"~/.config"_s;
    }

    void xdgEntryPath()
    {
        QFETCH(QString, configHome);
        QFETCH(QString, expectedFolder);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString home = dir.filePath(u"home"_s);
        qputenv("HOME", QFile::encodeName(home));
        if (configHome == u"-"_s)
            qunsetenv("XDG_CONFIG_HOME");
        else if (configHome.startsWith(u'/'))
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + configHome));
        else
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome));

        const QString folder = expectedFolder.startsWith(u'~') ? home + expectedFolder.mid(1)
                                                                : dir.path() + expectedFolder;
        XdgAutostart autostart(u"/usr/bin/vantelo"_s);
        QCOMPARE(autostart.entryPath(), folder + u"/autostart/app.vantelo.Vantelo.desktop"_s);
        QVERIFY(!autostart.setEnabled(true));
        QVERIFY(QFile::exists(folder + u"/autostart/app.vantelo.Vantelo.desktop"_s));
        QVERIFY(autostart.isEnabled());
        QVERIFY(!autostart.setEnabled(false));
        QVERIFY(!QFile::exists(autostart.entryPath()));
        QVERIFY(!autostart.isEnabled());
    }

    // The launch agent: the folder is made, the property list holds exactly the five keys with
    // the executable as the one program argument and KeepAlive false; off removes it, and off
    // with nothing there does not fail.
    void launchAgent_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::newRow("plain") << u"/Applications/Vantelo.app/Contents/MacOS/Vantelo"_s;
        QTest::newRow("characters XML escapes") << u"/Users/a&b/<Apps> \"x\"/Vantelo.app/Contents/MacOS/Vantelo"_s;
    }

    void launchAgent()
    {
        QFETCH(QString, executable);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        LaunchAgentAutostart agent(home.path(), executable);
        const QString path = home.path() + u"/Library/LaunchAgents/app.vantelo.Vantelo.plist"_s;
        QCOMPARE(agent.entryPath(), path);
        QVERIFY(!agent.isEnabled());

        QCOMPARE(agent.setEnabled(true), std::nullopt);
        QVERIFY(agent.isEnabled());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        file.close();
        QVERIFY(bytes.startsWith("<?xml version=\"1.0\""));
        QVERIFY(bytes.contains("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\""));

        QString error;
        const auto entries = readPlist(bytes, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QStringList keys;
        for (const auto &[key, value] : entries)
            keys << key;
        QCOMPARE(keys, (QStringList{u"Label"_s, u"ProgramArguments"_s, u"RunAtLoad"_s, u"KeepAlive"_s,
                                    u"ProcessType"_s}));
        const auto value = [&](const QString &key) { return entries.at(keys.indexOf(key)).second; };
        QCOMPARE(value(u"Label"_s).type, u"string"_s);
        QCOMPARE(value(u"Label"_s).text, u"app.vantelo.Vantelo"_s);
        QCOMPARE(value(u"ProgramArguments"_s).type, u"array"_s);
        QCOMPARE(value(u"ProgramArguments"_s).items, QStringList{executable});
        QCOMPARE(value(u"RunAtLoad"_s).type, u"true"_s);
        QCOMPARE(value(u"KeepAlive"_s).type, u"false"_s);
        QCOMPARE(value(u"ProcessType"_s).type, u"string"_s);
        QCOMPARE(value(u"ProcessType"_s).text, u"Interactive"_s);

        // Enabling again rewrites it.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("stale");
        file.close();
        QCOMPARE(agent.setEnabled(true), std::nullopt);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
        file.close();

        QCOMPARE(agent.setEnabled(false), std::nullopt);
        QVERIFY(!QFile::exists(path));
        QVERIFY(!agent.isEnabled());
        QCOMPARE(agent.setEnabled(false), std::nullopt);
    }

    // A home where the folder cannot be made: the failure names the path and the system's reason.
    void launchAgentFailure()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QFile blocker(home.path() + u"/Library"_s);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        LaunchAgentAutostart agent(home.path(), u"/x/Vantelo"_s);
        const std::optional<QString> failure = agent.setEnabled(true);
        QVERIFY(failure);
        QVERIFY2(failure->startsWith(home.path() + u"/Library/LaunchAgents: "_s), qPrintable(*failure));
        QCOMPARE(failure->mid(failure->indexOf(u": "_s) + 2), QString::fromLocal8Bit(std::strerror(ENOTDIR)));
        QVERIFY(!agent.isEnabled());
    }

    // Switching off when the entry cannot be removed fails with the path and the system's reason,
    // and the entry still reads as on; no entry, or a link to nothing, is no failure. (The
    // superuser is not stopped by a read-only folder, but nobody removes a folder as a file.)
    void switchingOffThatFails_data()
    {
        QTest::addColumn<bool>("launchAgent"); // else the XDG entry
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<int>("error"); // the errno whose text is expected; 0: no failure
        QTest::newRow("XDG: a read-only autostart folder") << false << u"read-only"_s << int(EACCES);
        QTest::newRow("launch agent: a read-only folder") << true << u"read-only"_s << int(EACCES);
        QTest::newRow("launch agent: a folder in the file's place") << true << u"folder"_s << int(EISDIR);
        QTest::newRow("XDG: no entry") << false << u"none"_s << 0;
        QTest::newRow("launch agent: no entry") << true << u"none"_s << 0;
        QTest::newRow("XDG: a link to nothing") << false << u"dangling link"_s << 0;
    }

    void switchingOffThatFails()
    {
        QFETCH(bool, launchAgent);
        QFETCH(QString, obstacle);
        QFETCH(int, error);
        if (obstacle == u"read-only"_s && ::geteuid() == 0)
            QSKIP("running as root: a read-only folder does not stop removing");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
        std::unique_ptr<Autostart> autostart;
        if (launchAgent)
            autostart = std::make_unique<LaunchAgentAutostart>(dir.path(), u"/x/Vantelo"_s);
        else
            autostart = std::make_unique<XdgAutostart>(u"/x/vantelo"_s);
        const QString path = autostart->entryPath();
        const QString folder = QFileInfo(path).absolutePath();

        if (obstacle == u"read-only"_s) {
            QCOMPARE(autostart->setEnabled(true), std::nullopt);
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        } else if (obstacle == u"folder"_s) {
            QVERIFY(QDir().mkpath(path + u"/inside"_s));
        } else if (obstacle == u"dangling link"_s) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::link(dir.filePath(u"nothing"_s), path));
        }

        const std::optional<QString> failure = autostart->setEnabled(false);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        if (error == 0) {
            QCOMPARE(failure, std::nullopt);
            QVERIFY(!QFileInfo(path).exists() && !QFileInfo(path).isSymLink());
            QVERIFY(!autostart->isEnabled());
            return;
        }
        QCOMPARE(failure, std::optional<QString>(path + u": "_s + QString::fromLocal8Bit(std::strerror(error))));
        QVERIFY(QFileInfo::exists(path));
        if (obstacle == u"read-only"_s)
            QVERIFY(autostart->isEnabled());
    }
};

QTEST_GUILESS_MAIN(AutostartTest)
#include "tst_autostart.moc"
