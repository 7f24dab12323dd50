// `vantelo --print`: from the running program's status on the bus, or one load of its own against
// the HTTPS test gateway; the bar's title or waybar's JSON, the exit status, the history point a
// load of its own records, following the running program, and what a one-shot command leaves
// alone (the dividend watcher's state).
#include "app/GreetCommand.h"
#include "app/PrintCommand.h"
#include "platform/linux/SingleInstance.h"
#include "app/StatusPublisher.h"
#include "announcements/DividendNotifier.h"
#include "portfolio/LongHistory.h"
#include "portfolio/PortfolioStore.h"
#include "portfolio/ValueHistory.h"
#include "settings/Config.h"
#include "support/Fixtures.h"
#include "support/Processes.h"
#include "support/RecordingNotificationSink.h"
#include "support/RecordingSpeechEngine.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <csignal>
#include <sys/types.h>

using namespace Qt::StringLiterals;
using namespace Fixtures;

namespace {
const QString token = u"t.Print-Secret-Token"_s;

// The running program as the bus sees it: its own connection owning the application id, the
// object at the id's path, a store that loads from the test gateway and the status publisher.
class RunningProgram
{
public:
    explicit RunningProgram(const TInvestClient::Options &options)
        : m_name(u"running-program-"_s + QString::number(++s_count))
        , m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name))
        , m_path(SingleInstance::objectPath(Config::applicationId()))
        , m_store(Bank::tbank, u"t.Program-Token"_s, options)
    {
        m_store.setRefreshInterval(3'600'000);
        // As the program does: the name and the object first, then its status.
        m_registered = m_bus.registerService(Config::applicationId())
                       && m_bus.registerObject(m_path, &m_exported, QDBusConnection::ExportAdaptors);
        m_publisher = std::make_unique<StatusPublisher>(m_store, &m_exported, m_bus, m_path);
    }
    ~RunningProgram() { quit(); }

    bool isRegistered() const { return m_registered; }
    PortfolioStore &store() { return m_store; }
    const StatusPublisher &publisher() const { return *m_publisher; }

    // One load; true once its status is on the bus.
    bool load()
    {
        m_store.refresh();
        return QTest::qWaitFor([&] { return !m_store.isLoading() && m_publisher->status().isSettled(); }, 20'000);
    }

    void quit()
    {
        if (!m_publisher)
            return;
        m_publisher.reset();
        m_bus.unregisterObject(m_path);
        m_bus.unregisterService(Config::applicationId());
        QDBusConnection::disconnectFromBus(m_name);
    }

private:
    static inline int s_count = 0;
    QString m_name;
    QDBusConnection m_bus;
    QString m_path;
    QObject m_exported;
    PortfolioStore m_store;
    std::unique_ptr<StatusPublisher> m_publisher;
    bool m_registered = false;
};

} // namespace

class PrintTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Environment> env;
    std::unique_ptr<FakeGateway> gateway;
    std::unique_ptr<LongHistory> longHistory;

    struct Run {
        int exitCode = -1;
        QStringList out;
        QStringList err;
    };

    // Serves two accounts with `units` each, or fails GetAccounts with `status`.
    void serve(int status, const QString &units = u"617283"_s)
    {
        gateway->setReply(accountsPath(), FakeGateway::Reply::json(accountsReply(
                                              {account(u"A1"_s, u"Брокерский"_s), account(u"A2"_s, u"ИИС"_s)})));
        gateway->setReply(portfolioPath(), FakeGateway::Reply::json(portfolioReply(money(units), {})));
        gateway->setReply(bankAccountsPath(), FakeGateway::Reply::json(bankAccountsReply({})));
        gateway->setReply(operationsPath(), FakeGateway::Reply::json(operationsReply({})));
        if (status != 200)
            gateway->setReply(accountsPath(), FakeGateway::Reply::json("service unavailable", status));
    }

    // The requests that carried the command's own token (not the running program's).
    int ownRequests() const
    {
        int count = 0;
        for (const FakeGateway::Request &request : gateway->requests())
            count += request.header("Authorization") == "Bearer " + token.toUtf8() ? 1 : 0;
        return count;
    }

    // Runs the command as it stands; the gateway's replies are left as they are.
    Run runCommand(LaunchOptions::PrintFormat format)
    {
        Run result;
        PrintCommand command(format, clientOptions(*gateway), [&](const QString &line) { result.out << line; },
                             [&](const QString &line) { result.err << line; });
        command.setHistory(longHistory.get());
        command.setTokens(&Fixtures::tokens());
        QSignalSpy finished(&command, &PrintCommand::finished);
        command.start();
        if (finished.isEmpty() && !finished.wait(20'000))
            return result;
        result.exitCode = finished.first().first().toInt();
        // The token is a secret: no line shows it, whatever happened.
        for (const QString &line : result.out + result.err)
            [&] { QVERIFY2(!line.contains(token), qPrintable(line)); }();
        return result;
    }

    // Serves two accounts with `units` in all, or fails GetAccounts with `status`; runs the command.
    Run run(LaunchOptions::PrintFormat format, bool withToken, int status)
    {
        serve(status);
        if (withToken)
            env->secrets().entries.insert(u"token.tbank"_s, token);
        return runCommand(format);
    }

    // The real program with private settings, waiting with the event loop running (so a running
    // program in this process answers it); returns its exit code, or -1 when it did not end.
    int runProgram(const QStringList &arguments, QString *out, QString *errors)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, env->dir());
        environment.insert(u"XDG_CONFIG_HOME"_s, env->dir() + u"/config"_s);
        environment.insert(u"TINVEST_TOKEN"_s, token);
        process.setProcessEnvironment(environment);
        process.start(QCoreApplication::applicationDirPath() + u"/vantelo"_s, arguments);
        if (!finishWithEventLoop(process, 20'000))
            return -1;
        *out = QString::fromUtf8(process.readAllStandardOutput());
        *errors = QString::fromUtf8(process.readAllStandardError());
        return process.exitCode();
    }

private slots:
    void init()
    {
        Fixtures::speaker().setEngine(nullptr);
        QTest::failOnWarning(QRegularExpression(u".*"_s));
        qunsetenv("TINVEST_TOKEN");
        env = std::make_unique<Environment>();
        Config::setLanguage(AppLanguage::ru);
        gateway = std::make_unique<FakeGateway>();
        QVERIFY(gateway->isListening());
        longHistory = std::make_unique<LongHistory>(env->dir() + u"/history.sqlite"_s);
    }

    void cleanup()
    {
        longHistory.reset();
        gateway.reset();
        env.reset();
    }

    void plain_data()
    {
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("error"); // a part of the one error line; null: no error line
        QTest::newRow("total") << true << 200 << 0 << u"1.23 млн ₽"_s << QString();
        QTest::newRow("gateway fails") << true << 503 << 1 << u"⚠"_s << u"503"_s;
        QTest::newRow("no token") << false << 200 << 1 << u"⚠"_s << u"TINVEST_TOKEN"_s;
    }

    void plain()
    {
        QFETCH(bool, withToken);
        QFETCH(int, status);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, error);

        const Run result = run(LaunchOptions::PrintFormat::plain, withToken, status);

        QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(result.out, QStringList{out});
        if (error.isNull()) {
            QVERIFY(result.err.isEmpty());
        } else {
            QCOMPARE(result.err.size(), 1);
            QVERIFY2(result.err.first().contains(error), qPrintable(result.err.first()));
        }
        // Like the refresh cycle's load: a successful one adds the history point, a failed one none.
        const auto history = ValueHistory::loadHistory(Keys::portfolioHistory);
        QCOMPARE(history.size(), exitCode == 0 ? 1 : 0);
        if (exitCode == 0)
            QCOMPARE(history.first().v, 1'234'566.0);
        // And the long history the point with its accounts.
        const QList<LongHistory::Sample> samples = longHistory->samples();
        QCOMPARE(samples.size(), exitCode == 0 ? 1 : 0);
        if (exitCode == 0) {
            QCOMPARE(samples.first().total, 1'234'566.0);
            QCOMPARE(samples.first().accounts,
                     (QList<LongHistory::AccountValue>{{u"A1"_s, u"Брокерский"_s, 617'283}, {u"A2"_s, u"ИИС"_s, 617'283}}));
        }
        QCOMPARE(gateway->requests().isEmpty(), !withToken);
    }

    void waybar_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("cssClass");
        QTest::addColumn<QStringList>("tooltipParts");
        QTest::newRow("ok") << 200 << u"1.23 млн ₽"_s << u"ok"_s
                            << QStringList{u"Брокерский: 617 283 ₽"_s, u"ИИС: 617 283 ₽"_s, u"За день: 0 ₽"_s};
        QTest::newRow("error") << 503 << u"⚠"_s << u"error"_s << QStringList{u"503"_s};
    }

    void waybar()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        QFETCH(QString, cssClass);
        QFETCH(QStringList, tooltipParts);

        const Run result = run(LaunchOptions::PrintFormat::waybar, true, status);

        QCOMPARE(result.exitCode, status == 200 ? 0 : 1);
        QCOMPARE(result.out.size(), 1); // waybar reads one line per update
        QVERIFY(!result.out.first().contains(u'\n'));
        QJsonParseError parseError;
        const QJsonDocument json = QJsonDocument::fromJson(result.out.first().toUtf8(), &parseError);
        QVERIFY2(json.isObject(), qPrintable(parseError.errorString()));
        const QJsonObject object = json.object();
        QCOMPARE(object.value(u"text"_s).toString(), text);
        QCOMPARE(object.value(u"class"_s).toString(), cssClass);
        QVERIFY(!object.contains(u"percentage"_s));
        const QString tooltip = object.value(u"tooltip"_s).toString();
        for (const QString &part : tooltipParts)
            QVERIFY2(tooltip.contains(part), qPrintable(tooltip));
    }

    // waybar reads `text` and `tooltip` as Pango markup: an account's name or an error page that
    // holds "&", "<" or ">" arrives escaped, so waybar shows it as it is instead of dropping the
    // tooltip. The plain line stays as it is.
    void waybarOutputIsMarkupSafe_data()
    {
        QTest::addColumn<QString>("name");  // the second account's name
        QTest::addColumn<int>("status");    // GetAccounts fails with it, with `body`
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("tooltip"); // a part of the tooltip as waybar gets it
        QTest::newRow("an account named with & < >") << u"Tom & Jerry <IIS>"_s << 200 << QByteArray()
                                                     << u"Tom &amp; Jerry &lt;IIS&gt;: 617 283 ₽"_s;
        QTest::newRow("entities stay text") << u"A &amp; B"_s << 200 << QByteArray() << u"A &amp;amp; B: "_s;
        QTest::newRow("an HTML error page") << u"ИИС"_s << 502
                                            << QByteArray("<html><body><h1>502 Bad Gateway</h1></body></html>")
                                            << u"HTTP 502: &lt;html&gt;&lt;body&gt;&lt;h1&gt;502 Bad Gateway&lt;/h1&gt;"_s;
    }

    void waybarOutputIsMarkupSafe()
    {
        QFETCH(QString, name);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, tooltip);
        serve(200);
        gateway->setReply(accountsPath(), status == 200 ? FakeGateway::Reply::json(accountsReply(
                                                              {account(u"A1"_s, u"Брокерский"_s), account(u"A2"_s, name)}))
                                                        : FakeGateway::Reply::json(body, status));
        env->secrets().entries.insert(u"token.tbank"_s, token);

        const Run waybar = runCommand(LaunchOptions::PrintFormat::waybar);

        QCOMPARE(waybar.out.size(), 1);
        const QJsonObject object = QJsonDocument::fromJson(waybar.out.first().toUtf8()).object();
        const QString shown = object.value(u"tooltip"_s).toString();
        QVERIFY2(shown.contains(tooltip), qPrintable(shown));
        for (const QString &field : {object.value(u"text"_s).toString(), shown}) {
            // Nothing left that markup would read: every "&" starts one of the three escapes.
            QVERIFY2(!field.contains(u'<') && !field.contains(u'>'), qPrintable(field));
            QVERIFY2(!QString(field).remove(u"&amp;"_s).remove(u"&lt;"_s).remove(u"&gt;"_s).contains(u'&'),
                     qPrintable(field));
        }
        // The error line on standard error and the plain line are not markup.
        if (status != 200)
            QVERIFY2(waybar.err.value(0).contains(QString::fromUtf8(body)), qPrintable(waybar.err.value(0)));
        const Run plain = runCommand(LaunchOptions::PrintFormat::plain);
        QCOMPARE(plain.out, QStringList{status == 200 ? u"1.23 млн ₽"_s : u"⚠"_s});
    }

    // The running program answers: the same line and exit status as a load of its own would
    // give, without a request of the command's to the gateway.
    void fromTheRunningProgram_data()
    {
        QTest::addColumn<bool>("waybarFormat");
        QTest::addColumn<int>("status"); // what the gateway answers the running program
        QTest::addColumn<bool>("hidden"); // amounts hidden
        QTest::newRow("total") << false << 200 << false;
        QTest::newRow("total, waybar") << true << 200 << false;
        QTest::newRow("error") << false << 503 << false;
        QTest::newRow("error, waybar") << true << 503 << false;
        QTest::newRow("total hidden") << false << 200 << true;
        QTest::newRow("total hidden, waybar") << true << 200 << true;
    }

    void fromTheRunningProgram()
    {
        QFETCH(bool, waybarFormat);
        QFETCH(int, status);
        QFETCH(bool, hidden);
        Config::write(Keys::privacyMode, hidden);
        const auto format = waybarFormat ? LaunchOptions::PrintFormat::waybar : LaunchOptions::PrintFormat::plain;
        const Run byItself = run(format, true, status);
        QCOMPARE(byItself.exitCode, status == 200 ? 0 : 1);
        if (hidden) {
            // Masked, and not one digit of an amount left.
            QCOMPARE(byItself.out.size(), 1);
            QVERIFY2(byItself.out.first().contains(u"••• ₽"_s), qPrintable(byItself.out.first()));
            QVERIFY2(!byItself.out.first().contains(QRegularExpression(u"[0-9]"_s)), qPrintable(byItself.out.first()));
        }

        RunningProgram program(clientOptions(*gateway));
        QVERIFY(program.isRegistered());
        QVERIFY(program.load());
        serve(200, u"1000"_s); // what a load of the command's own would now find
        const int before = ownRequests();

        const Run fromProgram = runCommand(format);

        QCOMPARE(fromProgram.out, byItself.out);
        QCOMPARE(fromProgram.err, byItself.err);
        QCOMPARE(fromProgram.exitCode, byItself.exitCode);
        QCOMPARE(ownRequests(), before);
    }

    // A program that has gone, or one that does not answer within a second, leaves the command
    // to load by itself.
    void loadsByItselfWithoutAnAnsweringProgram_data()
    {
        QTest::addColumn<bool>("stalled");
        QTest::newRow("program gone") << false;
        QTest::newRow("program stalled") << true;
    }

    void loadsByItselfWithoutAnAnsweringProgram()
    {
        QFETCH(bool, stalled);
        QProcess stalledProgram;
        auto cleanup = qScopeGuard([&] {
            if (stalledProgram.state() != QProcess::NotRunning) {
                ::kill(pid_t(stalledProgram.processId()), SIGCONT);
                stalledProgram.kill();
                stalledProgram.waitForFinished();
            }
        });
        if (stalled) {
            // The real program owns the name, then stops answering.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(u"HOME"_s, env->dir());
            environment.insert(u"XDG_CONFIG_HOME"_s, env->dir() + u"/config"_s);
            environment.remove(u"TINVEST_TOKEN"_s);
            stalledProgram.setProcessEnvironment(environment);
            stalledProgram.start(QCoreApplication::applicationDirPath() + u"/vantelo"_s, QStringList());
            QVERIFY(QTest::qWaitFor([] {
                return QDBusConnection::sessionBus().interface()->isServiceRegistered(Config::applicationId()).value();
            }, 20'000));
            QCOMPARE(::kill(pid_t(stalledProgram.processId()), SIGSTOP), 0);
        } else {
            serve(200, u"5"_s);
            RunningProgram program(clientOptions(*gateway));
            QVERIFY(program.load());
        }
        serve(200);
        env->secrets().entries.insert(u"token.tbank"_s, token);
        QElapsedTimer elapsed;
        elapsed.start();

        const Run result = runCommand(LaunchOptions::PrintFormat::plain);

        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, QStringList{u"1.23 млн ₽"_s});
        QVERIFY(ownRequests() > 0);
        // Bounded by the one-second question, not by the stalled program.
        QVERIFY2(elapsed.elapsed() < 10'000, qPrintable(QString::number(elapsed.elapsed())));
    }

    // The real program's --print beside a running program: its answer without a request, and a
    // load of its own once the running program has gone (here to a gateway that refuses).
    void realProgramBesideTheRunningOne()
    {
        serve(200);
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        QUrl refused = gateway->baseUrl();
        refused.setPort(closed.serverPort());
        closed.close();
        Preferences preferences(env->dir() + u"/config/vantelo/preferences.json"_s);
        preferences.setValue(u"brokerBaseURL"_s, refused.toString());
        preferences.setValue(u"language"_s, u"ru"_s);
        preferences.sync();

        auto program = std::make_unique<RunningProgram>(clientOptions(*gateway));
        QVERIFY(program->load());
        const QString waybarLine = program->publisher().status().line(LaunchOptions::PrintFormat::waybar);
        QString out;
        QString errors;
        QCOMPARE(runProgram({u"--print"_s}, &out, &errors), 0);
        QCOMPARE(out, u"1.23 млн ₽\n"_s);
        QCOMPARE(runProgram({u"--print"_s, u"--format"_s, u"waybar"_s}, &out, &errors), 0);
        QCOMPARE(out, waybarLine + u'\n');
        QVERIFY(errors.isEmpty());

        program.reset();
        QCOMPARE(runProgram({u"--print"_s}, &out, &errors), 1);
        QCOMPARE(out, u"⚠\n"_s);
        QVERIFY2(errors.startsWith(u"vantelo: "_s) && errors.contains(u"refused"_s, Qt::CaseInsensitive),
                 qPrintable(errors));
        QVERIFY(!out.contains(token) && !errors.contains(token));
    }

    // Following: a line for each change of the running program's status and none of its own
    // requests; when the program quits it carries on by itself at once.
    void followsTheRunningProgramThenCarriesOn()
    {
        env->secrets().entries.insert(u"token.tbank"_s, token);
        serve(200, u"500000"_s);
        RunningProgram program(clientOptions(*gateway));
        QVERIFY(program.load());
        QStringList lines;
        PrintCommand command(LaunchOptions::PrintFormat::plain, clientOptions(*gateway),
                             [&](const QString &line) { lines << line; }, [](const QString &) {});
        command.setFollow(true);
        command.setTokens(&Fixtures::tokens());
        command.start();
        QTRY_COMPARE(lines, QStringList{u"1.00 млн ₽"_s});
        QVERIFY(command.isFollowingInstance());

        serve(200, u"700000"_s);
        program.store().refresh();
        QTRY_COMPARE(lines, (QStringList{u"1.00 млн ₽"_s, u"1.40 млн ₽"_s}));
        program.store().refresh(); // the same total: no new line
        QTRY_VERIFY(!program.store().isLoading());
        QTest::qWait(100);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(ownRequests(), 0);

        serve(200, u"900000"_s);
        program.quit();
        QTRY_COMPARE(lines, (QStringList{u"1.00 млн ₽"_s, u"1.40 млн ₽"_s, u"1.80 млн ₽"_s}));
        QVERIFY(!command.isFollowingInstance());
        QVERIFY(ownRequests() > 0);
    }

    // Alone, it refreshes by itself (loads only); a program that starts is followed from then on.
    void followStartsAloneThenFollowsAProgramThatStarts()
    {
        env->secrets().entries.insert(u"token.tbank"_s, token);
        serve(200, u"500000"_s);
        QStringList lines;
        PrintCommand command(LaunchOptions::PrintFormat::plain, clientOptions(*gateway),
                             [&](const QString &line) { lines << line; }, [](const QString &) {});
        command.setFollow(true);
        command.setTokens(&Fixtures::tokens());
        command.setRefreshInterval(200);
        command.start();
        QTRY_VERIFY(lines.contains(u"1.00 млн ₽"_s));
        QVERIFY(!command.isFollowingInstance());
        QTRY_VERIFY(ownRequests() >= 6); // a second refresh of its own (three requests each)
        QVERIFY(command.store() && !command.store()->checksDividends());

        serve(200, u"700000"_s);
        RunningProgram program(clientOptions(*gateway));
        QVERIFY(program.load());
        QTRY_VERIFY(command.isFollowingInstance());
        QTRY_COMPARE(lines.last(), u"1.40 млн ₽"_s);
        const int own = ownRequests();
        QTest::qWait(600); // three of its own refresh intervals
        QCOMPARE(ownRequests(), own);
    }

    // A one-shot command loads and reports; the dividend check and its stored ids belong to the
    // running program, which then announces the new dividend.
    void oneShotCommandsLeaveTheDividendsToTheProgram_data()
    {
        QTest::addColumn<bool>("greet");
        QTest::newRow("--print") << false;
        QTest::newRow("--greet") << true;
    }

    void oneShotCommandsLeaveTheDividendsToTheProgram()
    {
        QFETCH(bool, greet);
        auto *sink = RecordingNotificationSink::install();
        auto *speech = RecordingSpeechEngine::install();
        Preferences::shared().setValue(QString::fromLatin1(DividendNotifier::seededKey), true);
        Preferences::shared().setValue(QString::fromLatin1(DividendNotifier::seenKey), QStringList{u"old"_s});
        serve(200);
        // One account: each id once.
        gateway->setReply(accountsPath(), FakeGateway::Reply::json(accountsReply({account(u"A1"_s, u"Счёт"_s)})));
        gateway->setReply(operationsPath(),
                          FakeGateway::Reply::json(operationsReply(
                              {operation(u"old"_s, money(u"10"_s)), operation(u"new"_s, money(u"20"_s))})));
        gateway->setReply(instrumentPath(), FakeGateway::Reply::json(instrumentReply({{u"name"_s, u"Acme"_s}})));
        env->secrets().entries.insert(u"token.tbank"_s, token);

        int exitCode = -1;
        if (greet) {
            GreetCommand command(true, Fixtures::speaker(), clientOptions(*gateway), [](const QString &) {}, [](const QString &) {},
                                 nullptr, &Fixtures::tokens());
            QSignalSpy finished(&command, &GreetCommand::finished);
            command.start();
            QVERIFY(finished.wait(20'000));
            exitCode = finished.first().first().toInt();
            QCOMPARE(speech->spoken().size(), 1); // the greeting alone
        } else {
            exitCode = runCommand(LaunchOptions::PrintFormat::plain).exitCode;
        }
        QCOMPARE(exitCode, 0);
        QVERIFY(sink->posted().isEmpty());
        QCOMPARE(Preferences::shared().stringList(QString::fromLatin1(DividendNotifier::seenKey)),
                 QStringList{u"old"_s});
        QVERIFY(gateway->requestsFor(operationsPath()).isEmpty());

        // Then the program proper: it announces what the command left alone.
        PortfolioStore program(Bank::tbank, token, clientOptions(*gateway), Fixtures::services());
        QCoro::waitFor(program.load());
        QCOMPARE(sink->identifiers(), QStringList{u"dividend-new"_s});
        QTRY_VERIFY(Fixtures::speaker().isIdle());
    }
};

QTEST_GUILESS_MAIN(PrintTest)
#include "tst_print.moc"
