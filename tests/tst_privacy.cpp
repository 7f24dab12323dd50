// Hidden amounts: the status item's title and menu, a bar's line and the published state, the
// popover's figures (drawn, then read back from the widgets), and the way back without a reload.
#include "app/AppDelegate.h"
#include "app/StoreStatus.h"
#include "app/DemoData.h"
#include "core/Format.h"
#include "platform/linux/StatusItem.h"
#include "portfolio/PortfolioStore.h"
#include "settings/Config.h"
#include "support/Fixtures.h"
#include "ui/HistoryChart.h"
#include "ui/SettingsView.h"
#include "ui/SummaryView.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Fixtures;

namespace {

// The texts of every label under `root` that shows an amount, by its object name.
QStringList amountTexts(const QWidget *root)
{
    QStringList texts;
    for (const QLabel *label : root->findChildren<QLabel *>()) {
        const QString name = label->objectName();
        if (name == "total"_L1 || name == "amount"_L1 || name == "grams"_L1)
            texts << label->text();
        if (name == "value"_L1 && label->parentWidget()
            && (label->parentWidget()->objectName() == "card.allTime"_L1
                || label->parentWidget()->objectName() == "card.today"_L1))
            texts << label->text();
    }
    return texts;
}

// The percentages shown, which stay whatever the mode.
QStringList percentTexts(const QWidget *root)
{
    QStringList texts;
    for (const QLabel *label : root->findChildren<QLabel *>()) {
        if (label->text().endsWith(u'%'))
            texts << label->text();
    }
    return texts;
}

} // namespace

class PrivacyTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Environment> env;

private slots:
    void init()
    {
        env = std::make_unique<Environment>();
        Config::setLanguage(AppLanguage::ru);
    }

    void cleanup() { env.reset(); }

    void barStatusHidesEveryAmount()
    {
        const Summary summary = DemoData::summary();
        const BarStatus shown = StoreStatus::of(summary, std::nullopt, QString(), true, 1000, false);
        const BarStatus hidden = StoreStatus::of(summary, std::nullopt, QString(), true, 1000, true);

        QCOMPARE(AppDelegate::titleFor(summary, std::nullopt, true), u" ••• ₽"_s);
        QCOMPARE(hidden.title, u"••• ₽"_s);
        QVERIFY(shown.hasTotal);
        QVERIFY(!hidden.hasTotal);
        QCOMPARE(hidden.total, 0.0);
        QVERIFY(hidden.isSettled()); // a bar waiting for the first load still takes it
        QCOMPARE(hidden.cssClass, BarStatus::okClass());
        // The same lines, each amount masked; not one digit left.
        const QStringList lines = hidden.tooltip.split(u'\n');
        QCOMPARE(lines.size(), shown.tooltip.split(u'\n').size());
        for (const QString &line : lines)
            QVERIFY2(line.endsWith(u": ••• ₽"_s), qPrintable(line));
        QVERIFY(!hidden.line(LaunchOptions::PrintFormat::waybar).contains(QRegularExpression(u"[0-9]"_s)));
    }

    // The popover masks every amount, keeps the percentages, and shows the amounts again as
    // soon as the mode is off.
    void popoverHidesAmounts()
    {
        PortfolioStore store(Bank::tbank, u"demo"_s);
        store.setSummary(DemoData::summary());
        ViewServices services;
        services.history = DemoData::history();
        SummaryView view(store, services);
        view.resize(view.sizeHint());
        const QStringList percents = percentTexts(&view);
        const QStringList amounts = amountTexts(&view);
        QVERIFY(amounts.size() >= 6);
        QVERIFY(!percents.isEmpty());

        store.setPrivacyMode(true);
        QVERIFY(!view.grab().isNull());
        const QStringList masked = amountTexts(&view);
        QCOMPARE(masked.size(), amounts.size());
        for (const QString &text : masked)
            QVERIFY2(text == Format::hiddenRub() || text == Format::hiddenGrams(), qPrintable(text));
        QVERIFY(masked.contains(Format::hiddenGrams()));
        QCOMPARE(percentTexts(&view), percents);
        // The value chart keeps its shape and percentage, and masks its amount.
        auto *chart = view.findChild<HistoryChart *>();
        QVERIFY(chart);
        QVERIFY(chart->isMasked());
        QVERIFY2(chart->changeText().startsWith(Format::hiddenRub()), qPrintable(chart->changeText()));
        QVERIFY(chart->changeText().endsWith(u'%'));

        store.setPrivacyMode(false);
        QCOMPARE(amountTexts(&view), amounts);
        QVERIFY(amounts.contains(Format::rub(DemoData::summary().totalValue)));
        QVERIFY(!view.findChild<HistoryChart *>()->isMasked());
    }

    // The status item's menu entry switches the mode for everything at once: the title, the
    // popover and the settings panel's switch.
    void statusMenuEntrySwitchesEverything()
    {
        AppDelegate delegate(TInvestClient::Options{});
        LaunchOptions options;
        options.demo = true;
        delegate.applicationDidFinishLaunching(options);
        const QString total = AppDelegate::titleFor(delegate.store().summary(), std::nullopt);
        QTRY_COMPARE(delegate.title(), total);

        QAction *entry = nullptr;
        for (QAction *action : delegate.statusItem()->menu()->actions()) {
            if (action->text() == u"Скрыть суммы"_s)
                entry = action;
        }
        QVERIFY(entry);
        QVERIFY(entry->isCheckable());
        QVERIFY(!entry->isChecked());

        entry->trigger();
        QVERIFY(delegate.store().privacyMode());
        QVERIFY(Config::read(Keys::privacyMode));
        QTRY_COMPARE(delegate.title(), u" ••• ₽"_s);
        QCOMPARE(delegate.statusItem()->title(), u" ••• ₽"_s);
        QVERIFY(entry->isChecked());
        QCOMPARE(delegate.summaryView()->findChild<QLabel *>(u"total"_s)->text(), Format::hiddenRub());
        delegate.summaryView()->openSettings();
        auto *panelSwitch = delegate.summaryView()->findChild<QAbstractButton *>(u"privacySwitch"_s);
        QVERIFY(panelSwitch && panelSwitch->isChecked());

        // And back from the panel's switch.
        panelSwitch->click();
        QVERIFY(!delegate.store().privacyMode());
        QTRY_COMPARE(delegate.title(), total);
        QVERIFY(!entry->isChecked());
    }
};

QTEST_MAIN(PrivacyTest)
#include "tst_privacy.moc"
