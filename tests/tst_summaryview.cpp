// The popover's root view: the content state, the brand header, the footer, the
// faces, the theme and the size, against a real PortfolioStore (errors come from the HTTPS test
// gateway). Set VANTELO_UI_PICTURES to a folder to also write PNG pictures of the panel there.
#include "portfolio/PortfolioStore.h"
#include "settings/Config.h"
#include "core/Format.h"
#include "core/Localization.h"
#include "support/Fixtures.h"
#include "support/GatedSecretStore.h"
#include "ui/BankBadge.h"
#include "ui/SettingsView.h"
#include "ui/Snapshot.h"
#include "ui/SummaryView.h"
#include "ui/HistoryChart.h"
#include "portfolio/LongHistory.h"
#include "ui/Theme.h"
#include "ui/Widgets.h"
#include "voice/SpeechSpeaker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <limits>
#include <memory>

using namespace Qt::StringLiterals;
using namespace Fixtures;
using State = SummaryView::ContentState;

// Makes the enum usable as a QVariant value, which the "state" column of stateChoice_data and its
// QFETCH rely on. The macro has to stand at global scope, so it comes before the unnamed
// namespace.
Q_DECLARE_METATYPE(SummaryView::ContentState)

namespace {

// The object names under which the view builds its content states, one for each ContentState.
// visibleStates() looks for these names only, so a new state must be added here, or the checks for
// exactly one visible state would pass over it.
const QStringList kStateNames{u"comingSoonView"_s, u"noTokenView"_s, u"summaryFigures"_s, u"errorView"_s,
                              u"loadingView"_s};

// The figures are fixed, so two calls give equal summaries; sizeFollowsContent and
// summaryStaysWhenRefreshFails need that to tell a repeated summary from a changed one. They cover
// gains, losses and a zero change.
Summary demoSummary()
{
    Summary s;
    s.accounts = {{u"A1"_s, u"Брокерский счёт"_s, 1234567.89, 120000, 12.34},
                  {u"A2"_s, u"Индивидуальный инвестиционный счёт"_s, 345678, -9000, -2.5}};
    // The totals agree with the two accounts above: 1234567.89 + 345678 = 1580245.89, and 120000 -
    // 9000 = 111000 for the yield. The gold below is not part of this total.
    s.totalValue = 1580245.89;
    s.absYield = 111000;
    s.yieldPct = 7.55;
    // Negative on purpose: setSelectedThemeRecolours expects the value on the "card.today" card to
    // be in the theme's red.
    s.todayChange = -3210.5;
    s.change24hAmount = 12000;
    s.change24hPercent = 0.87;
    s.topPositions = {{u"F1"_s, u"SBER"_s, 412000, 18.2},
                      {u"F2"_s, u"GAZP"_s, 250000, -7.45},
                      {u"F3"_s, u"LKOH"_s, 180500, 4.1},
                      {u"F4"_s, u"YDEX"_s, 95300, 0}};
    Summary::GoldAccount gold;
    gold.id = u"G1"_s;
    gold.grams = 12.5;
    gold.valueRub = 98765;
    gold.change24hPct = -0.42;
    s.goldAccount = gold;
    s.updatedAt = QDateTime(QDate(2026, 3, 2), QTime(14, 5), Qt::UTC);
    return s;
}

// The content states currently visible in `view`, by object name.
QStringList visibleStates(QWidget *view)
{
    QStringList names;
    for (const QString &name : kStateNames) {
        // Collects every match rather than the first, so a state left visible by mistake, even a
        // second widget of the same name, makes the list longer than the one name the tests
        // expect.
        const auto found = view->findChildren<QWidget *>(name);
        for (QWidget *widget : found) {
            // isVisibleTo() tells whether the widget would show if the view did. Most tests never
            // show the view, and isVisible() would then be false for all of them.
            if (widget->isVisibleTo(view))
                names << name;
        }
    }
    return names;
}

// Searches all descendants and gives null when none has that name and type. Names such as "title"
// and "value" occur in several places, so the tests look those up from the enclosing section or
// card, not from the view.
template<typename T = QWidget>
T *child(QWidget *root, const QString &name)
{
    return root->findChild<T *>(name);
}

// Every text a user or an assistive technology could get from the view.
QStringList everyText(QWidget *root)
{
    QStringList texts;
    // findChildren() leaves out the widget it is called on, so the root is added by hand.
    auto all = root->findChildren<QWidget *>();
    all.prepend(root);
    for (QWidget *widget : all) {
        texts << widget->toolTip() << widget->accessibleName() << widget->accessibleDescription()
              << widget->statusTip() << widget->whatsThis();
        if (auto *label = qobject_cast<QLabel *>(widget))
            texts << label->text();
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            texts << button->text();
        // text() of an eliding label is the whole text, not just the lines that fit, so a word cut
        // from the screen is still found here. The contents of input fields are not collected by
        // this function.
        if (auto *eliding = qobject_cast<Ui::ElidingLabel *>(widget))
            texts << eliding->text();
    }
    return texts;
}

} // namespace

// Each test function and each data row runs between init() and cleanup(), with an environment and
// a gateway of its own. A store is built on the current gateway, so tests keep stores as locals,
// declared before the view that refers to them: the view is then destroyed first.
class SummaryViewTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Environment> env;
    std::unique_ptr<FakeGateway> gateway;
    // The languages reported as the system's preferred ones. The function installed by init()
    // reads this member at each call, so a test can change it halfway, as englishOnRedraw does.
    QStringList preferred{u"ru-RU"_s};

    // Needs the gateway that init() creates, since the client options are taken from it. The
    // default token is not empty, so a store made without arguments starts in the loading state,
    // not in "no token".
    std::unique_ptr<PortfolioStore> makeStore(Bank bank = Bank::tbank, const QString &token = u"t.token"_s)
    {
        return std::make_unique<PortfolioStore>(bank, token, clientOptions(*gateway), Fixtures::services());
    }

    // Makes the store's next load fail with `body` as the reply of the accounts request.
    void failWith(PortfolioStore &store, const QByteArray &body = "{\"message\":\"boom\"}")
    {
        // Status 500 makes the load fail whatever the body says; the error text then starts with
        // "HTTP 500: ", as errorTextCutToFourLines shows.
        gateway->setReply(accountsPath(), FakeGateway::Reply::json(body, 500));
        store.refresh();
        QTRY_VERIFY(store.error().has_value());
        // On a second call the error of the previous load may still be set, and the wait above can
        // pass at once. Waiting for the load to end is what ensures that the new reply has been
        // handled.
        QTRY_VERIFY(!store.isLoading());
    }

    // Lays the view out at its preferred size, as the popover does.
    static void fit(SummaryView &view)
    {
        Ui::fitToPreferredSize(&view);

        // The tests read positions, heights and wrapped lines after this call; they mean something
        // only when the view really has its preferred size.
        QCOMPARE(view.size(), view.sizeHint());
    }

private slots:
    void initTestCase()
    {
        // Our own symbols, whatever icon theme the machine has (VANTELO_UI_THEME_ICONS=1 keeps
        // the desktop's, to look at the pictures with them).
        Theme::setUseThemeIcons(qEnvironmentVariableIntValue("VANTELO_UI_THEME_ICONS") == 1);
    }

    void init()
    {
        // Any warning printed while a test runs fails it. Qt keeps the pattern for the current
        // test function only, so it has to be set again in init() and not once in initTestCase().
        QTest::failOnWarning(QRegularExpression(u".*"_s));
        // A token variable inherited from the shell would make the results depend on the machine.
        // It also clears what openSettingsLoadsState leaves behind if one of its checks fails
        // before its own unset.
        qunsetenv("TINVEST_TOKEN");
        env = std::make_unique<Environment>();
        gateway = std::make_unique<FakeGateway>();
        QVERIFY(gateway->isListening());
        preferred = {u"ru-RU"_s};
        // The function captures this object and stays installed globally, so cleanup() replaces it
        // with an empty one.
        AppLanguages::setPreferredLanguagesFunction([this] { return preferred; });
        Config::setThemeOverride(std::nullopt);
        // Opening the settings asks for the voices: no engine, so no test here starts the
        // platform's speech engine.
        Fixtures::speaker().setEngine(nullptr);
    }

    // Runs after a failed test as well, which is why the global settings are put back here rather
    // than at the end of the tests. The gateway and the environment go in the reverse of the order
    // in which init() made them.
    void cleanup()
    {
        AppLanguages::setPreferredLanguagesFunction({});
        Config::setThemeOverride(std::nullopt);
        gateway.reset();
        env.reset();
    }

    // The rows pin down the order of precedence: a broker that is not integrated comes first, then
    // a missing token, then a summary, then an error, and loading is what remains. Rows where
    // several conditions hold at once decide which one wins.
    void stateChoice_data()
    {
        QTest::addColumn<Bank>("bank");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("hasSummary");
        QTest::addColumn<bool>("hasError");
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("widget");

        QTest::newRow("bcs with token and summary: coming soon")
            << Bank::bcs << u"t.token"_s << true << false << State::comingSoon << u"comingSoonView"_s;
        QTest::newRow("bcs without token: coming soon")
            << Bank::bcs << QString() << false << false << State::comingSoon << u"comingSoonView"_s;
        QTest::newRow("finam without token: no token")
            << Bank::finam << QString() << false << false << State::noToken << u"noTokenView"_s;
        // All three conditions hold here: a missing token hides a summary and an error that the
        // store still has.
        QTest::newRow("tbank, no token, summary and error: no token")
            << Bank::tbank << QString() << true << true << State::noToken << u"noTokenView"_s;
        QTest::newRow("tbank, no token, nothing else: no token")
            << Bank::tbank << QString() << false << false << State::noToken << u"noTokenView"_s;
        // With both present the summary wins, so old figures stay on screen when a refresh fails.
        QTest::newRow("summary and error: summary")
            << Bank::tbank << u"t.token"_s << true << true << State::summary << u"summaryFigures"_s;
        QTest::newRow("summary only: summary")
            << Bank::tbank << u"t.token"_s << true << false << State::summary << u"summaryFigures"_s;
        QTest::newRow("error only: error")
            << Bank::tbank << u"t.token"_s << false << true << State::error << u"errorView"_s;
        QTest::newRow("neither: loading")
            << Bank::tbank << u"t.token"_s << false << false << State::loading << u"loadingView"_s;
    }

    // Exactly one content state, the first matching row; the view follows the store's changes.
    void stateChoice()
    {
        QFETCH(Bank, bank);
        QFETCH(QString, token);
        QFETCH(bool, hasSummary);
        QFETCH(bool, hasError);
        QFETCH(State, state);
        QFETCH(QString, widget);

        // The choice is checked twice: first as a pure function of its four inputs, then below
        // through a live view whose store is brought into the same situation step by step.
        QCOMPARE(SummaryView::contentState(bank, token, hasSummary, hasError), state);
        if (!Banks::isIntegrated(bank)) // a broker still coming hides everything, an error too
            QCOMPARE(SummaryView::contentState(bank, token, true, true), State::comingSoon);

        // Always begins with tbank and a token, whatever the row says, so that the row's broker
        // and token reach the view as changes of the store and not through its constructor.
        auto store = makeStore(Bank::tbank, u"t.token"_s);
        SummaryView view(*store);
        QCOMPARE(visibleStates(&view), QStringList{u"loadingView"_s});

        // Has to come before the error and the summary are set, because changing the broker would
        // wipe them.
        if (bank != Bank::tbank)
            store->setBank(bank); // clears summary and error
        if (hasError) // (the store never loads for another broker, so only tbank gets an error)
            failWith(*store);
        if (hasSummary)
            store->setSummary(demoSummary());
        // The token is set last, once the failing load is over, so that load still runs with the
        // token the store was made with. For a row without a token this is the step that switches
        // the view to "no token".
        store->setCurrentToken(token);
        // Confirms the starting point of the row: an error must have survived setting the summary
        // and the token, otherwise the row would not test precedence at all.
        QCOMPARE(store->error().has_value(), hasError && bank == Bank::tbank);

        QCOMPARE(view.currentState(), state);
        QCOMPARE(visibleStates(&view), QStringList{widget});

        // A view made now shows the same.
        SummaryView fresh(*store);
        QCOMPARE(visibleStates(&fresh), QStringList{widget});
    }

    // A summary already shown stays when a later refresh fails; the error is not shown.
    void summaryStaysWhenRefreshFails()
    {
        auto store = makeStore();
        SummaryView view(*store);
        store->setSummary(demoSummary());
        // QPointer turns null when the widget is deleted, so it can show later whether the figures
        // were rebuilt.
        QPointer<QWidget> figures = child(&view, u"summaryFigures"_s);
        QVERIFY(figures);
        failWith(*store);
        QCOMPARE(visibleStates(&view), QStringList{u"summaryFigures"_s});
        // The error message must not exist at all; being hidden would not be enough.
        QVERIFY(!child(&view, u"errorMessage"_s));
        // Nothing the summary shows changed, so it was not rebuilt.
        QVERIFY(figures);
        // The second half of the check: had the old widget been replaced but its deletion put off,
        // the QPointer would still be set, while the lookup by name could return the new one.
        QCOMPARE(child(&view, u"summaryFigures"_s), figures.data());
    }

    // The loading state depends on nothing but the absence of summary and error.
    void loadingIgnoresTheLoadingFlag()
    {
        auto store = makeStore();
        // The reply is held back for 300 ms, which keeps the load under way while the checks after
        // refresh() look at the view.
        gateway->setReply(accountsPath(), FakeGateway::Reply::delayed(300, accountsReply({})));
        SummaryView view(*store);
        QCOMPARE(visibleStates(&view), QStringList{u"loadingView"_s});
        store->refresh();
        // refresh() raises the loading flag before it returns, so no waiting is needed here.
        QVERIFY(store->isLoading());
        QCOMPARE(visibleStates(&view), QStringList{u"loadingView"_s});
        auto *text = child<QLabel>(&view, u"loadingText"_s);
        QCOMPARE(text->text(), u"Загружаем сводку…"_s);
        QCOMPARE(text->palette().color(QPalette::WindowText), view.colors().secondary);
        QVERIFY(child(&view, u"loadingView"_s)->minimumHeight() >= 56);
        // Lets the pending load finish before the view, the store and the gateway are destroyed.
        QTRY_VERIFY(!store->isLoading());
    }

    void comingSoonNamesTheBroker_data()
    {
        QTest::addColumn<Bank>("bank");
        QTest::addColumn<AppLanguage>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");

        // Both rows use the same broker, whose name stays in Cyrillic in the English message as
        // well.
        QTest::newRow("bcs ru") << Bank::bcs << AppLanguage::ru << u"Скоро"_s
                                << u"У БКС есть открытый API для чтения портфеля, но интеграция ещё не подключена. "
                                   u"Выберите Т-Инвестиции, чтобы видеть данные уже сейчас."_s;
        QTest::newRow("bcs en") << Bank::bcs << AppLanguage::en << u"Coming soon"_s
                                << u"БКС has a public portfolio API, but the integration is not wired up yet. "
                                   u"Select T-Invest to see data right away."_s;
    }

    // The coming-soon message names the broker, the same title in both languages; never cut.
    void comingSoonNamesTheBroker()
    {
        QFETCH(Bank, bank);
        QFETCH(AppLanguage, language);
        QFETCH(QString, title);
        QFETCH(QString, text);

        // The language is chosen before the view is built, because a view takes its texts when it
        // draws them; a later change would need redraw().
        Config::setLanguage(language);
        auto store = makeStore(bank, u"t.token"_s);
        // The store has a token and a summary, so the view would show figures if the broker did
        // not take precedence.
        store->setSummary(demoSummary());
        SummaryView view(*store);
        // The label wraps to its width, so displayedLines() and isElided() below are only
        // meaningful after the layout.
        fit(view);
        QWidget *state = child(&view, u"comingSoonView"_s);
        QVERIFY(state && state->isVisibleTo(&view));
        // Looked up inside the state's own widget, since other parts of the panel have a label
        // named "title" too.
        QCOMPARE(child<QLabel>(state, u"title"_s)->text(), title);
        auto *body = child<Ui::ElidingLabel>(state, u"comingSoonText"_s);
        QCOMPARE(body->text(), text);
        QVERIFY(!body->isElided());
        QVERIFY(body->displayedLines().size() >= 2); // wrapped, not cut
        QCOMPARE(body->palette().color(QPalette::WindowText), view.colors().secondary);
        QCOMPARE(child<QLabel>(&view, u"bankTitle"_s)->text(), Banks::title(bank));
        QCOMPARE(child<BankBadge>(&view, u"badge"_s)->bank(), bank);
        QVERIFY(state->minimumHeight() >= 80);
    }

    // No token: the message names the broker and the button opens the settings face.
    void noTokenOpensSettings()
    {
        auto store = makeStore(Bank::tbank, QString());
        SummaryView view(*store);
        // Created after the view, so it counts only what follows construction. Turning to the
        // settings face must announce a new size exactly once.
        QSignalSpy resized(&view, &SummaryView::preferredSizeChanged);
        QCOMPARE(child<QLabel>(child(&view, u"noTokenView"_s), u"title"_s)->text(), u"Токен не задан"_s);
        QCOMPARE(child<Ui::ElidingLabel>(&view, u"noTokenText"_s)->text(),
                 u"Введите токен Т-Инвестиции, чтобы видеть сводку по счёту."_s);
        auto *button = child<QPushButton>(&view, u"enterTokenButton"_s);
        QCOMPARE(button->text(), u"Ввести токен"_s);
        // Tab must be able to reach the button, not only the mouse.
        QVERIFY(button->focusPolicy() & Qt::TabFocus);
        QVERIFY(!view.showSettings());
        button->click();
        QVERIFY(view.showSettings());
        QVERIFY(view.settingsView()->isVisibleTo(&view));
        QVERIFY(!child(&view, u"summaryFace"_s)->isVisibleTo(&view));
        QCOMPARE(resized.size(), 1);
    }

    // An error of ten lines shows four, the fourth ending in "…"; a short one is shown whole.
    void errorTextCutToFourLines()
    {
        auto store = makeStore();
        SummaryView view(*store);
        QByteArray body;
        for (int i = 1; i <= 10; ++i)
            body += "line " + QByteArray::number(i) + "\n";
        // Removes the last line break; otherwise the text would end in an eleventh, empty line.
        body.chop(1);
        failWith(*store, body);
        fit(view);

        QCOMPARE(visibleStates(&view), QStringList{u"errorView"_s});
        auto *title = child(&view, u"errorTitle"_s);
        QCOMPARE(child<QLabel>(title, u"title"_s)->text(), u"Не удалось получить данные"_s);
        // The colour is checked on the title's container and again on the label inside it, since
        // each has a palette of its own that could differ.
        QCOMPARE(title->palette().color(QPalette::WindowText), view.colors().red);
        QCOMPARE(child<QLabel>(title, u"title"_s)->palette().color(QPalette::WindowText), view.colors().red);

        auto *message = child<Ui::ElidingLabel>(&view, u"errorMessage"_s);
        QCOMPARE(message->text(), *store->error()); // exactly as the store holds it
        const QStringList lines = message->displayedLines();
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], u"HTTP 500: line 1"_s);
        QCOMPARE(lines[2], u"line 3"_s);
        QVERIFY(lines[3].startsWith(u"line 4"_s));
        QVERIFY(lines[3].endsWith(QChar(0x2026)));
        // The label gets exactly the height its width calls for, so the layout neither squeezes
        // the four lines nor leaves a gap below them.
        QCOMPARE(message->height(), message->heightForWidth(message->width()));
        QCOMPARE(message->palette().color(QPalette::WindowText), view.colors().secondary);

        // One long paragraph is cut at four wrapped lines too.
        failWith(*store, QByteArray("word ").repeated(200));
        fit(view);
        // Looked up afresh, because a new error text may have rebuilt the error state and left the
        // earlier pointer dangling.
        message = child<Ui::ElidingLabel>(&view, u"errorMessage"_s);
        QCOMPARE(message->displayedLines().size(), 4);
        QVERIFY(message->isElided());

        // A short message: one line, nothing cut.
        failWith(*store, "nope");
        fit(view);
        message = child<Ui::ElidingLabel>(&view, u"errorMessage"_s);
        QCOMPARE(message->displayedLines(), QStringList{u"HTTP 500: nope"_s});
        QVERIFY(!message->isElided());
    }

    // The footer: the update time only while lastUpdated has a value, then three buttons.
    void footer()
    {
        auto store = makeStore();
        SummaryView view(*store);
        auto *updated = child<QLabel>(&view, u"updatedLabel"_s);
        // isHidden() reads the widget's own hidden flag, so it works although the view has never
        // been shown.
        QVERIFY(updated->isHidden());
        for (const char *name : {"settingsButton", "refreshButton", "quitButton"})
            QVERIFY(child(&view, QString::fromLatin1(name))->isVisibleTo(&view));

        const QDateTime at(QDate(2026, 3, 2), QTime(14, 5, 30), Qt::UTC);
        store->setLastUpdated(at);
        QVERIFY(updated->isVisibleTo(&view));
        // The expected text goes through the same conversion to local time and the system's short
        // format, so the test holds in any time zone and regional setting. The time is given in
        // UTC and the seconds are not expected to appear by a fixed pattern.
        const QString time = QLocale::system().toString(at.toLocalTime().time(), QLocale::ShortFormat);
        QCOMPARE(updated->text(), u"Обновлено "_s + time);
        QCOMPARE(updated->palette().color(QPalette::WindowText), view.colors().tertiary);
        QCOMPARE(updated->font().pixelSize(), Theme::pointSize(Theme::TextStyle::caption2));

        Config::setLanguage(AppLanguage::en);
        // The label already has its text in the old language; redraw() is what makes the view
        // write it again.
        view.redraw();
        QCOMPARE(updated->text(), u"Updated "_s + time); // the locale's time, the interface's word

        store->setLastUpdated(std::nullopt);
        QVERIFY(updated->isHidden());

        // Order: the time, the spacer, settings, refresh, quit.
        fit(view);
        // Positions are only settled by the fit() above; before it, the buttons have no meaningful
        // x.
        auto *settings = child(&view, u"settingsButton"_s);
        auto *refresh = child(&view, u"refreshButton"_s);
        auto *quit = child(&view, u"quitButton"_s);
        QVERIFY(settings->x() < refresh->x());
        QVERIFY(refresh->x() < quit->x());
        // The right edge of the last button, in the view's coordinates, must touch the padding:
        // 340 - 16 = 324.
        QCOMPARE(quit->mapTo(&view, QPoint(quit->width(), 0)).x(), SummaryView::panelWidth - SummaryView::padding);
    }

    // The buttons: tooltips (also their accessible names), focus, and what they do.
    void footerButtons()
    {
        auto store = makeStore();
        // Both requests get valid replies with empty lists, so the refresh below comes to an end.
        gateway->setReply(accountsPath(), FakeGateway::Reply::json(accountsReply({})));
        gateway->setReply(bankAccountsPath(), FakeGateway::Reply::json(bankAccountsReply({})));
        SummaryView view(*store);
        auto *settings = child<QAbstractButton>(&view, u"settingsButton"_s);
        auto *refresh = child<QAbstractButton>(&view, u"refreshButton"_s);
        auto *quit = child<QAbstractButton>(&view, u"quitButton"_s);
        QCOMPARE(settings->toolTip(), u"Настройки"_s);
        QCOMPARE(refresh->toolTip(), u"Обновить"_s);
        QCOMPARE(quit->toolTip(), u"Выйти"_s);
        for (QAbstractButton *button : {settings, refresh, quit}) {
            QVERIFY(button->focusPolicy() & Qt::TabFocus);
            // A button that shows only a symbol has no text to read out, so its accessible name
            // must match the tooltip.
            QCOMPARE(button->accessibleName(), button->toolTip());
        }

        refresh->click();
        QVERIFY(store->isLoading());
        QTRY_VERIFY(!store->isLoading());
        // One click must lead to one request, not to several loads started side by side.
        QCOMPARE(gateway->requestsFor(accountsPath()).size(), 1);

        // The view only asks to quit, by a signal; whoever owns it does the quitting. That is why
        // the click does not end the test program.
        QSignalSpy quitting(&view, &SummaryView::quitRequested);
        quit->click();
        QCOMPARE(quitting.size(), 1);

        settings->click();
        QVERIFY(view.showSettings());
        auto *back = child<QAbstractButton>(view.settingsView(), u"backButton"_s);
        QCOMPARE(back->toolTip(), u"Назад"_s);
        QCOMPARE(child<QLabel>(view.settingsView(), u"settingsTitle"_s)->text(), u"Настройки"_s);
        back->click();
        QVERIFY(!view.showSettings());
        QVERIFY(child(&view, u"summaryFace"_s)->isVisibleTo(&view));
        // Both faces are checked in both directions, since leaving one without hiding the other
        // would show the two at once.
        QVERIFY(!view.settingsView()->isVisibleTo(&view));
    }

    // Choosing English and redrawing switches every text.
    void englishOnRedraw()
    {
        auto store = makeStore();
        store->setSummary(demoSummary());
        store->setLastUpdated(QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC));
        SummaryView view(*store);
        QCOMPARE(child<QLabel>(&view, u"bankTitle"_s)->text(), u"Т-Инвестиции"_s);
        QCOMPARE(child<QLabel>(&view, u"portfolioTitle"_s)->text(), u"Портфель"_s);
        QCOMPARE(child<BankBadge>(&view, u"badge"_s)->accessibleName(), u"Т-Инвестиции"_s);

        Config::setLanguage(AppLanguage::en);
        // Set up after the language was stored and before redraw(), so the single signal expected
        // below comes from the redraw. All the texts change, yet the size is announced once.
        QSignalSpy resized(&view, &SummaryView::preferredSizeChanged);
        view.redraw();
        QCOMPARE(resized.size(), 1);
        QCOMPARE(child<QLabel>(&view, u"bankTitle"_s)->text(), u"T-Invest"_s);
        QCOMPARE(child<BankBadge>(&view, u"badge"_s)->accessibleName(), u"T-Invest"_s);
        QCOMPARE(child<QLabel>(&view, u"portfolioTitle"_s)->text(), u"Portfolio"_s);
        QCOMPARE(child<QLabel>(child(&view, u"accountsSection"_s), u"title"_s)->text(), u"Accounts"_s);
        QCOMPARE(child<QLabel>(child(&view, u"card.yield"_s), u"title"_s)->text(), u"Yield"_s);
        QVERIFY(child<QLabel>(&view, u"updatedLabel"_s)->text().startsWith(u"Updated "_s));
        QCOMPARE(child(&view, u"settingsButton"_s)->toolTip(), u"Settings"_s);
        QCOMPARE(child(&view, u"refreshButton"_s)->toolTip(), u"Refresh"_s);
        QCOMPARE(child(&view, u"quitButton"_s)->toolTip(), u"Quit"_s);
        // The settings face is hidden at this moment, but redraw() must translate it too, or it
        // would open in the old language.
        QCOMPARE(child<QLabel>(view.settingsView(), u"settingsTitle"_s)->text(), u"Settings"_s);
        QCOMPARE(child(view.settingsView(), u"backButton"_s)->toolTip(), u"Back"_s);

        // "system" follows the preferred languages, read when drawing.
        Config::setLanguage(AppLanguage::system);
        preferred = {u"en-GB"_s};
        // There is no redraw() here: dropping the summary makes the view build the loading state
        // anew, and that is when it reads the changed list of languages.
        store->setSummary(std::nullopt);
        QCOMPARE(child<QLabel>(&view, u"loadingText"_s)->text(), u"Loading summary…"_s);
    }

    // The panel is 340 wide with padding 16, its height follows the content.
    void sizeFollowsContent()
    {
        auto store = makeStore();
        SummaryView view(*store);
        QCOMPARE(view.sizeHint().width(), 340);
        QCOMPARE(view.minimumWidth(), 340);
        QCOMPARE(view.maximumWidth(), 340);
        const int loadingHeight = view.sizeHint().height();
        // The loading state asks for at least 56, and the padding adds 16 above and below, so 88
        // is the floor; the header and footer push the height beyond it.
        QVERIFY(loadingHeight > 56 + 2 * 16);

        QSignalSpy resized(&view, &SummaryView::preferredSizeChanged);
        store->setSummary(demoSummary());
        QCOMPARE(resized.size(), 1);
        const int summaryHeight = view.sizeHint().height();
        QVERIFY(summaryHeight > loadingHeight + 200);
        // The two ways of asking for the height must agree, since a layout may use either.
        QCOMPARE(view.heightForWidth(340), summaryHeight);

        fit(view);
        QCOMPARE(view.size(), QSize(340, summaryHeight));
        QWidget *header = child(&view, u"brandHeader"_s);
        QCOMPARE(header->mapTo(&view, QPoint(0, 0)), QPoint(16, 16));
        // The width left between the paddings: 340 - 2 * 16 = 308.
        QCOMPARE(header->width(), 308);
        QWidget *figures = child(&view, u"summaryFigures"_s);
        QCOMPARE(figures->width(), 308);
        // 14 between the root stack's members.
        QCOMPARE(figures->y() - (header->y() + header->height()), 14);
        QWidget *footer = child(&view, u"footer"_s);
        // The footer's lower edge stops 16 short of the bottom, so the content fills the height
        // exactly, with no stretch left over.
        QCOMPARE(footer->mapTo(&view, QPoint(0, footer->height())).y(), summaryHeight - 16);

        // The same summary again (the store emits on every assignment): nothing rebuilt or resized.
        QPointer<QWidget> before = figures;
        // Drops the signal of the first summary, so the zero below speaks for the repeated
        // assignment alone.
        resized.clear();
        store->setSummary(demoSummary());
        QVERIFY(before);
        QCOMPARE(resized.size(), 0);

        store->setSummary(std::nullopt);
        QCOMPARE(view.sizeHint().height(), loadingHeight);
        // Either outcome is fine: the old figures may be gone already or, if their deletion is put
        // off, must at least be out of sight.
        QVERIFY(!before || !before->isVisibleTo(&view));
    }

    // The brand header: an 18-point badge for the store's broker and its title, caption semibold.
    void brandHeader()
    {
        auto store = makeStore();
        SummaryView view(*store);
        auto *badge = child<BankBadge>(&view, u"badge"_s);
        QCOMPARE(badge->badgeSize(), 18.0);
        QCOMPARE(badge->size(), QSize(18, 18));
        auto *title = child<QLabel>(&view, u"bankTitle"_s);
        QCOMPARE(title->font().pixelSize(), Theme::pointSize(Theme::TextStyle::caption));
        QVERIFY(title->font().weight() >= QFont::DemiBold);
        // The badge and label pointers taken above are used again afterwards, so the header has to
        // be updated in place and not rebuilt when the broker changes.
        store->setBank(Bank::finam);
        QCOMPARE(badge->bank(), Bank::finam);
        QCOMPARE(title->text(), u"Финам"_s);
    }

    // The initial appearance is the launch-time override, else the stored theme; opening the
    // settings face applies the stored theme.
    void themeOverrideUntilSettingsOpen()
    {
        // The stored theme and the override differ on purpose; with equal values the test could
        // not tell which of them the view took.
        Config::setTheme(AppTheme::light);
        Config::setThemeOverride(AppTheme::dark);
        auto store = makeStore();
        SummaryView view(*store);
        QCOMPARE(view.selectedTheme(), AppTheme::dark);
        QCOMPARE(view.palette().color(QPalette::Window), Theme::darkColors().textBackground);
        // The palette of a text inside the view is checked as well, because the texts have colours
        // of their own that do not follow from the view's background.
        QCOMPARE(child<QLabel>(&view, u"loadingText"_s)->palette().color(QPalette::WindowText),
                 Theme::darkColors().secondary);

        // From here on the stored theme counts, although the override is still set in Config.
        view.openSettings();
        QCOMPARE(view.selectedTheme(), AppTheme::light);
        QCOMPARE(view.palette().color(QPalette::Window), Theme::lightColors().textBackground);
        QCOMPARE(child<QLabel>(&view, u"loadingText"_s)->palette().color(QPalette::WindowText),
                 Theme::lightColors().secondary);
        QCOMPARE(view.palette().color(QPalette::WindowText), Theme::lightColors().text);
    }

    // setSelectedTheme re-colours what is already shown, without rebuilding it.
    void setSelectedThemeRecolours()
    {
        auto store = makeStore();
        store->setSummary(demoSummary());
        SummaryView view(*store);
        view.setSelectedTheme(AppTheme::light);
        QPointer<QWidget> figures = child(&view, u"summaryFigures"_s);
        // This pointer is kept across the change of theme below: the same label must take the new
        // red, which shows that recolouring works on the existing widgets.
        auto *today = child<QLabel>(child(&view, u"card.today"_s), u"value"_s);
        QCOMPARE(today->palette().color(QPalette::WindowText), Theme::lightColors().red);

        view.setSelectedTheme(AppTheme::dark);
        QCOMPARE(view.selectedTheme(), AppTheme::dark);
        QCOMPARE(today->palette().color(QPalette::WindowText), Theme::darkColors().red);
        QCOMPARE(view.palette().color(QPalette::Window), Theme::darkColors().textBackground);
        QCOMPARE(child(&view, u"footerDivider"_s)->palette().color(QPalette::WindowText), Theme::darkColors().separator);
        QVERIFY(figures);
        // Without this flag a child widget does not paint its own background, and the palette's
        // Window colour checked above would never be seen.
        QVERIFY(view.autoFillBackground());

        // A summary drawn after the change comes in the dark colours too.
        Summary next = demoSummary();
        // The total has to change, because a summary equal to the one on screen is not drawn
        // again.
        next.totalValue += 1;
        store->setSummary(next);
        // The new summary rebuilt the figures, so the old label must not be used any more.
        today = child<QLabel>(child(&view, u"card.today"_s), u"value"_s);
        QCOMPARE(today->palette().color(QPalette::WindowText), Theme::darkColors().red);
    }

    // "system" decides by the desktop palette's lightness.
    void systemAppearance()
    {
        QPalette light;
        light.setColor(QPalette::Window, Qt::white);
        light.setColor(QPalette::WindowText, Qt::black);
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
        dark.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
        QVERIFY(!Theme::systemPrefersDark(light));
        QVERIFY(Theme::systemPrefersDark(dark));
        QCOMPARE(Theme::colors(AppTheme::light), Theme::lightColors());
        QCOMPARE(Theme::colors(AppTheme::dark), Theme::darkColors());
        // The desktop the test runs on may be light or dark, so the expected value is worked out
        // from the same decision instead of being fixed.
        QCOMPARE(Theme::colors(AppTheme::system), Theme::systemPrefersDark() ? Theme::darkColors() : Theme::lightColors());
        // The two palettes differ in every colour the panel draws with.
        const Theme::Colors l = Theme::lightColors();
        const Theme::Colors d = Theme::darkColors();
        QVERIFY(l.text != d.text && l.textBackground != d.textBackground && l.secondary != d.secondary);
        QVERIFY(l.text.lightness() < l.textBackground.lightness());
        QVERIFY(d.text.lightness() > d.textBackground.lightness());
        // In both palettes secondary text stands out more than tertiary: darker on the light
        // background, lighter on the dark one. The comparison therefore turns round for the dark
        // palette.
        QVERIFY(l.secondary.lightness() < l.tertiary.lightness());
        QVERIFY(d.secondary.lightness() > d.tertiary.lightness());
    }

    // With "system", a change of the desktop's palette between light and dark re-colours the view.
    void systemFollowsTheDesktop()
    {
        // Qt announces a new application palette only once its event loop has run (exec());
        // a test has none, so the announcement is sent here as Qt sends it.
        const auto setDesktopPalette = [](const QPalette &palette) {
            // Setting the palette and sending the event belong together: the first changes what
            // the theme reads, the second tells the view to look again.
            QApplication::setPalette(palette);
            QEvent changed(QEvent::ApplicationPaletteChange);
            QCoreApplication::sendEvent(QCoreApplication::instance(), &changed);
        };
        // The palette belongs to the whole application and outlives this test, so it is kept here
        // and put back at the end.
        const QPalette original = QApplication::palette();
        auto store = makeStore();
        SummaryView view(*store);
        view.setSelectedTheme(AppTheme::system);
        QPalette dark = original;
        // Only the background and text colours are changed; the rest stays as the desktop has it.
        dark.setColor(QPalette::Window, QColor(0x2A, 0x2A, 0x2A));
        dark.setColor(QPalette::WindowText, QColor(0xF0, 0xF0, 0xF0));
        setDesktopPalette(dark);
        QCOMPARE(view.colors(), Theme::darkColors());
        QCOMPARE(view.palette().color(QPalette::Window), Theme::darkColors().textBackground);
        QCOMPARE(child<QLabel>(&view, u"loadingText"_s)->palette().color(QPalette::WindowText),
                 Theme::darkColors().secondary);

        QPalette light = original;
        light.setColor(QPalette::Window, QColor(0xF6, 0xF6, 0xF6));
        light.setColor(QPalette::WindowText, QColor(0x10, 0x10, 0x10));
        setDesktopPalette(light);
        QCOMPARE(view.colors(), Theme::lightColors());

        // A chosen appearance stays whatever the desktop does.
        view.setSelectedTheme(AppTheme::light);
        // The view is light and the desktop turns dark, so a view that still followed the desktop
        // would be caught here.
        setDesktopPalette(dark);
        QCOMPARE(view.colors(), Theme::lightColors());
        setDesktopPalette(original);
    }

    // Tab goes from the content's button to the footer's buttons, in the panel's order.
    void keyboardOrder()
    {
        // The empty token brings up the state that has a button of its own; the loading state
        // would leave nothing to start from.
        auto store = makeStore(Bank::tbank, QString());
        SummaryView view(*store);
        QWidget *enter = child(&view, u"enterTokenButton"_s);
        // The focus chain holds every widget, including those Tab skips, so these comparisons
        // demand direct neighbours. That is why a plain label, "updatedLabel", turns up as the one
        // before the button.
        QCOMPARE(enter->nextInFocusChain(), child(&view, u"settingsButton"_s));
        QCOMPARE(enter->previousInFocusChain(), child(&view, u"updatedLabel"_s));
        QCOMPARE(child(&view, u"settingsButton"_s)->nextInFocusChain(), child(&view, u"refreshButton"_s));
        QCOMPARE(child(&view, u"refreshButton"_s)->nextInFocusChain(), child(&view, u"quitButton"_s));
    }

    // While the keyring has not answered, the panel shows loading, not the "no token" prompt.
    void pendingTokenShowsLoading()
    {
        auto slow = std::make_shared<GatedSecretStore>();
        Fixtures::useSecretStore(slow);
        // A failed check returns from the test at once; the guard opens the gate on that path too,
        // so no lookup is left waiting for an answer.
        auto release = qScopeGuard([&] { slow->open(); });
        auto store = makeStore(Bank::tbank, QString());
        SummaryView view(*store);
        // Nothing has been asked of the keyring yet, so an empty token simply means "no token".
        QCOMPARE(view.currentState(), State::noToken);

        store->lookUpToken(/*includeExternal=*/false);
        // The token is as empty as before; only the pending lookup makes the difference.
        QCOMPARE(view.currentState(), State::loading);
        QVERIFY(child(&view, u"loadingView"_s));

        slow->open();
        // The answer arrives later through the event loop, hence the waiting check. No token was
        // saved, so the view comes back to the prompt.
        QTRY_COMPARE(view.currentState(), State::noToken);
        QVERIFY(child(&view, u"noTokenView"_s));
    }

    // A greeting time edited by hand far out of range is read as the nearest time of a day: the
    // panel's minutes never overflow.
    void storedGreetingTimeIsClampedToADay_data()
    {
        // The columns are QVariant because a settings file edited by hand can hold other kinds of
        // number than int, such as the 1e300 below.
        QTest::addColumn<QVariant>("hour");
        QTest::addColumn<QVariant>("minute");
        QTest::addColumn<int>("minutes");
        QTest::newRow("the largest integer") << QVariant(qlonglong(std::numeric_limits<int>::max())) << QVariant(0)
                                             << 23 * 60;
        // 1e300 fits no integer type, so it has to be limited before it is converted. The hour
        // becomes 23, and with minute 59 the result is 23 * 60 + 59 = 1439, the last minute of a
        // day.
        QTest::newRow("beyond any integer") << QVariant(1e300) << QVariant(59) << 23 * 60 + 59;
        QTest::newRow("the smallest integer") << QVariant(qlonglong(std::numeric_limits<int>::min()))
                                              << QVariant(qlonglong(std::numeric_limits<int>::min())) << 0;
        QTest::newRow("an hour of 25") << QVariant(25) << QVariant(10) << 23 * 60 + 10;
        // Hour and minute are limited separately and nothing is carried over: 6:75 becomes 6:59,
        // that is 419 minutes, and not 7:15.
        QTest::newRow("a minute of 75") << QVariant(6) << QVariant(75) << 6 * 60 + 59;
        QTest::newRow("in range") << QVariant(6) << QVariant(45) << 6 * 60 + 45;
    }

    void storedGreetingTimeIsClampedToADay()
    {
        QFETCH(QVariant, hour);
        QFETCH(QVariant, minute);
        QFETCH(int, minutes);
        // Written straight to the preferences, past any setter that could correct the value, as an
        // edit by hand would be. Morning and evening get the same pair, so one expected number
        // serves both.
        Preferences::shared().setValue(u"morningHour"_s, hour);
        Preferences::shared().setValue(u"morningMinute"_s, minute);
        Preferences::shared().setValue(u"eveningHour"_s, hour);
        Preferences::shared().setValue(u"eveningMinute"_s, minute);
        auto store = makeStore(Bank::tbank, u"t.token"_s);
        SummaryView view(*store);
        QCOMPARE(view.state().morningMinutes, minutes);
        QCOMPARE(view.state().eveningMinutes, minutes);
        // Opening the settings loads the fields again, and that second reading must be limited in
        // the same way as the one at construction.
        view.openSettings();
        QCOMPARE(view.state().morningMinutes, minutes);
        QCOMPARE(view.state().eveningMinutes, minutes);
    }

    // openSettings loads the settings fields; the secret token is nowhere to be read.
    void openSettingsLoadsState()
    {
        // The saved token and the one in the environment are different but share the word
        // "secret", so the search below finds either of them.
        Fixtures::tokens().save(u"t.saved-secret"_s, Bank::tbank);
        Config::saveOwnerName(u"Ведан"_s);
        Config::setIncludeGoldInTotal(false);
        qputenv("TINVEST_TOKEN", "t.environment-secret");
        auto store = makeStore(Bank::tbank, u"t.saved-secret"_s);
        SummaryView view(*store);
        // Construction reads the initial values only.
        QCOMPARE(view.state().tokenInput, QString());
        QCOMPARE(view.state().ownerNameInput, QString());
        QCOMPARE(view.state().includeGoldInTotal, false);
        // No greeting time has been stored in this environment, so these are the defaults: 420
        // minutes is 7:00 and 1140 is 19:00.
        QCOMPARE(view.state().morningMinutes, 420);
        QCOMPARE(view.state().eveningMinutes, 1140);

        view.openSettings();
        QCOMPARE(view.state().selectedBank, Bank::tbank);
        // The saved token fills the field even though the environment offers another one.
        QCOMPARE(view.state().tokenInput, u"t.saved-secret"_s);
        QCOMPARE(view.state().ownerNameInput, u"Ведан"_s);
        QVERIFY(view.showSettings());
        for (const QString &text : everyText(&view)) {
            QVERIFY2(!text.contains(u"secret"_s), qPrintable(text));
        }
        qunsetenv("TINVEST_TOKEN");

        // For a broker whose token comes only from outside, the field stays empty.
        store->setBank(Bank::bcs);
        view.openSettings();
        QCOMPARE(view.state().selectedBank, Bank::bcs);
        QCOMPARE(view.state().tokenInput, QString());
    }

    // The settings face persists until left; reopening the popover does not reset it.
    void settingsFacePersists()
    {
        auto store = makeStore();
        // Declared after the store, so it is destroyed first and takes the view, its child, along
        // while the store still exists.
        QWidget popover; // stands in for the popover window
        auto *view = new SummaryView(*store, &popover);
        view->openSettings();
        popover.show();
        popover.hide();
        popover.show();
        QVERIFY(view->showSettings());
        // The popover is really shown here, so isVisible() can be used in place of isVisibleTo().
        QVERIFY(view->settingsView()->isVisible());
        QVERIFY(!child(view, u"summaryFace"_s)->isVisible());
        view->showSummaryFace();
        QVERIFY(child(view, u"summaryFace"_s)->isVisible());
        QVERIFY(!view->settingsView()->isVisible());
    }

    // The spinner turns only while it is on screen.
    void spinnerRunsOnlyWhenShown()
    {
        auto store = makeStore();
        QWidget popover;
        auto *view = new SummaryView(*store, &popover);
        auto *spinner = child<Ui::Spinner>(view, u"spinner"_s);
        // The loading state is already built, but nothing is on screen yet, so the spinner must
        // not be running.
        QVERIFY(!spinner->isAnimating());
        popover.show();
        QVERIFY(spinner->isAnimating());
        popover.hide();
        QVERIFY(!spinner->isAnimating());
        popover.show();
        store->setSummary(demoSummary()); // the loading state goes, its spinner with it
        // Looked up by name because the earlier pointer may be dangling now. The spinner must be
        // out of the widget tree as soon as the summary is set, without waiting for the event
        // loop.
        QVERIFY(!child<Ui::Spinner>(view, u"spinner"_s));
    }

    // Pictures of the panel in every state, light and dark, Russian and English. Always
    // checked for size; written out when VANTELO_UI_PICTURES names a folder.
    void pictures()
    {
        const QString folder = qEnvironmentVariable("VANTELO_UI_PICTURES");
        if (!folder.isEmpty())
            QDir().mkpath(folder);

        // A week of history, as the program keeps it: a load every five minutes for 48 hours,
        // one an hour before.
        LongHistory history(env->dir() + u"/history.sqlite"_s);
        const qint64 now = env->now().toMSecsSinceEpoch();
        // Counts down from 10080 minutes ago to now, oldest first. The step is 60 while more than
        // 2880 minutes remain and 5 after that, which gives 120 + 577 = 697 samples.
        for (int minutes = 7 * 24 * 60; minutes >= 0; minutes -= minutes > 48 * 60 ? 60 : 5) {
            const double x = double(7 * 24 * 60 - minutes);
            // x runs from 0 to 10080 minutes. The total drifts up by about 0.35 % over the week,
            // with a slow wave of 1.2 % and a quick one of 0.2 % on top, so the curve is lively
            // but the same at each run.
            const double total = 1'500'000 * (1 + 0.00000035 * x + 0.012 * std::sin(x / 700) + 0.002 * std::sin(x / 90));
            QVERIFY(history.record(LongHistory::Sample{now - minutes * 60'000LL, total, {}}));
        }

        struct Case {
            QString name;
            Bank bank;
            QString token;
            bool summary;
            QByteArray error;
            // False unless a row says otherwise; only "summary-week" gives the view a history.
            bool history = false;
        };
        const QList<Case> cases{
            {u"summary"_s, Bank::tbank, u"t.token"_s, true, {}},
            {u"summary-week"_s, Bank::tbank, u"t.token"_s, true, {}, true},
            {u"comingsoon"_s, Bank::bcs, u"t.token"_s, false, {}},
            {u"notoken"_s, Bank::tbank, QString(), false, {}},
            {u"loading"_s, Bank::tbank, u"t.token"_s, false, {}},
            {u"error"_s, Bank::tbank, u"t.token"_s, false,
             "{\"code\":40003,\"message\":\"Authentication token is missing or invalid\",\"description\":"
             "\"The token is not valid for this account, or it has expired; create a new one in the "
             "settings of your T-Invest profile and paste it into Vantelo's settings panel.\"}"},
        };
        for (const Case &c : cases) {
            for (AppLanguage language : {AppLanguage::ru, AppLanguage::en}) {
                for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
                    Config::setLanguage(language);
                    auto store = makeStore(Bank::tbank, u"t.token"_s);
                    // The steps follow the order used in stateChoice: the broker first, because
                    // changing it clears the rest, then the error, the token and the summary.
                    if (c.bank != Bank::tbank)
                        store->setBank(c.bank);
                    if (!c.error.isEmpty())
                        failWith(*store, c.error);
                    store->setCurrentToken(c.token);
                    if (c.summary) {
                        store->setSummary(demoSummary());
                        store->setLastUpdated(QDateTime(QDate(2026, 3, 2), QTime(14, 5), Qt::UTC));
                    }
                    SummaryView view(*store, ViewServices{nullptr, nullptr,
                                                          c.history ? history.query() : HistoryQuery()});
                    view.setSelectedTheme(theme);
                    // Rendered at twice the size, so an image is 680 pixels wide for a panel of
                    // 340. It also lays the view out, which the positions compared below depend
                    // on.
                    const QImage image = Ui::renderWidget(&view, 2.0);
                    if (c.summary) {
                        // The chart sits under the total, over the metric cards; the line only
                        // with a history.
                        auto *chart = child<HistoryChart>(&view, u"historyChart"_s);
                        QVERIFY(chart);
                        // Converts to the view's coordinates first, because the three widgets may
                        // have different parents and their own y values could not be compared.
                        const auto top = [&view](const QString &name) {
                            QWidget *widget = child(&view, name);
                            return widget->mapTo(&view, QPoint()).y();
                        };
                        QVERIFY(top(u"total"_s) < top(u"historyChart"_s));
                        QVERIFY(top(u"historyChart"_s) < top(u"metrics"_s));
                        // Works in both directions: with a history there must be more than 100
                        // points, without one there must not be.
                        QCOMPARE(chart->series().size() > 100, c.history);
                        QCOMPARE(chart->changeText().isEmpty(), !c.history);
                        if (c.history && !folder.isEmpty()) {
                            // And with the pointer over the line, two thirds along.
                            const QRectF plot = chart->plotRect();
                            const QPointF at(plot.left() + plot.width() * 2 / 3, plot.center().y());
                            // A move with no button pressed, sent straight to the chart, so the
                            // real pointer and its position play no part.
                            QMouseEvent move(QEvent::MouseMove, at, chart->mapToGlobal(at), Qt::NoButton,
                                             Qt::NoButton, Qt::NoModifier);
                            QCoreApplication::sendEvent(chart, &move);
                            // The chart must have found a point under the pointer, or the picture
                            // would show no hover.
                            QVERIFY(chart->hoveredIndex());
                            QVERIFY(Ui::renderWidget(&view, 2.0).save(u"%1/%2-hover-%3-%4.png"_s.arg(
                                folder, c.name, AppLanguages::rawValue(language), AppThemes::rawValue(theme))));
                        }
                    }
                    QCOMPARE(image.width(), 680);
                    QCOMPARE(image.height(), view.sizeHint().height() * 2);
                    // The background is the palette's text background.
                    QCOMPARE(image.pixelColor(2, 2), view.colors().textBackground);
                    if (!folder.isEmpty()) {
                        const QString file = u"%1/%2-%3-%4.png"_s.arg(folder, c.name, AppLanguages::rawValue(language),
                                                                      AppThemes::rawValue(theme));
                        QVERIFY(image.save(file));
                    }
                }
            }
        }

        // The settings face (for now its title bar).
        for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
            Config::setLanguage(AppLanguage::ru);
            // Set through Config and not through setSelectedTheme(), because openSettings()
            // applies the stored theme and would undo a choice made on the view.
            Config::setTheme(theme);
            auto store = makeStore();
            SummaryView view(*store);
            view.openSettings();
            QCOMPARE(view.selectedTheme(), theme);
            const QImage image = Ui::renderWidget(&view, 2.0);
            QCOMPARE(image.width(), 680);
            QCOMPARE(image.pixelColor(2, 2), view.colors().textBackground);
            if (!folder.isEmpty())
                QVERIFY(image.save(u"%1/settings-ru-%2.png"_s.arg(folder, AppThemes::rawValue(theme))));
        }
        Config::setTheme(AppTheme::system);

        // Every symbol, as drawn, at 16 and 48 points, light and dark: each is drawn (not empty)
        // and only in the tint.
        const QList<Theme::Symbol> symbols{
            Theme::Symbol::hammer, Theme::Symbol::key, Theme::Symbol::exclamationmarkTriangle,
            Theme::Symbol::gearshape, Theme::Symbol::arrowClockwise, Theme::Symbol::power, Theme::Symbol::chart,
            Theme::Symbol::chevronLeft, Theme::Symbol::infoCircle, Theme::Symbol::checkmarkCircleFill};
        // Ten symbols in cells of 72 points plus a margin of 8 make 728 by 152 points, in two
        // rows, one for each palette. Doubled, that is 1456 by 304 pixels.
        QImage sheet(QSize(symbols.size() * 72 + 8, 2 * 72 + 8) * 2, QImage::Format_ARGB32_Premultiplied);
        // Set before the painter is opened, so that all coordinates below are in points and not in
        // pixels.
        sheet.setDevicePixelRatio(2);
        sheet.fill(Qt::transparent);
        QPainter painter(&sheet);
        for (int row = 0; row < 2; ++row) {
            const Theme::Colors colors = row == 0 ? Theme::lightColors() : Theme::darkColors();
            // width() counts pixels and is twice what is needed in points; the painter clips the
            // surplus.
            painter.fillRect(QRect(0, row * 72 + 4, sheet.width(), 72), colors.textBackground);
            for (int i = 0; i < symbols.size(); ++i) {
                const QPixmap small = Theme::pixmap(symbols[i], colors.text, 16, 2);
                const QPixmap large = Theme::pixmap(symbols[i], colors.accent, 48, 2);
                // 48 points at a ratio of 2 give 96 pixels a side.
                QCOMPARE(large.size(), QSize(96, 96));
                const QImage pixels = large.toImage();
                int inked = 0;
                for (int y = 0; y < pixels.height(); ++y) {
                    for (int x = 0; x < pixels.width(); ++x) {
                        const QColor c = pixels.pixelColor(x, y);
                        // Only fully opaque pixels are compared. Half-transparent ones at the
                        // edges lose precision in premultiplied storage, and even the opaque ones
                        // are allowed to be off by 1 in each channel.
                        if (c.alpha() == 255) {
                            ++inked;
                            const QColor a = colors.accent;
                            QVERIFY(qAbs(c.red() - a.red()) <= 1 && qAbs(c.green() - a.green()) <= 1
                                    && qAbs(c.blue() - a.blue()) <= 1);
                        }
                    }
                }
                // An empty or barely drawn symbol stays under 100 of the 9216 pixels; the message
                // then names the symbol by its fallback path.
                QVERIFY2(inked > 100, qPrintable(Theme::fallbackPath(symbols[i])));
                // The small symbol takes the first 16 points of the cell, the large one starts at
                // 20 and ends at 68, so they neither overlap nor run into the next cell.
                painter.drawPixmap(8 + i * 72, row * 72 + 8, small);
                painter.drawPixmap(8 + i * 72 + 20, row * 72 + 16, large);
            }
        }
        // The painter has to let go of the image before it is saved.
        painter.end();
        if (!folder.isEmpty())
            QVERIFY(sheet.save(folder + u"/symbols.png"_s));
    }
};

// Creates the application object and runs the private slots as tests. The class with Q_OBJECT is
// defined in this .cpp file, so the generated .moc has to be included after it.
QTEST_MAIN(SummaryViewTest)
#include "tst_summaryview.moc"
