// vantelo --history: the export of a small recorded history as CSV and JSON (exact), --since as a
// local date, and the real program's answers: an empty history (the file is never made), the file
// under XDG_STATE_HOME, a file it cannot open left as it is, and the switch pairings that end with
// status 2.

#include "app/HistoryCommand.h"
#include "app/LaunchOptions.h"
#include "portfolio/LongHistory.h"
#include "portfolio/ValueHistory.h"
#include "settings/Preferences.h"
#include "support/Processes.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <ctime>

using namespace Qt::StringLiterals;

namespace {

// Whether this build carries the address sanitizer (GCC defines the macro; clang answers the feature).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

qint64 utc(int day, int hour, int ms = 0)
{
    return QDateTime(QDate(2026, 12, day), QTime(hour, 0), QTimeZone::utc()).toMSecsSinceEpoch() + ms;
}

// A point of the 48-hour series (copied in without accounts), then two loads: two accounts
// named alike, a name with a comma and quotes, an account missing from a load, a negative total
// and milliseconds that the export leaves out.
void recordFixture(const QString &path)
{
    ValueHistory::saveHistory(Keys::portfolioHistory, {{double(utc(14, 8)) / 1000, 1000}});
    LongHistory history(path);
    QVERIFY(history.record(LongHistory::Sample{
        utc(15, 10), 1500.5, {{u"A1"_s, u"Брокерский счёт"_s, 1000.25}, {u"A2"_s, u"ИИС"_s, 500.25}}}));
    QVERIFY(history.record(LongHistory::Sample{utc(16, 10, 750),
                                               -20,
                                               {{u"A1"_s, u"Брокерский счёт"_s, -30},
                                                {u"A3"_s, u"ИИС"_s, 10},
                                                {u"A4"_s, u"Счёт \"Мечта\", 2"_s, 0}}}));
}

const QByteArray fixtureCsv = "time,total,Брокерский счёт,ИИС (A2),ИИС (A3),\"Счёт \"\"Мечта\"\", 2\"\r\n"
                              "2026-12-14T08:00:00Z,1000.00,,,,\r\n"
                              "2026-12-15T10:00:00Z,1500.50,1000.25,500.25,,\r\n"
                              "2026-12-16T10:00:00Z,-20.00,-30.00,,10.00,0.00\r\n";

// (Plain literals: moc does not read raw strings.)
const QByteArray fixtureJson =
    "[{\"accounts\":{},\"time\":\"2026-12-14T08:00:00Z\",\"total\":1000},"
    "{\"accounts\":{\"A1\":{\"name\":\"Брокерский счёт\",\"total\":1000.25},"
    "\"A2\":{\"name\":\"ИИС\",\"total\":500.25}},\"time\":\"2026-12-15T10:00:00Z\",\"total\":1500.5},"
    "{\"accounts\":{\"A1\":{\"name\":\"Брокерский счёт\",\"total\":-30},\"A3\":{\"name\":\"ИИС\",\"total\":10},"
    "\"A4\":{\"name\":\"Счёт \\\"Мечта\\\", 2\",\"total\":0}},\"time\":\"2026-12-16T10:00:00Z\",\"total\":-20}]\n";

void useZone(const QByteArray &zone)
{
    qputenv("TZ", zone);
    tzset();
}

} // namespace

class HistoryExportTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        Preferences::setSharedFilePath(m_dir->filePath(u"config/vantelo/preferences.json"_s));
    }

    void cleanup()
    {
        useZone("UTC");
        Preferences::setSharedFilePath(QString());
        m_dir.reset();
    }

    void csvAndJson_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("csv") << int(LaunchOptions::HistoryFormat::csv) << fixtureCsv;
        QTest::newRow("json") << int(LaunchOptions::HistoryFormat::json) << fixtureJson;
    }

    void csvAndJson()
    {
        QFETCH(int, format);
        QFETCH(QByteArray, expected);
        const QString path = m_dir->filePath(u"history.sqlite"_s);
        recordFixture(path);
        LongHistory history(path);
        QByteArray out;
        QStringList errors;
        const int code = HistoryCommand::run(
            history, LaunchOptions::HistoryFormat(format), std::nullopt, [&out](const QByteArray &text) { out += text; },
            [&errors](const QString &line) { errors << line; });
        QCOMPARE(code, 0);
        QVERIFY(errors.isEmpty());
        QCOMPARE(out, expected);
    }

    void sinceIsALocalDate_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDate>("since");
        QTest::addColumn<int>("rows");
        QTest::newRow("UTC, the first day") << QByteArray("UTC") << QDate(2026, 12, 14) << 3;
        // 2026-12-14 08:00 UTC is 22:00 on the 13th in Honolulu, so the 14th there begins later.
        QTest::newRow("Honolulu, the same date") << QByteArray("Pacific/Honolulu") << QDate(2026, 12, 14) << 2;
        QTest::newRow("the last day") << QByteArray("UTC") << QDate(2026, 12, 16) << 1;
        QTest::newRow("after the last day") << QByteArray("UTC") << QDate(2026, 12, 17) << 0;
    }

    void sinceIsALocalDate()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDate, since);
        QFETCH(int, rows);
        const QString path = m_dir->filePath(u"history.sqlite"_s);
        recordFixture(path);
        useZone(zone);
        LongHistory history(path);
        QByteArray out;
        QCOMPARE(HistoryCommand::run(
                     history, LaunchOptions::HistoryFormat::csv, since, [&out](const QByteArray &text) { out += text; },
                     [](const QString &) {}),
                 0);
        const QList<QByteArray> lines = out.split('\n');
        // The header always, with every account ever seen; then the rows from that day on.
        QCOMPARE(lines.first(), fixtureCsv.split('\n').first());
        QCOMPARE(lines.size() - 2, rows);
        QVERIFY(fixtureCsv.endsWith(out.mid(lines.first().size() + 1)));
    }

    void program_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("recorded"); // the fixture is in the state folder
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QString>("error"); // a part of the message; empty: none
        QTest::newRow("empty, csv") << QStringList{u"--history"_s} << false << 0 << QByteArray("time,total\r\n")
                                    << QString();
        QTest::newRow("empty, json") << QStringList{u"--history"_s, u"--format"_s, u"json"_s} << false << 0
                                     << QByteArray("[]\n") << QString();
        QTest::newRow("recorded, csv") << QStringList{u"--format"_s, u"csv"_s, u"--history"_s} << true << 0
                                       << fixtureCsv << QString();
        QTest::newRow("recorded, since") << QStringList{u"--history"_s, u"--since"_s, u"2026-12-16"_s} << true << 0
                                         << QByteArray(fixtureCsv.split('\n').first() + '\n'
                                                       + "2026-12-16T10:00:00Z,-20.00,-30.00,,10.00,0.00\r\n")
                                         << QString();
        QTest::newRow("waybar with history")
            << QStringList{u"--history"_s, u"--format"_s, u"waybar"_s} << false << 2 << QByteArray()
            << u"--format takes \"csv\" or \"json\" with --history"_s;
        QTest::newRow("csv with print") << QStringList{u"--print"_s, u"--format"_s, u"csv"_s} << false << 2
                                        << QByteArray() << u"--format takes \"plain\" or \"waybar\" with --print"_s;
        QTest::newRow("format alone") << QStringList{u"--format"_s, u"json"_s} << false << 2 << QByteArray()
                                      << u"--format goes with --print, --history or --dividends"_s;
        QTest::newRow("format without a word") << QStringList{u"--history"_s, u"--format"_s} << false << 2
                                               << QByteArray() << u"--format takes"_s;
        QTest::newRow("print and history") << QStringList{u"--print"_s, u"--history"_s} << false << 2 << QByteArray()
                                           << u"--print and --history do not go together"_s;
        QTest::newRow("no such day") << QStringList{u"--history"_s, u"--since"_s, u"2026-02-30"_s} << false << 2
                                     << QByteArray() << u"--since takes a date as YYYY-MM-DD"_s;
        QTest::newRow("not a date") << QStringList{u"--history"_s, u"--since"_s, u"yesterday"_s} << false << 2
                                    << QByteArray() << u"YYYY-MM-DD"_s;
        QTest::newRow("a date without its zeros") << QStringList{u"--history"_s, u"--since"_s, u"2026-1-5"_s} << false
                                                  << 2 << QByteArray() << u"YYYY-MM-DD"_s;
        QTest::newRow("since without a date") << QStringList{u"--history"_s, u"--since"_s} << false << 2
                                              << QByteArray() << u"YYYY-MM-DD"_s;
        QTest::newRow("since without history") << QStringList{u"--since"_s, u"2026-12-01"_s} << false << 2
                                               << QByteArray() << u"--since goes with --history"_s;
        // The upcoming dividends kept beside the history: none here.
        QTest::newRow("dividends, empty, json") << QStringList{u"--dividends"_s, u"--format"_s, u"json"_s} << false << 0
                                                << QByteArray("[]\n") << QString();
        QTest::newRow("dividends, recorded, csv")
            << QStringList{u"--dividends"_s} << true << 0
            << QByteArray("ticker,instrumentId,recordDate,lastBuyDate,paymentDate,perShare,currency,pieces,expectedRub\r\n")
            << QString();
        QTest::newRow("waybar with dividends")
            << QStringList{u"--dividends"_s, u"--format"_s, u"waybar"_s} << false << 2 << QByteArray()
            << u"--format takes \"csv\" or \"json\" with --dividends"_s;
        QTest::newRow("print and dividends") << QStringList{u"--print"_s, u"--dividends"_s} << false << 2
                                             << QByteArray() << u"--print and --dividends do not go together"_s;
        QTest::newRow("history and dividends") << QStringList{u"--dividends"_s, u"--history"_s} << false << 2
                                               << QByteArray() << u"--history and --dividends do not go together"_s;
    }

    // The real program, without a display, in a home of its own; it makes no request (there is
    // no token and no gateway) and needs no bus.
    void program()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, recorded);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QString, error);
        const QString state = m_dir->filePath(u"state"_s);
        if (recorded) {
            QVERIFY(QDir().mkpath(state + u"/vantelo"_s));
            recordFixture(state + u"/vantelo/history.sqlite"_s);
        }
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, m_dir->path());
        environment.insert(u"XDG_CONFIG_HOME"_s, m_dir->filePath(u"config"_s));
        environment.insert(u"XDG_STATE_HOME"_s, state);
        environment.remove(u"DISPLAY"_s);
        environment.remove(u"WAYLAND_DISPLAY"_s);
        environment.remove(u"QT_QPA_PLATFORM"_s);
        environment.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
        process.setProcessEnvironment(environment);
        process.start(QCoreApplication::applicationDirPath() + u"/vantelo"_s, arguments);
        QVERIFY(Fixtures::finishWithEventLoop(process, 20'000));
        QCOMPARE(process.exitCode(), exitCode);
        QCOMPARE(process.readAllStandardOutput(), out);
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        if (error.isEmpty())
            QVERIFY2(errors.isEmpty(), qPrintable(errors));
        else
            QVERIFY2(errors.startsWith(u"vantelo: "_s) && errors.contains(error), qPrintable(errors));
        // An export only reads: it never makes the database.
        QCOMPARE(QFile::exists(state + u"/vantelo/history.sqlite"_s), recorded);
        QVERIFY(QDir(state + u"/vantelo"_s).entryList({u"history.sqlite.*"_s}).isEmpty());
    }

    // XDG_STATE_HOME counts only as an absolute path; otherwise ~/.local/state.
    void stateFolder_data()
    {
        QTest::addColumn<QString>("stateHome"); // null: unset
        QTest::addColumn<QString>("expected");  // under the home
        QTest::newRow("absolute") << u"<home>/xdg-state"_s << u"xdg-state/vantelo/history.sqlite"_s;
        QTest::newRow("relative") << u"xdg-state"_s << u".local/state/vantelo/history.sqlite"_s;
        QTest::newRow("empty") << QString(u""_s) << u".local/state/vantelo/history.sqlite"_s;
        QTest::newRow("unset") << QString() << u".local/state/vantelo/history.sqlite"_s;
    }

    void stateFolder()
    {
        QFETCH(QString, stateHome);
        QFETCH(QString, expected);
        QVERIFY(QDir().mkpath(QFileInfo(m_dir->filePath(expected)).absolutePath()));
        recordFixture(m_dir->filePath(expected));
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, m_dir->path());
        environment.insert(u"XDG_CONFIG_HOME"_s, m_dir->filePath(u"config"_s));
        if (stateHome.isNull())
            environment.remove(u"XDG_STATE_HOME"_s);
        else
            environment.insert(u"XDG_STATE_HOME"_s, QString(stateHome).replace(u"<home>"_s, m_dir->path()));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(m_dir->path());
        process.start(QCoreApplication::applicationDirPath() + u"/vantelo"_s, {u"--history"_s});
        QVERIFY(Fixtures::finishWithEventLoop(process, 20'000));
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(process.readAllStandardOutput(), fixtureCsv);
    }

    // A sound history the export cannot open this time (out of file descriptors, its journal
    // in the way) or a file that is no database: the export fails with status 1
    // or prints what it could read, and leaves the file as it was. Only the running program sets
    // a damaged file aside.
    void exportLeavesAFileItCannotOpen_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("file descriptors run out") << u"descriptors"_s;
        QTest::newRow("its journal cannot be made") << u"journal"_s;
        QTest::newRow("not a database") << u"garbage"_s;
    }

    void exportLeavesAFileItCannotOpen()
    {
        QFETCH(QString, obstacle);
        // The sanitizers' runtime probes memory through a pipe of its own: out of descriptors it
        // takes every object for a bad one and aborts the program before it can answer.
        if (sanitized && obstacle == u"descriptors"_s)
            QSKIP("the sanitizers need descriptors of their own");
        const QString state = m_dir->filePath(u"state"_s);
        const QString path = state + u"/vantelo/history.sqlite"_s;
        QVERIFY(QDir().mkpath(state + u"/vantelo"_s));
        if (obstacle == u"garbage"_s) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("these are not the pages of a database\n");
        } else {
            recordFixture(path);
        }
        if (obstacle == u"journal"_s) { // a folder in the way of the journal
            QFile::remove(path + u"-wal"_s);
            QVERIFY(QDir().mkdir(path + u"-wal"_s));
        }
        QFile original(path);
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray before = original.readAll();
        original.close();

        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, m_dir->path());
        environment.insert(u"XDG_CONFIG_HOME"_s, m_dir->filePath(u"config"_s));
        environment.insert(u"XDG_STATE_HOME"_s, state);
        environment.insert(u"QT_LOGGING_RULES"_s, u"vantelo.*.warning=true"_s);
        process.setProcessEnvironment(environment);
        const QString program = QCoreApplication::applicationDirPath() + u"/vantelo"_s;
        if (obstacle == u"descriptors"_s) // as a user's shell would start it
            process.start(u"bash"_s, {u"-c"_s, u"ulimit -n 6 && exec \"$0\" --history"_s, program});
        else
            process.start(program, {u"--history"_s});
        QVERIFY(Fixtures::finishWithEventLoop(process, 20'000));
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(!errors.contains(u"moved aside"_s), qPrintable(errors));
        if (process.exitCode() == 0) {
            QVERIFY(obstacle != u"garbage"_s);
            QCOMPARE(process.readAllStandardOutput(), fixtureCsv);
        } else {
            QCOMPARE(process.exitCode(), 1);
            QVERIFY2(errors.contains(u"vantelo: the value history cannot be opened"_s), qPrintable(errors));
        }
        QVERIFY(QDir(state + u"/vantelo"_s).entryList({u"history.sqlite.damaged-*"_s}).isEmpty());
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(original.readAll(), before);
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

QTEST_GUILESS_MAIN(HistoryExportTest)
#include "tst_historyexport.moc"
