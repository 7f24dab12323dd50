// The popover's settings face, driven like a user does: simulated clicks and keys on the real
// panel inside the real root view, against a real PortfolioStore (its requests go to the HTTPS
// test gateway), preferences in a temporary folder and secrets in memory. Set
// VANTELO_UI_PICTURES to a folder to also write PNG pictures of the panel there.
#include "portfolio/PortfolioStore.h"
#include "settings/Config.h"
#include "settings/Localization.h"
#include "settings/Preferences.h"
#include "support/Fixtures.h"
#include "ui/BankBadge.h"
#include "ui/SettingsView.h"
#include "ui/SettingsWidgets.h"
#include "ui/Snapshot.h"
#include "ui/SummaryView.h"
#include "ui/Theme.h"
#include "ui/Widgets.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace Fixtures;

Q_DECLARE_METATYPE(AppTheme)
Q_DECLARE_METATYPE(AppLanguage)

namespace {

template<typename T = QWidget>
T *child(QWidget *root, const QString &name)
{
    T *found = root->findChild<T *>(name);
    if (!found)
        qFatal("no child named %s", qPrintable(name));
    return found;
}

bool near(const QColor &a, const QColor &b, int tolerance = 3)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

// `over` at `alpha` laid on `base`.
QColor blend(const QColor &base, const QColor &over, qreal alpha)
{
    return QColor::fromRgbF(float(base.redF() * (1 - alpha) + over.redF() * alpha),
                            float(base.greenF() * (1 - alpha) + over.greenF() * alpha),
                            float(base.blueF() * (1 - alpha) + over.blueF() * alpha));
}

// Every text a user or an assistive technology could get from the widgets under `root`.
QStringList everyText(QWidget *root)
{
    QStringList texts;
    auto all = root->findChildren<QWidget *>();
    all.prepend(root);
    for (QWidget *widget : all) {
        texts << widget->toolTip() << widget->accessibleName() << widget->accessibleDescription()
              << widget->statusTip() << widget->whatsThis() << widget->windowTitle();
        if (auto *label = qobject_cast<QLabel *>(widget))
            texts << label->text();
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            texts << button->text();
        if (auto *eliding = qobject_cast<Ui::ElidingLabel *>(widget))
            texts << eliding->text();
        if (auto *field = qobject_cast<QLineEdit *>(widget))
            texts << field->placeholderText() << field->displayText();
        if (auto *combo = qobject_cast<QComboBox *>(widget)) {
            for (int i = 0; i < combo->count(); ++i)
                texts << combo->itemText(i);
        }
        if (auto *segments = qobject_cast<Ui::SegmentedControl *>(widget))
            texts << segments->items();
        if (QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget)) {
            for (QAccessible::Text kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value,
                                           QAccessible::Help})
                texts << accessible->text(kind);
        }
    }
    texts.removeAll(QString());
    return texts;
}

// Stands in for the popover window: holds the root view and counts the Escape presses that
// reach it (the popover closes on them).
class Host : public QWidget
{
public:
    int escapes = 0;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape) {
            ++escapes;
            event->accept();
            return;
        }
        QWidget::keyPressEvent(event);
    }
};

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class SettingsViewTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Environment> env;
    std::unique_ptr<FakeGateway> gateway;
    std::unique_ptr<PortfolioStore> store;
    std::unique_ptr<Host> host;
    SummaryView *view = nullptr;
    SettingsView *settings = nullptr;

    // The root view on the real store, shown in its stand-in popover, on the settings face.
    [[nodiscard]] bool openPanel(Bank bank = Bank::tbank, const QString &token = u"t.saved"_s)
    {
        store = std::make_unique<PortfolioStore>(bank, token, clientOptions(*gateway));
        host = std::make_unique<Host>();
        view = new SummaryView(*store, host.get());
        connect(view, &SummaryView::preferredSizeChanged, host.get(), [this] { settle(); });
        view->openSettings();
        settings = view->settingsView();
        settle();
        host->show();
        if (!QTest::qWaitForWindowExposed(host.get()))
            return false;
        settle();
        return true;
    }

    // Fits the popover to the view's preferred size and lays everything out now, as the
    // popover does on preferredSizeChanged.
    void settle()
    {
        Ui::fitToPreferredSize(view);
        host->resize(view->size());
    }

    [[nodiscard]] bool activate()
    {
        host->activateWindow();
        return QTest::qWaitForWindowActive(host.get());
    }

    // Types `text` key by key, as a keyboard does (also letters beyond Latin-1).
    static void type(QWidget *widget, const QString &text)
    {
        for (QChar c : text)
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
    }

    QLineEdit *tokenField() { return child<QLineEdit>(settings, u"tokenField"_s); }
    QPushButton *saveButton() { return child<QPushButton>(settings, u"saveTokenButton"_s); }
    QLineEdit *ownerField() { return child<QLineEdit>(settings, u"ownerNameField"_s); }
    Ui::Switch *goldSwitch() { return child<Ui::Switch>(settings, u"goldSwitch"_s); }
    QComboBox *languagePicker() { return child<QComboBox>(settings, u"languagePicker"_s); }
    Ui::SegmentedControl *themePicker() { return child<Ui::SegmentedControl>(settings, u"themePicker"_s); }
    Ui::BankRow *row(Bank bank) { return child<Ui::BankRow>(settings, u"bankRow."_s + Banks::rawValue(bank)); }
    QString heading(const QString &section) { return child<QLabel>(child(settings, section), u"heading"_s)->text(); }

    // Replaces the token field's text as a user does: select all, then type.
    void retype(QLineEdit *field, const QString &text)
    {
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Backspace);
        type(field, text);
    }

    void waitUntilIdle()
    {
        if (store)
            QTRY_VERIFY(!store->isLoading());
    }

    // Replies for a whole load that succeeds with nothing in it.
    void answerEmptyLoads()
    {
        gateway->setReply(accountsPath(), FakeGateway::Reply::json(accountsReply({})));
        gateway->setReply(bankAccountsPath(), FakeGateway::Reply::json(bankAccountsReply({})));
    }

private slots:
    void initTestCase()
    {
        Theme::setUseThemeIcons(qEnvironmentVariableIntValue("VANTELO_UI_THEME_ICONS") == 1);
    }

    void init()
    {
        QTest::failOnWarning(QRegularExpression(u".*"_s));
        qunsetenv("TINVEST_TOKEN");
        env = std::make_unique<Environment>();
        gateway = std::make_unique<FakeGateway>();
        QVERIFY(gateway->isListening());
        answerEmptyLoads();
        AppLanguages::setPreferredLanguagesFunction([] { return QStringList{u"ru-RU"_s}; });
        Config::setThemeOverride(std::nullopt);
    }

    void cleanup()
    {
        waitUntilIdle();
        view = nullptr;
        settings = nullptr;
        host.reset();
        store.reset();
        AppLanguages::setPreferredLanguagesFunction({});
        Config::setThemeOverride(std::nullopt);
        gateway.reset();
        env.reset();
    }

    // Opening shows the stored values and writes nothing, starts nothing.
    void openShowsTheStoredValuesAndWritesNothing()
    {
        env->secrets().entries.insert(u"token.tbank"_s, u"t.saved"_s);
        Config::saveOwnerName(u"Ведан"_s);
        Config::setIncludeGoldInTotal(false);
        Config::setTheme(AppTheme::dark);
        Config::setLanguage(AppLanguage::ru);
        const QString preferencesFile = Preferences::shared().filePath();
        const QByteArray before = fileBytes(preferencesFile);
        const auto secretsBefore = env->secrets().entries;

        store = std::make_unique<PortfolioStore>(Bank::tbank, u"t.saved"_s, clientOptions(*gateway));
        SummaryView root(*store);
        QSignalSpy bankChanges(store.get(), &PortfolioStore::bankChanged);
        QSignalSpy tokenChanges(store.get(), &PortfolioStore::currentTokenChanged);
        QSignalSpy loading(store.get(), &PortfolioStore::isLoadingChanged);
        root.openSettings();
        settings = root.settingsView();

        QVERIFY(root.showSettings());
        QCOMPARE(tokenField()->text(), u"t.saved"_s);
        QCOMPARE(tokenField()->echoMode(), QLineEdit::Password);
        QCOMPARE(ownerField()->text(), u"Ведан"_s);
        QVERIFY(!goldSwitch()->isChecked());
        QCOMPARE(languagePicker()->currentText(), u"Русский"_s);
        QCOMPARE(themePicker()->currentIndex(), 2);
        QCOMPARE(root.selectedTheme(), AppTheme::dark);
        QVERIFY(row(Bank::tbank)->isSelected());
        QVERIFY(!row(Bank::bcs)->isSelected());
        QVERIFY(saveButton()->isEnabled());

        // Nothing written, nothing started.
        QCOMPARE(fileBytes(preferencesFile), before);
        QCOMPARE(env->secrets().entries, secretsBefore);
        QCOMPARE(bankChanges.size(), 0);
        QCOMPARE(tokenChanges.size(), 0);
        QCOMPARE(loading.size(), 0);
        QVERIFY(gateway->requests().isEmpty());

        // Opening again after the settings changed elsewhere shows the new values, again
        // without writing.
        Config::saveOwnerName(u"Ира"_s);
        Config::setIncludeGoldInTotal(true);
        const QByteArray changed = fileBytes(preferencesFile);
        root.showSummaryFace();
        root.openSettings();
        QCOMPARE(ownerField()->text(), u"Ира"_s);
        QVERIFY(goldSwitch()->isChecked());
        QCOMPARE(fileBytes(preferencesFile), changed);
        QCOMPARE(loading.size(), 0);
        settings = nullptr;
    }

    // The sections in their order, the rows in the brokers' order, headings, fonts and nothing
    // cut, in both languages.
    void layout_data()
    {
        QTest::addColumn<AppLanguage>("language");
        QTest::newRow("ru") << AppLanguage::ru;
        QTest::newRow("en") << AppLanguage::en;
    }

    void layout()
    {
        QFETCH(AppLanguage, language);
        Config::setLanguage(language);
        QVERIFY(openPanel(Bank::bcs, QString())); // the notice too
        QWidget *content = child(settings, u"settingsContent"_s);

        const QStringList order{u"settingsTitleBar"_s, u"bankPicker"_s,    u"tokenSection"_s, u"ownerNameSection"_s,
                                u"portfolioSection"_s, u"settingsDivider"_s, u"languageSection"_s, u"themeSection"_s};
        int next = 2; // padding 2 above, then spacing 14
        for (const QString &name : order) {
            QWidget *piece = child(content, name);
            QVERIFY2(piece->isVisibleTo(settings), qPrintable(name));
            QCOMPARE(piece->parentWidget(), content);
            QCOMPARE(piece->y(), next);
            QCOMPARE(piece->x(), 0);
            QCOMPARE(piece->width(), content->width());
            next = piece->y() + piece->height() + 14;
        }

        // The back button at the trailing edge of the title bar.
        QWidget *back = child(settings, u"backButton"_s);
        QWidget *titleBar = child(settings, u"settingsTitleBar"_s);
        QCOMPARE(back->x() + back->width(), titleBar->width());

        // Headings: subheadline, medium.
        for (const QString &name : order.mid(1)) {
            if (name == u"settingsDivider"_s)
                continue;
            auto *label = child<QLabel>(child(content, name), u"heading"_s);
            QCOMPARE(label->font().pixelSize(), Theme::pointSize(Theme::TextStyle::subheadline));
            QCOMPARE(label->font().weight(), QFont::Medium);
            QCOMPARE(label->y(), 0);
        }

        // Rows: tbank, bcs, finam, one under the other, each with a 28 badge and its title.
        int rowBottom = -1;
        for (Bank bank : Banks::allCases) {
            Ui::BankRow *r = row(bank);
            QVERIFY(r->y() > rowBottom);
            rowBottom = r->y() + r->height();
            auto *badge = child<BankBadge>(r, u"badge"_s);
            QCOMPARE(badge->badgeSize(), 28.0);
            QCOMPARE(badge->bank(), bank);
            QCOMPARE(badge->x(), 10);
            QCOMPARE(child<QLabel>(r, u"title"_s)->text(), Banks::title(bank));
            auto *soon = child<QLabel>(r, u"soon"_s);
            QCOMPARE(soon->isVisibleTo(r), bank != Bank::tbank);
            if (bank != Bank::tbank)
                QCOMPARE(soon->text(), language == AppLanguage::en ? u"soon"_s : u"скоро"_s);
            QCOMPARE(r->height(), 28 + 16);
            QCOMPARE(r->width(), child(settings, u"bankRows"_s)->width());
            QCOMPARE(child(r, u"checkmark"_s)->isVisibleTo(r), bank == Bank::bcs);
        }

        // Nothing cut: every label has the room it asks for, every note shows all its lines.
        for (QLabel *label : content->findChildren<QLabel *>()) {
            if (!label->isVisibleTo(settings))
                continue;
            QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
            QVERIFY2(label->height() >= label->sizeHint().height(), qPrintable(label->text()));
        }
        for (auto *note : content->findChildren<Ui::ElidingLabel *>()) {
            if (!note->isVisibleTo(settings))
                continue;
            QVERIFY2(!note->isElided(), qPrintable(note->text()));
            QVERIFY2(note->height() >= note->heightForWidth(note->width()), qPrintable(note->text()));
            QVERIFY2(note->x() + note->width() <= content->width(), qPrintable(note->text()));
        }
        QVERIFY(saveButton()->width() >= saveButton()->sizeHint().width());
        QVERIFY(goldSwitch()->height() >= goldSwitch()->heightForWidth(goldSwitch()->width()));

        // The panel scrolls rather than grows past its limit, and keeps the popover's width.
        QCOMPARE(view->width(), SummaryView::panelWidth);
        QVERIFY(settings->height() <= SettingsView::maximumPreferredHeight);
        QVERIFY(content->height() > settings->height());
        auto *scroll = child<QScrollArea>(settings, u"settingsScroll"_s);
        QVERIFY(scroll->verticalScrollBar()->isVisible());
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
    }

    // The rows' faces: the accent at 12 % inside and a 1.5 accent border on the selected row,
    // the text background inside and the text colour at 8 % around the others.
    void rowColours_data()
    {
        QTest::addColumn<AppTheme>("theme");
        QTest::newRow("light") << AppTheme::light;
        QTest::newRow("dark") << AppTheme::dark;
    }

    void rowColours()
    {
        QFETCH(AppTheme, theme);
        Config::setTheme(theme);
        QVERIFY(openPanel());
        const Theme::Colors colors = view->colors();
        QCOMPARE(colors, theme == AppTheme::dark ? Theme::darkColors() : Theme::lightColors());

        for (Bank bank : {Bank::tbank, Bank::bcs}) {
            Ui::BankRow *r = row(bank);
            const bool selected = bank == Bank::tbank;
            QCOMPARE(r->isSelected(), selected);
            QImage image(r->size() * 2, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(2);
            image.fill(colors.textBackground); // the panel around it
            r->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);

            const int middle = image.width() * 3 / 5; // clear of the badge, the title and the mark
            const QColor inside = image.pixelColor(middle, 8 * 2 - 4);
            const QColor edge = image.pixelColor(middle, 0);
            const QColor expectedInside = selected ? blend(colors.textBackground, colors.accent, 0.12)
                                                   : colors.textBackground;
            const QColor expectedEdge = selected ? colors.accent : blend(colors.textBackground, colors.text, 0.08);
            QVERIFY2(near(inside, expectedInside), qPrintable(inside.name() + u" / "_s + expectedInside.name()));
            QVERIFY2(near(edge, expectedEdge), qPrintable(edge.name() + u" / "_s + expectedEdge.name()));
            // Inside the edge: 1.5 points on the selected row (3 pixels at 2×), 1 on the others.
            const QColor second = image.pixelColor(middle, 2);
            QVERIFY2(near(second, selected ? colors.accent : expectedInside, 12), qPrintable(second.name()));
            // Rounded corners: the very corner is the panel's background.
            QVERIFY(near(image.pixelColor(0, 0), colors.textBackground));
            // The check mark in the accent colour on the selected row only.
            auto *mark = child(r, u"checkmark"_s);
            QCOMPARE(mark->isVisibleTo(r), selected);
            QCOMPARE(mark->palette().color(QPalette::WindowText), colors.accent);
            QCOMPARE(child<QLabel>(r, u"title"_s)->palette().color(QPalette::WindowText), colors.text);
        }
        QCOMPARE(child<QLabel>(row(Bank::bcs), u"soon"_s)->palette().color(QPalette::WindowText), colors.secondary);
    }

    // Save is disabled while the field holds nothing but white space, and Return does nothing.
    void saveDisabledWhileBlank_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("spaces") << u"   "_s << false;
        QTest::newRow("one space") << u" "_s << false;
        QTest::newRow("a character") << u"x"_s << true;
        QTest::newRow("a token between spaces") << u"  t.x  "_s << true;
    }

    void saveDisabledWhileBlank()
    {
        QFETCH(QString, typed);
        QFETCH(bool, enabled);
        env->secrets().entries.insert(u"token.tbank"_s, u"t.saved"_s);
        QVERIFY(openPanel(Bank::tbank, u"t.saved"_s));
        QVERIFY(saveButton()->isEnabled());

        retype(tokenField(), typed);
        QCOMPARE(tokenField()->text(), typed);
        QCOMPARE(saveButton()->isEnabled(), enabled);
        if (enabled)
            return; // saving is the next test's

        QSignalSpy tokenChanges(store.get(), &PortfolioStore::currentTokenChanged);
        QTest::keyClick(tokenField(), Qt::Key_Return);
        QTest::keyClick(tokenField(), Qt::Key_Enter, Qt::KeypadModifier);
        QTest::keyClick(ownerField(), Qt::Key_Return);
        QTest::mouseClick(saveButton(), Qt::LeftButton);
        QVERIFY(view->showSettings());
        QCOMPARE(tokenChanges.size(), 0);
        QCOMPARE(store->currentToken(), u"t.saved"_s);
        QCOMPARE(env->secrets().entries.value(u"token.tbank"_s), u"t.saved"_s);
        QVERIFY(!store->isLoading());
    }

    // Save hands the text as typed to the store, which saves and uses it trimmed; the panel
    // goes back to the summary. Return anywhere in the panel is the same as the button.
    void saveHandsTheTypedText_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("click") << u"click"_s;
        QTest::newRow("return in the token field") << u"return"_s;
        QTest::newRow("keypad enter in the name field") << u"enter elsewhere"_s;
        QTest::newRow("space on the focused button") << u"space"_s;
    }

    void saveHandsTheTypedText()
    {
        QFETCH(QString, how);
        QVERIFY(openPanel(Bank::tbank, QString()));
        QVERIFY(!saveButton()->isEnabled());
        const QString typed = u"  t.new-token  "_s;
        type(tokenField(), typed);
        QVERIFY(saveButton()->isEnabled());

        if (how == u"click"_s) {
            QTest::mouseClick(saveButton(), Qt::LeftButton);
        } else if (how == u"return"_s) {
            QTest::keyClick(tokenField(), Qt::Key_Return);
        } else if (how == u"enter elsewhere"_s) {
            QTest::keyClick(ownerField(), Qt::Key_Enter, Qt::KeypadModifier);
        } else {
            QVERIFY(activate());
            saveButton()->setFocus();
            QTest::keyClick(saveButton(), Qt::Key_Space);
        }

        // Handed over as typed ...
        QCOMPARE(view->state().tokenInput, typed);
        // ... saved and used without the spaces.
        QCOMPARE(env->secrets().entries.value(u"token.tbank"_s), u"t.new-token"_s);
        QCOMPARE(store->currentToken(), u"t.new-token"_s);
        QVERIFY(!fileBytes(Preferences::shared().filePath()).contains("t.new-token"));
        // Back on the summary face.
        QVERIFY(!view->showSettings());
        QVERIFY(child(view, u"summaryFace"_s)->isVisibleTo(view));
        QVERIFY(!settings->isVisibleTo(view));
        // And the store loads with it.
        QTRY_COMPARE(gateway->requestsFor(accountsPath()).size(), 1);
        QCOMPARE(gateway->requestsFor(accountsPath()).first().header("Authorization"), QByteArray("Bearer t.new-token"));
    }

    // The back button saves nothing; the typed text stays until the next opening.
    void backSavesNothing()
    {
        env->secrets().entries.insert(u"token.tbank"_s, u"t.saved"_s);
        QVERIFY(openPanel(Bank::tbank, u"t.saved"_s));
        retype(tokenField(), u"t.draft"_s);
        QTest::mouseClick(child<QAbstractButton>(settings, u"backButton"_s), Qt::LeftButton);
        QVERIFY(!view->showSettings());
        QCOMPARE(env->secrets().entries.value(u"token.tbank"_s), u"t.saved"_s);
        QCOMPARE(store->currentToken(), u"t.saved"_s);
        QCOMPARE(view->state().tokenInput, u"t.draft"_s);
        QVERIFY(gateway->requests().isEmpty());

        view->openSettings();
        QCOMPARE(tokenField()->text(), u"t.saved"_s);
    }

    // Pressing the row of the broker already selected replaces a typed, unsaved token with the
    // saved one; the store does nothing.
    void selectedRowRestoresTheSavedToken()
    {
        env->secrets().entries.insert(u"token.tbank"_s, u"t.saved"_s);
        QVERIFY(openPanel(Bank::tbank, u"t.saved"_s));
        retype(tokenField(), u"t.typed-not-saved"_s);
        QCOMPARE(view->state().tokenInput, u"t.typed-not-saved"_s);

        QSignalSpy bankChanges(store.get(), &PortfolioStore::bankChanged);
        QSignalSpy summaryChanges(store.get(), &PortfolioStore::summaryChanged);
        QTest::mouseClick(row(Bank::tbank), Qt::LeftButton);
        QCOMPARE(tokenField()->text(), u"t.saved"_s);
        QCOMPARE(view->state().tokenInput, u"t.saved"_s);
        QVERIFY(row(Bank::tbank)->isSelected());
        QVERIFY(view->showSettings());
        QCOMPARE(bankChanges.size(), 0);
        QCOMPARE(summaryChanges.size(), 0);
        QVERIFY(!store->isLoading());
        QCOMPARE(env->secrets().entries.value(u"token.tbank"_s), u"t.saved"_s);
    }

    // Pressing a row: highlighted, the store switches, the field shows that broker's saved
    // token (or nothing), the token heading names the store's broker, the notice for the
    // brokers not yet integrated.
    void bankRow_data()
    {
        QTest::addColumn<Bank>("start");
        QTest::addColumn<Bank>("pressed");
        QTest::addColumn<QString>("savedToken");
        QTest::addColumn<AppLanguage>("language");
        QTest::addColumn<QString>("tokenHeading");
        QTest::addColumn<bool>("notice");
        QTest::addColumn<bool>("keyboard"); // Space on the focused row instead of a click

        QTest::newRow("bcs with a saved token") << Bank::tbank << Bank::bcs << u"b.saved"_s << AppLanguage::ru
                                                << u"Токен БКС"_s << true << false;
        QTest::newRow("bcs by keyboard") << Bank::tbank << Bank::bcs << u"b.saved"_s << AppLanguage::ru
                                         << u"Токен БКС"_s << true << true;
        QTest::newRow("finam without one") << Bank::tbank << Bank::finam << QString() << AppLanguage::ru
                                           << u"Токен Финам"_s << true << false;
        QTest::newRow("bcs in English") << Bank::tbank << Bank::bcs << u"b.saved"_s << AppLanguage::en
                                        << u"Token БКС"_s << true << false;
        QTest::newRow("back to tbank") << Bank::bcs << Bank::tbank << u"t.saved"_s << AppLanguage::ru
                                       << u"Токен Т-Инвестиции"_s << false << false;
    }

    void bankRow()
    {
        QFETCH(Bank, start);
        QFETCH(Bank, pressed);
        QFETCH(QString, savedToken);
        QFETCH(AppLanguage, language);
        QFETCH(QString, tokenHeading);
        QFETCH(bool, notice);
        QFETCH(bool, keyboard);

        Config::setLanguage(language);
        if (!savedToken.isEmpty())
            env->secrets().entries.insert(u"token."_s + Banks::rawValue(pressed), savedToken);
        Config::setSelectedBank(start);
        QVERIFY(openPanel(start, u"t.other"_s));
        QCOMPARE(child(settings, u"tokenNotice"_s)->isVisibleTo(settings), start != Bank::tbank);

        if (keyboard) {
            QVERIFY(activate());
            row(pressed)->setFocus(Qt::TabFocusReason);
            QTest::keyClick(row(pressed), Qt::Key_Space);
        } else {
            QTest::mouseClick(row(pressed), Qt::LeftButton);
        }
        for (Bank bank : Banks::allCases) {
            QCOMPARE(row(bank)->isSelected(), bank == pressed);
            QCOMPARE(child(row(bank), u"checkmark"_s)->isVisibleTo(settings), bank == pressed);
        }
        QCOMPARE(view->state().selectedBank, pressed);
        QCOMPARE(store->bank(), pressed);
        QCOMPARE(Config::selectedBank(), pressed);
        QCOMPARE(tokenField()->text(), savedToken);
        QCOMPARE(saveButton()->isEnabled(), !savedToken.isEmpty());
        QCOMPARE(heading(u"tokenSection"_s), tokenHeading);

        QWidget *box = child(settings, u"tokenNotice"_s);
        QCOMPARE(box->isVisibleTo(settings), notice);
        auto *title = child<QLabel>(box, u"title"_s);
        QCOMPARE(title->text(), language == AppLanguage::en ? u"A public API exists — integration in progress"_s
                                                            : u"Открытый API есть — интеграция готовится"_s);
        QCOMPARE(title->palette().color(QPalette::WindowText), view->colors().orange);
        QCOMPARE(child(box, u"icon"_s)->palette().color(QPalette::WindowText), view->colors().orange);
        QCOMPARE(child<Ui::ElidingLabel>(box, u"tokenNoticeText"_s)->palette().color(QPalette::WindowText),
                 view->colors().secondary);

        // Only tbank loads; the summary face follows the store.
        if (pressed == Bank::tbank)
            QTRY_COMPARE(gateway->requestsFor(accountsPath()).size(), 1);
        else
            QVERIFY(!store->isLoading());
        QCOMPARE(view->currentState() == SummaryView::ContentState::comingSoon, pressed != Bank::tbank);
    }

    // The name is stored trimmed at every keystroke; the field keeps what is typed; an empty
    // field removes the stored name.
    void ownerNameStoredPerKeystroke()
    {
        QVERIFY(openPanel());
        const QString typed = u"Ведан "_s;
        QString sofar;
        for (QChar c : typed) {
            sofar += c;
            type(ownerField(), QString(c));
            QCOMPARE(ownerField()->text(), sofar);
            QCOMPARE(Preferences::shared().value(u"ownerName"_s).toString(), sofar.trimmed());
        }
        QCOMPARE(ownerField()->text(), u"Ведан "_s);
        QCOMPARE(Config::ownerName(), u"Ведан"_s);
        QCOMPARE(view->state().ownerNameInput, u"Ведан "_s);

        for (int i = 0; i < typed.size(); ++i)
            QTest::keyClick(ownerField(), Qt::Key_Backspace);
        QCOMPARE(ownerField()->text(), QString());
        QVERIFY(!Preferences::shared().contains(u"ownerName"_s));

        // Only spaces: nothing stored either.
        type(ownerField(), u"  "_s);
        QVERIFY(!Preferences::shared().contains(u"ownerName"_s));
        QVERIFY(!store->isLoading());
    }

    // The gold switch stores a boolean at once and starts a refresh.
    void goldSwitchStoresAndRefreshes_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: absent
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("expected");

        QTest::newRow("absent (on), clicked: off") << QVariant() << u"click"_s << false;
        QTest::newRow("on, clicked on the title: off") << QVariant(true) << u"click title"_s << false;
        QTest::newRow("off, space: on") << QVariant(false) << u"space"_s << true;
    }

    void goldSwitchStoresAndRefreshes()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, how);
        QFETCH(bool, expected);
        if (stored.isValid())
            Config::setIncludeGoldInTotal(stored.toBool());
        QVERIFY(openPanel());
        Ui::Switch *control = goldSwitch();
        QCOMPARE(control->isChecked(), !expected);
        QVERIFY(gateway->requests().isEmpty());

        if (how == u"click"_s) {
            QTest::mouseClick(control, Qt::LeftButton, {}, control->trackRect().center());
        } else if (how == u"click title"_s) {
            QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(4, control->height() / 2));
        } else {
            QVERIFY(activate());
            control->setFocus();
            QTest::keyClick(control, Qt::Key_Space);
        }

        QCOMPARE(control->isChecked(), expected);
        QCOMPARE(view->state().includeGoldInTotal, expected);
        const QVariant now = Preferences::shared().value(u"includeGoldInTotal"_s);
        QCOMPARE(now.typeId(), QMetaType::Bool);
        QCOMPARE(now.toBool(), expected);
        QCOMPARE(Config::includeGoldInTotal(), expected);
        QVERIFY(store->isLoading());
        QTRY_COMPARE(gateway->requestsFor(accountsPath()).size(), 1);
        QVERIFY(view->showSettings());
    }

    // Choosing English switches every text of the popover at once; the language titles stay.
    void englishSwitchesEveryText()
    {
        Config::setLanguage(AppLanguage::ru);
        env->secrets().entries.insert(u"token.tbank"_s, u"t.saved"_s);
        QVERIFY(openPanel());
        QCOMPARE(languagePicker()->currentIndex(), 1);
        QCOMPARE(child<QLabel>(settings, u"settingsTitle"_s)->text(), u"Настройки"_s);

        QTest::keyClick(languagePicker(), Qt::Key_Down);

        QCOMPARE(languagePicker()->currentText(), u"English"_s);
        QCOMPARE(Config::language(), AppLanguage::en);
        QCOMPARE(Preferences::shared().value(u"language"_s).toString(), u"en"_s);
        QCOMPARE(view->state().selectedLanguage, AppLanguage::en);
        QVERIFY(view->showSettings());

        QCOMPARE(child<QLabel>(settings, u"settingsTitle"_s)->text(), u"Settings"_s);
        QCOMPARE(child(settings, u"backButton"_s)->toolTip(), u"Back"_s);
        QCOMPARE(heading(u"bankPicker"_s), u"Broker"_s);
        QCOMPARE(heading(u"tokenSection"_s), u"Token T-Invest"_s);
        QCOMPARE(heading(u"ownerNameSection"_s), u"Your name"_s);
        QCOMPARE(heading(u"portfolioSection"_s), u"My portfolio"_s);
        QCOMPARE(heading(u"languageSection"_s), u"Language"_s);
        QCOMPARE(heading(u"themeSection"_s), u"Appearance"_s);
        QCOMPARE(child<Ui::ElidingLabel>(settings, u"tokenNote"_s)->text(),
                 u"The token is stored only on this computer and is not embedded in the app."_s);
        QCOMPARE(tokenField()->placeholderText(), u"Paste token…"_s);
        QCOMPARE(saveButton()->text(), u"Save"_s);
        QCOMPARE(child<Ui::ElidingLabel>(settings, u"tokenNoticeText"_s)->text(),
                 u"This broker has a public portfolio API. Integration is coming in a future update — you can save "
                 u"the token now."_s);
        QCOMPARE(child<Ui::ElidingLabel>(settings, u"ownerNameNote"_s)->text(),
                 u"Used in the voice greetings and dividend notifications."_s);
        QCOMPARE(ownerField()->placeholderText(), u"E.g. Vedan"_s);
        QCOMPARE(goldSwitch()->text(), u"Include gold (metal account) in total value"_s);
        QCOMPARE(child<Ui::ElidingLabel>(settings, u"goldNote"_s)->text(),
                 u"When enabled, the gold account value is included in the portfolio total (header and menu bar)."_s);
        QCOMPARE(child<QLabel>(row(Bank::tbank), u"title"_s)->text(), u"T-Invest"_s);
        QCOMPARE(child<QLabel>(row(Bank::finam), u"soon"_s)->text(), u"soon"_s);
        QCOMPARE(themePicker()->items(), (QStringList{u"System"_s, u"Light"_s, u"Dark"_s}));
        QCOMPARE(languagePicker()->itemText(0), u"Системный"_s);
        QCOMPARE(languagePicker()->itemText(1), u"Русский"_s);
        QCOMPARE(languagePicker()->itemText(2), u"English"_s);

        // Nothing Russian is left anywhere in the popover but the names that are the same in
        // both languages (the hidden summary face included).
        const QStringList sameInBoth{u"Системный"_s, u"Русский"_s, u"БКС"_s, u"Финам"_s};
        static const QRegularExpression cyrillic(u"\\p{Cyrillic}"_s);
        for (const QString &text : everyText(view)) {
            if (sameInBoth.contains(text))
                continue;
            QVERIFY2(!text.contains(cyrillic), qPrintable(text));
        }
        QCOMPARE(child(view, u"settingsButton"_s)->toolTip(), u"Settings"_s);

        // The token typed before the change is still there.
        QCOMPARE(tokenField()->text(), u"t.saved"_s);

        // And back: the system choice (Russian here) removes the key.
        QTest::keyClick(languagePicker(), Qt::Key_Home);
        QCOMPARE(languagePicker()->currentText(), u"Системный"_s);
        QVERIFY(!Preferences::shared().contains(u"language"_s));
        QCOMPARE(child<QLabel>(settings, u"settingsTitle"_s)->text(), u"Настройки"_s);
        QCOMPARE(themePicker()->items(), (QStringList{u"Системный"_s, u"Светлый"_s, u"Тёмный"_s}));
    }

    // The mouse wheel over the language picker scrolls the panel and changes nothing.
    void wheelOverThePickerChangesNothing()
    {
        Config::setLanguage(AppLanguage::ru);
        QVERIFY(openPanel());
        QComboBox *picker = languagePicker();
        auto *bar = child<QScrollArea>(settings, u"settingsScroll"_s)->verticalScrollBar();
        const int before = bar->value();
        const QPoint at = picker->rect().center();
        QWheelEvent wheel(at, picker->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // As from the window system (only such a wheel event goes on to the parents).
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        QCoreApplication::instance()->notify(picker, &wheel);
        QCOMPARE(picker->currentIndex(), 1);
        QCOMPARE(Config::language(), AppLanguage::ru);
        QVERIFY(bar->value() > before);
    }

    // The appearance applies to the whole popover at once and is stored.
    void appearance_data()
    {
        QTest::addColumn<AppTheme>("start");
        QTest::addColumn<QString>("how");
        QTest::addColumn<AppTheme>("expected");
        QTest::addColumn<QString>("stored"); // "" when the key is absent

        QTest::newRow("light, click Dark") << AppTheme::light << u"click 2"_s << AppTheme::dark << u"dark"_s;
        QTest::newRow("system, click Dark") << AppTheme::system << u"click 2"_s << AppTheme::dark << u"dark"_s;
        QTest::newRow("dark, Left: Light") << AppTheme::dark << u"left"_s << AppTheme::light << u"light"_s;
        QTest::newRow("dark, click System") << AppTheme::dark << u"click 0"_s << AppTheme::system << QString();
    }

    void appearance()
    {
        QFETCH(AppTheme, start);
        QFETCH(QString, how);
        QFETCH(AppTheme, expected);
        QFETCH(QString, stored);

        Config::setTheme(start);
        QVERIFY(openPanel());
        Ui::SegmentedControl *picker = themePicker();
        QCOMPARE(picker->items(), (QStringList{u"Системный"_s, u"Светлый"_s, u"Тёмный"_s}));
        QCOMPARE(picker->currentIndex(), int(start));

        if (how.startsWith(u"click"_s)) {
            QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(how.back().digitValue()).center());
        } else {
            QVERIFY(activate());
            picker->setFocus();
            QTest::keyClick(picker, Qt::Key_Left);
        }

        QCOMPARE(picker->currentIndex(), int(expected));
        QCOMPARE(view->selectedTheme(), expected);
        QCOMPARE(Config::theme(), expected);
        if (stored.isEmpty())
            QVERIFY(!Preferences::shared().contains(u"theme"_s));
        else
            QCOMPARE(Preferences::shared().value(u"theme"_s).toString(), stored);

        // The whole popover, both faces, in the new colours.
        const Theme::Colors colors = Theme::colors(expected);
        QCOMPARE(view->colors(), colors);
        QCOMPARE(view->palette().color(QPalette::Window), colors.textBackground);
        QCOMPARE(child<QLabel>(settings, u"settingsTitle"_s)->palette().color(QPalette::WindowText), colors.text);
        QCOMPARE(child<Ui::ElidingLabel>(settings, u"tokenNote"_s)->palette().color(QPalette::WindowText),
                 colors.secondary);
        QCOMPARE(child(view, u"footerDivider"_s)->palette().color(QPalette::WindowText), colors.separator);
        for (QLineEdit *field : {tokenField(), ownerField()}) {
            QCOMPARE(field->palette().color(QPalette::Text), colors.text);
            QCOMPARE(field->palette().color(QPalette::PlaceholderText), colors.tertiary);
        }
        const QImage image = Ui::renderWidget(view, 1.0);
        QCOMPARE(image.pixelColor(2, 2), colors.textBackground);
        QVERIFY(view->showSettings());
    }

    // The token is never readable: not as text on screen, not in a tooltip, not through the
    // accessibility interface, in either language, saved or just typed.
    void tokenNeverShown()
    {
        const QString saved = u"t.saved-secret-1234"_s;
        const QString typed = u"t.typed-secret-5678"_s;
        env->secrets().entries.insert(u"token.tbank"_s, saved);
        QVERIFY(openPanel(Bank::tbank, saved));
        const auto check = [this](const QString &secret) {
            QCOMPARE(tokenField()->echoMode(), QLineEdit::Password);
            QVERIFY(!tokenField()->displayText().isEmpty());
            QVERIFY(!tokenField()->displayText().contains(u't'));
            for (const QString &text : everyText(view)) {
                QVERIFY2(!text.contains(u"secret"_s), "the token is readable");
                QVERIFY(!text.contains(secret));
            }
            QVERIFY(tokenField()->toolTip().isEmpty());
        };
        check(saved);
        QCOMPARE(tokenField()->accessibleName(), u"Токен"_s);

        retype(tokenField(), typed);
        check(typed);

        QTest::keyClick(languagePicker(), Qt::Key_End);
        QCOMPARE(Config::language(), AppLanguage::en);
        check(typed);
        QCOMPARE(tokenField()->accessibleName(), u"Token"_s);
    }

    // Tab walks the controls from top to bottom (and Shift+Tab back), bringing each into view.
    void keyboardOrder()
    {
        env->secrets().entries.insert(u"token.tbank"_s, u"t.saved"_s);
        QVERIFY(openPanel());
        QVERIFY(activate());
        const QStringList order{u"backButton"_s,     u"bankRow.tbank"_s,  u"bankRow.bcs"_s,     u"bankRow.finam"_s,
                                u"tokenField"_s,     u"saveTokenButton"_s, u"ownerNameField"_s, u"goldSwitch"_s,
                                u"languagePicker"_s, u"themePicker"_s};
        QWidget *viewport = child<QScrollArea>(settings, u"settingsScroll"_s)->viewport();
        const auto inView = [viewport](QWidget *widget) {
            const QPoint top = widget->mapTo(viewport, QPoint(0, 0));
            return top.y() >= 0 && top.y() + widget->height() <= viewport->height();
        };

        child(settings, order.first())->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), child(settings, order.first()));
        for (const QString &name : order.mid(1)) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QVERIFY(QApplication::focusWidget());
            QCOMPARE(QApplication::focusWidget()->objectName(), name);
            QVERIFY2(inView(QApplication::focusWidget()), qPrintable(name));
        }
        for (qsizetype i = order.size() - 2; i >= 0; --i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(QApplication::focusWidget()->objectName(), order.at(i));
            QVERIFY2(inView(QApplication::focusWidget()), qPrintable(order.at(i)));
        }
    }

    // Escape on any control goes on to the popover, which closes on it.
    void escapeReachesThePopover_data()
    {
        QTest::addColumn<QString>("control");
        for (const char *name : {"backButton", "bankRow.tbank", "bankRow.bcs", "tokenField", "saveTokenButton",
                                 "ownerNameField", "goldSwitch", "languagePicker", "themePicker"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void escapeReachesThePopover()
    {
        QFETCH(QString, control);
        env->secrets().entries.insert(u"token.tbank"_s, u"t.saved"_s);
        QVERIFY(openPanel());
        QVERIFY(activate());
        QWidget *widget = child(settings, control);
        widget->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), widget);
        QTest::keyClick(widget, Qt::Key_Escape);
        QCOMPARE(host->escapes, 1);
        // Escape changed nothing on the way.
        QVERIFY(view->showSettings());
        QCOMPARE(tokenField()->text(), u"t.saved"_s);
        QCOMPARE(store->bank(), Bank::tbank);
    }

    // Pictures of the panel, both languages and both appearances, the top and the bottom of
    // the scrolling area, and a broker not yet integrated. Always checked for size and
    // background; written out when VANTELO_UI_PICTURES names a folder.
    void pictures()
    {
        const QString folder = qEnvironmentVariable("VANTELO_UI_PICTURES");
        if (!folder.isEmpty())
            QDir().mkpath(folder);
        for (AppLanguage language : {AppLanguage::ru, AppLanguage::en}) {
            for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
                for (Bank bank : {Bank::tbank, Bank::bcs}) {
                    Config::setLanguage(language);
                    Config::setTheme(theme);
                    Config::saveOwnerName(u"Ведан"_s);
                    env->secrets().entries.insert(u"token.tbank"_s, u"t.saved"_s);
                    Config::setSelectedBank(bank);
                    QVERIFY(openPanel(bank, bank == Bank::tbank ? u"t.saved"_s : QString()));
                    auto *bar = child<QScrollArea>(settings, u"settingsScroll"_s)->verticalScrollBar();
                    for (const char *part : {"top", "bottom"}) {
                        bar->setValue(qstrcmp(part, "top") == 0 ? bar->minimum() : bar->maximum());
                        const QImage image = Ui::renderWidget(view, 2.0);
                        QCOMPARE(image.width(), 680);
                        QCOMPARE(image.height(), view->sizeHint().height() * 2);
                        QCOMPARE(image.pixelColor(2, 2), view->colors().textBackground);
                        if (!folder.isEmpty()) {
                            const QString file = u"%1/settings-%2-%3-%4-%5.png"_s.arg(
                                folder, Banks::rawValue(bank), AppLanguages::rawValue(language),
                                AppThemes::rawValue(theme), QString::fromLatin1(part));
                            QVERIFY(image.save(file));
                        }
                    }
                    waitUntilIdle();
                    host.reset();
                    store.reset();
                }
            }
        }
    }
};

QTEST_MAIN(SettingsViewTest)
#include "tst_settingsview.moc"
