// `vantelo --print`: one load against the HTTPS test gateway, the bar's title or waybar's JSON,
// the exit status, and the history point the load records.
#include "app/PrintCommand.h"
#include "portfolio/PortfolioStore.h"
#include "portfolio/ValueHistory.h"
#include "settings/Config.h"
#include "support/Fixtures.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace Fixtures;

namespace {
const QString token = u"t.Print-Secret-Token"_s;
}

class PrintTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Environment> env;
    std::unique_ptr<FakeGateway> gateway;

    struct Run {
        int exitCode = -1;
        QStringList out;
        QStringList err;
    };

    // Serves two accounts with `units` in all, or fails GetAccounts with `status`; runs the command.
    Run run(LaunchOptions::PrintFormat format, bool withToken, int status)
    {
        gateway->setReply(accountsPath(), FakeGateway::Reply::json(accountsReply(
                                              {account(u"A1"_s, u"Брокерский"_s), account(u"A2"_s, u"ИИС"_s)})));
        gateway->setReply(portfolioPath(), FakeGateway::Reply::json(portfolioReply(money(u"617283"_s), {})));
        gateway->setReply(bankAccountsPath(), FakeGateway::Reply::json(bankAccountsReply({})));
        if (status != 200)
            gateway->setReply(accountsPath(), FakeGateway::Reply::json("service unavailable", status));
        if (withToken)
            env->secrets().entries.insert(u"token.tbank"_s, token);

        Run result;
        PrintCommand command(format, clientOptions(*gateway), [&](const QString &line) { result.out << line; },
                             [&](const QString &line) { result.err << line; });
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

private slots:
    void init()
    {
        QTest::failOnWarning(QRegularExpression(u".*"_s));
        qunsetenv("TINVEST_TOKEN");
        env = std::make_unique<Environment>();
        Config::setLanguage(AppLanguage::ru);
        gateway = std::make_unique<FakeGateway>();
        QVERIFY(gateway->isListening());
    }

    void cleanup()
    {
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
        const auto history = ValueHistory::loadHistory(QString::fromLatin1(PortfolioStore::historyKey));
        QCOMPARE(history.size(), exitCode == 0 ? 1 : 0);
        if (exitCode == 0)
            QCOMPARE(history.first().v, 1'234'566.0);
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
};

QTEST_GUILESS_MAIN(PrintTest)
#include "tst_print.moc"
