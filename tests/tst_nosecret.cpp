// The token is a secret: after the program's main paths (a load, failures of several kinds, saving
// a token in the panel, a broker switch and back, a refused token) run with recognisable tokens,
// none of them is found in any file under the temporary home, in what the program wrote to
// standard output and error, or in any error text it published. The real program is run too,
// headless, with the token in its environment and in its token file.
#include "app/AppDelegate.h"
#include "settings/Config.h"
#include "support/Fixtures.h"
#include "support/Processes.h"
#include "ui/SummaryView.h"
#include "voice/SpeechSpeaker.h"

#include <QApplication>
#include <QDirIterator>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>

#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace Fixtures;

namespace {

// Sends what this process writes to file descriptors 1 and 2 into a file while it lives.
class OutputCapture
{
public:
    explicit OutputCapture(const QString &path)
    {
        std::fflush(stdout);
        std::fflush(stderr);
        m_file = std::fopen(QFile::encodeName(path).constData(), "w");
        m_savedOut = ::dup(1);
        m_savedErr = ::dup(2);
        ::dup2(::fileno(m_file), 1);
        ::dup2(::fileno(m_file), 2);
    }
    ~OutputCapture()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(m_savedOut, 1);
        ::dup2(m_savedErr, 2);
        ::close(m_savedOut);
        ::close(m_savedErr);
        std::fclose(m_file);
    }

private:
    std::FILE *m_file;
    int m_savedOut;
    int m_savedErr;
};

QString recognisable(const char *what)
{
    return u"t.NoSecret-%1-%2"_s.arg(QLatin1StringView(what)).arg(QRandomGenerator::global()->generate64(), 16, 16,
                                                                     QLatin1Char('0'));
}

} // namespace

class NoSecretTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<QTemporaryDir> outside; // captured output, kept out of the home
    std::unique_ptr<FakeGateway> gateway;
    QStringList tokens;
    QStringList errors; // every error text the store published
    QHash<QByteArray, QByteArray> savedEnvironment;

    void setEnvironment(const char *name, const QByteArray &value)
    {
        if (!savedEnvironment.contains(name))
            savedEnvironment.insert(name, qgetenv(name));
        qputenv(name, value);
    }

    // Where each token turns up: "path: token" lines; empty when nowhere.
    QStringList findTokens(const QString &what, const QByteArray &bytes) const
    {
        QStringList found;
        for (const QString &token : tokens) {
            const QByteArray utf8 = token.toUtf8();
            const QByteArray utf16(reinterpret_cast<const char *>(token.utf16()), token.size() * 2);
            // The distinctive middle alone, so a token cut, masked at the ends or split also shows.
            const QByteArray core = utf8.mid(2, utf8.size() - 4);
            if (bytes.contains(utf8) || bytes.contains(utf16) || bytes.contains(core))
                found << what + u": "_s + token;
        }
        return found;
    }

    QStringList scanHome() const
    {
        QStringList found;
        QDirIterator it(home->path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            found << findTokens(u"file name "_s + path, QFile::encodeName(path.mid(home->path().size())));
            const QFileInfo info = it.fileInfo();
            if (!info.isFile() || info.isSymLink())
                continue;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            found << findTokens(path, file.readAll());
        }
        return found;
    }

    std::unique_ptr<AppDelegate> launch()
    {
        auto app = std::make_unique<AppDelegate>(withTokens(), ViewServices{nullptr, nullptr, {}, &Fixtures::tokens()},
                                                 clientOptions(*gateway));
        app->store().setRefreshInterval(3600000);
        connect(&app->store(), &PortfolioStore::errorChanged, this, [this](const std::optional<QString> &error) {
            if (error)
                errors << *error;
        });
        app->applicationDidFinishLaunching(LaunchOptions{});
        return app;
    }

    static bool settle(AppDelegate &app)
    {
        QTest::qWait(0);
        return QTest::qWaitFor([&] { return !app.store().isLoading(); }, 30000);
    }

    void serveGoodData()
    {
        gateway->clearReplies();
        gateway->setReply(accountsPath(), FakeGateway::Reply::json(accountsReply({account(u"A1"_s, u"Счёт"_s)})));
        gateway->setReply(portfolioPath(), FakeGateway::Reply::json(portfolioReply(money(u"900"_s), {})));
        gateway->setReply(bankAccountsPath(), FakeGateway::Reply::json(bankAccountsReply({})));
        gateway->setReply(operationsPath(), FakeGateway::Reply::json(operationsReply({})));
    }

    // A gateway that quotes the request's Authorization header in an error body.
    void serveEchoingError(int status)
    {
        gateway->setResponder([status](const FakeGateway::Request &request) -> std::optional<FakeGateway::Reply> {
            return FakeGateway::Reply::json("{\"message\":\"rejected " + request.header("Authorization") + "\"}", status);
        });
    }

    int runProgram(const QStringList &arguments, const QProcessEnvironment &extra, QByteArray *output)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString &name : {u"QT_QPA_PLATFORM"_s, u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s})
            environment.remove(name);
        environment.insert(extra);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QCoreApplication::applicationDirPath() + u"/vantelo"_s, arguments);
        if (!finishWithEventLoop(process, 30'000))
            return -1;
        *output = process.readAll();
        return process.exitCode();
    }

private slots:
    void init()
    {
        // The offscreen platform cannot raise or grab; everything else is a fault.
        QTest::failOnWarning(QRegularExpression(u"^(?!This plugin does not support).*"_s));
    }

    void initTestCase()
    {
        home = std::make_unique<QTemporaryDir>();
        outside = std::make_unique<QTemporaryDir>();
        QVERIFY(home->isValid() && outside->isValid());
        const QByteArray root = QFile::encodeName(home->path());
        setEnvironment("HOME", root);
        setEnvironment("XDG_CONFIG_HOME", root + "/.config");
        setEnvironment("XDG_CACHE_HOME", root + "/.cache");
        setEnvironment("XDG_STATE_HOME", root + "/.local/state");
        Preferences::setSharedFilePath(QString()); // the default place, under the home
        QVERIFY(Preferences::shared().filePath().startsWith(home->path()));
        Config::setLanguage(AppLanguage::en);
        if (qEnvironmentVariableIsEmpty("VANTELO_SECRET_SERVICE_AVAILABLE"))
            Fixtures::useSecretStore(std::make_unique<MemorySecretStore>());
        else
            Fixtures::useSecretStore(std::make_unique<LibsecretStore>(Config::applicationId() + u".nosecret-test"_s));
        Fixtures::speaker().setEngine(nullptr);
        gateway = std::make_unique<FakeGateway>();
        QVERIFY(gateway->isListening());
    }

    void cleanupTestCase()
    {
        for (const QString &account : {u"token.tbank"_s, u"token.bcs"_s})
            Fixtures::secretStore().remove(account);
        Fixtures::useSecretStore(nullptr);
        Preferences::setSharedFilePath(QString());
        gateway.reset();
        for (auto it = savedEnvironment.begin(); it != savedEnvironment.end(); ++it) {
            if (it.value().isNull())
                qunsetenv(it.key().constData());
            else
                qputenv(it.key().constData(), it.value());
        }
    }

    // In this process: start with the token from the environment, fail in several ways, save a
    // token in the panel, switch broker, save one for it, switch back, refuse a bad one, quit.
    void mainPathsInProcess()
    {
        const QString fromEnvironment = recognisable("environment");
        const QString typed = recognisable("typed");
        const QString forBcs = recognisable("bcs");
        const QString refused = recognisable("refused") + u"\r\nX-Injected: yes"_s;
        tokens << fromEnvironment << typed << forBcs << recognisable("refused");
        const QString capturePath = outside->filePath(u"in-process-output"_s);
        {
            OutputCapture capture(capturePath);
            setEnvironment("TINVEST_TOKEN", fromEnvironment.toUtf8());
            serveGoodData();
            auto app = launch();
            QVERIFY(settle(*app));
            QVERIFY(app->store().summary());

            serveEchoingError(401); // the body quotes the token back
            app->store().refresh();
            QVERIFY(settle(*app));
            QVERIFY(app->store().error());
            gateway->setResponder({});
            gateway->setReply(accountsPath(), FakeGateway::Reply::dropped());
            app->store().refresh();
            QVERIFY(settle(*app));
            gateway->setReply(accountsPath(), FakeGateway::Reply::json(R"({"accounts":[{"id":5}]})"));
            app->store().refresh();
            QVERIFY(settle(*app));

            // Save a token in the panel; the gateway rejects it, quoting it.
            serveEchoingError(403);
            SummaryView *view = app->summaryView();
            view->openSettings();
            auto *field = view->findChild<QLineEdit *>(u"tokenField"_s);
            auto *save = view->findChild<QPushButton *>(u"saveTokenButton"_s);
            QVERIFY(field && save);
            field->selectAll();
            QTest::keyClicks(field, typed);
            QTest::mouseClick(save, Qt::LeftButton);
            QVERIFY(settle(*app));
            QCOMPARE(app->store().currentToken(), typed);

            // Another broker with its own token, and back.
            gateway->setResponder({});
            serveGoodData();
            app->store().setBank(Bank::bcs);
            app->store().setToken(forBcs);
            app->store().setBank(Bank::tbank);
            QVERIFY(settle(*app));
            QCOMPARE(app->store().currentToken(), typed);

            // A pasted token with a line break: refused, never saved or sent.
            view->openSettings();
            field->setText(refused);
            emit field->textEdited(refused);
            QTest::mouseClick(save, Qt::LeftButton);
            QVERIFY(view->showSettings());

            // Quit.
            app.reset();
            Preferences::shared().sync();
        }

        QVERIFY(errors.size() >= 4);
        QStringList found = scanHome();
        QFile captured(capturePath);
        QVERIFY(captured.open(QIODevice::ReadOnly));
        found << findTokens(u"standard output and error"_s, captured.readAll());
        for (const QString &error : std::as_const(errors))
            found << findTokens(u"error text"_s, error.toUtf8());
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
        QVERIFY(!gateway->requests().isEmpty()); // the tokens did travel, to the gateway alone
    }

    // The real program, headless: the token from the environment or the token file, a gateway that
    // quotes it back, a failing load reported on standard error, a greeting that cannot load.
    void realProgram_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("environment, screenshot") << u"environment"_s << QStringList{u"--screenshot"_s, u"x.png"_s};
        QTest::newRow("token file, screenshot") << u"file"_s << QStringList{u"--screenshot"_s, u"x.png"_s};
        QTest::newRow("environment, greeting") << u"environment"_s << QStringList{u"--greet"_s, u"morning"_s};
        QTest::newRow("two-line token file, screenshot") << u"two lines"_s << QStringList{u"--screenshot"_s, u"x.png"_s};
    }

    void realProgram()
    {
        QFETCH(QString, source);
        QFETCH(QStringList, arguments);
        const QString token = recognisable("program");
        tokens = {token};
        const QString tokenFile = home->filePath(u".config/vantelo/token"_s);
        QVERIFY(QDir().mkpath(QFileInfo(tokenFile).absolutePath()));
        QFile::remove(tokenFile);
        QProcessEnvironment extra;
        extra.insert(u"TINVEST_TOKEN"_s, QString());
        if (source == u"environment"_s) {
            extra.insert(u"TINVEST_TOKEN"_s, token);
        } else {
            QFile file(tokenFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(source == u"file"_s ? (token + u"\n"_s).toUtf8() : (token + u"\n"_s + token + u"\n"_s).toUtf8());
        }
        // A gateway the program cannot trust (it does not know the test root), so the load fails.
        Preferences::shared().setValue(u"brokerBaseURL"_s, gateway->baseUrl().toString());
        Preferences::shared().sync();

        QByteArray output;
        const int code = runProgram(arguments, extra, &output);
        QFile::remove(tokenFile);

        QCOMPARE(code, 1);
        QVERIFY2(output.startsWith("vantelo: "), output.constData());
        QStringList found = findTokens(u"program output"_s, output);
        found << scanHome();
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
    }
};

QTEST_MAIN(NoSecretTest)
#include "tst_nosecret.moc"
