// The popover's settings face, driven like a user does: simulated clicks and keys on the real
// panel inside the real root view, against a real PortfolioStore (its requests go to the HTTPS
// test gateway), preferences and the launch-at-login entry in a temporary folder, secrets in
// memory and a recording speech engine. Set VANTELO_UI_PICTURES to a folder to also write PNG
// pictures of the panel there.
#include "announcements/Alerts.h"
#include "core/Autostart.h"
#include "platform/linux/XdgAutostart.h"
#include "platform/macos/LaunchAgentAutostart.h"
#include "portfolio/PortfolioStore.h"
#include "settings/Config.h"
#include "core/Localization.h"
#include "settings/Preferences.h"
#include "support/Fixtures.h"
#include "support/GatedSecretStore.h"
#include "support/RecordingSpeechEngine.h"
#include "ui/BankBadge.h"
#include "ui/SettingsView.h"
#include "ui/SettingsWidgets.h"
#include "ui/Snapshot.h"
#include "ui/SummaryView.h"
#include "ui/Theme.h"
#include "ui/Widgets.h"
#include "voice/SpeechSpeaker.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QClipboard>
#include <QTest>

#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <memory>

#include <unistd.h>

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

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The value of `key` in the [Desktop Entry] group of a desktop entry.
QString entryValue(const QByteArray &entry, const QString &key)
{
    bool main = false;
    for (const QString &line : QString::fromUtf8(entry).split(u'\n')) {
        if (line.startsWith(u'['))
            main = line == u"[Desktop Entry]"_s;
        else if (main && line.startsWith(key + u'='))
            return line.mid(key.size() + 1);
    }
    return {};
}

// The program an Exec value starts, read back by the desktop entry rules: the string escapes
// first, then "%%", then one argument, quoted or not (an independent reading, not the writer's
// code run backwards).
QStringList execArguments(const QString &value)
{
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'\\' && i + 1 < value.size()) {
            const QChar next = value[++i];
            unescaped += next == u's' ? u' ' : next == u'n' ? u'\n' : next == u't' ? u'\t' : next;
        } else {
            unescaped += value[i];
        }
    }
    QStringList arguments;
    QString current;
    bool quoted = false, inArgument = false;
    for (qsizetype i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        if (c == u'%') {
            if (i + 1 < unescaped.size() && unescaped[i + 1] == u'%')
                ++i;
            current += u'%';
            inArgument = true;
        } else if (quoted) {
            if (c == u'\\' && i + 1 < unescaped.size())
                current += unescaped[++i];
            else if (c == u'"')
                quoted = false;
            else
                current += c;
        } else if (c == u'"') {
            quoted = inArgument = true;
        } else if (c == u' ') {
            if (inArgument)
                arguments << current;
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument)
        arguments << current;
    return arguments;
}

// The installed voices the recording engine lists: two Russian ones and one English one.
const QList<VoiceInfo> &someVoices()
{
    static const QList<VoiceInfo> voices{
        {u"espeak-ng:ru"_s, u"Russian"_s, u"ru-RU"_s},
        {u"voice:Milena"_s, u"Milena"_s, u"ru-RU"_s},
        {u"espeak-ng:en"_s, u"English"_s, u"en-US"_s},
    };
    return voices;
}

// Counts the children added to an object (the store's greeting timers: two per scheduling).
class ChildCounter : public QObject
{
public:
    explicit ChildCounter(QObject *watched) { watched->installEventFilter(this); }
    int added = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::ChildAdded)
            ++added;
        return false;
    }
};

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
    RecordingSpeechEngine *engine = nullptr;
    std::unique_ptr<Autostart> autostart;

    // Where the launch-at-login entry goes (XDG_CONFIG_HOME is the temporary folder's).
    QString configHome() const { return env->dir() + u"/config"_s; }
    QString entryPath() const { return configHome() + u"/autostart/app.vantelo.Vantelo.desktop"_s; }

    // The root view on the real store, shown in its stand-in popover, on the settings face.
    [[nodiscard]] bool openPanel(Bank bank = Bank::tbank, const QString &token = u"t.saved"_s)
    {
        store = std::make_unique<PortfolioStore>(bank, token, clientOptions(*gateway), Fixtures::services());
        host = std::make_unique<Host>();
        view = new SummaryView(*store, ViewServices{&Fixtures::speaker(), autostart.get()}, host.get());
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
    Ui::MenuPicker *picker(const QString &name) { return child<Ui::MenuPicker>(settings, name); }
    Ui::Switch *autostartSwitch() { return child<Ui::Switch>(settings, u"autostartSwitch"_s); }

    // Moves the closed picker to the entry titled `title` with the keyboard, as a user does:
    // Home or End for the first or the last entry, else the arrow keys (each step is a choice;
    // from no choice the first Down takes the first entry). The offscreen platform has no
    // popup windows to click in.
    void choose(QComboBox *combo, const QString &title)
    {
        const int target = combo->findText(title);
        QVERIFY2(target >= 0, qPrintable(title));
        combo->setFocus();
        if (target == 0 && combo->currentIndex() != 0) {
            QTest::keyClick(combo, Qt::Key_Home);
        } else if (target == combo->count() - 1 && combo->currentIndex() != target) {
            QTest::keyClick(combo, Qt::Key_End);
        } else {
            while (combo->currentIndex() < target)
                QTest::keyClick(combo, Qt::Key_Down);
            while (combo->currentIndex() > target)
                QTest::keyClick(combo, Qt::Key_Up);
        }
        QCOMPARE(combo->currentIndex(), target);
    }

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
        // No test starts the platform's speech engine.
        engine = RecordingSpeechEngine::install(someVoices());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome()));
        qunsetenv("APPIMAGE");
        autostart = std::make_unique<XdgAutostart>();
    }

    void cleanup()
    {
        engine = nullptr;
        Fixtures::speaker().setEngine(nullptr);
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("APPIMAGE");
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

        store = std::make_unique<PortfolioStore>(Bank::tbank, u"t.saved"_s, clientOptions(*gateway), Fixtures::services());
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
        // without writing. (The store reloads for the gold switch; opening starts nothing more.)
        Config::saveOwnerName(u"Ира"_s);
        Config::setIncludeGoldInTotal(true);
        QTRY_VERIFY(!store->isLoading());
        const QByteArray changed = fileBytes(preferencesFile);
        const qsizetype loadingChanges = loading.size();
        root.showSummaryFace();
        root.openSettings();
        QCOMPARE(ownerField()->text(), u"Ира"_s);
        QVERIFY(goldSwitch()->isChecked());
        QCOMPARE(fileBytes(preferencesFile), changed);
        QCOMPARE(loading.size(), loadingChanges);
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

        const QStringList order{u"settingsTitleBar"_s, u"bankPicker"_s,       u"tokenSection"_s,
                                u"ownerNameSection"_s, u"portfolioSection"_s, u"settingsDivider"_s,
                                u"languageSection"_s,  u"themeSection"_s,     u"voiceSection"_s,
                                u"scheduleSection"_s,  u"alertsSection"_s,    u"autostartDivider"_s,
                                u"autostartSection"_s, u"versionDivider"_s,   u"versionSection"_s};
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

        // Headings: subheadline, medium (launch at login has none: its switch says it all; the
        // version's is smaller, below).
        for (const QString &name : order.mid(1)) {
            if (name.endsWith(u"Divider"_s) || name == u"autostartSection"_s || name == u"versionSection"_s)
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
            // Only BCS is still coming.
            QCOMPARE(soon->isVisibleTo(r), bank == Bank::bcs);
            if (bank == Bank::bcs)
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
        QVERIFY(child(settings, u"previewButton"_s)->width() >= child(settings, u"previewButton"_s)->sizeHint().width());
        QVERIFY(autostartSwitch()->height() >= autostartSwitch()->heightForWidth(autostartSwitch()->width()));

        // Voice: heading, picker, preview, 6 apart.
        const auto below = [](QWidget *upper, QWidget *lower) { return lower->y() - (upper->y() + upper->height()); };
        QWidget *voiceHeading = child(child(settings, u"voiceSection"_s), u"heading"_s);
        QCOMPARE(below(voiceHeading, picker(u"voicePicker"_s)), 6);
        QCOMPARE(below(picker(u"voicePicker"_s), child(settings, u"previewButton"_s)), 6);
        QCOMPARE(heading(u"voiceSection"_s), language == AppLanguage::en ? u"Voice"_s : u"Голос"_s);

        // Greeting times: 8 apart; each row its label at the left, a 90-wide picker at the right.
        QWidget *morningRow = child(settings, u"morningRow"_s);
        QWidget *eveningRow = child(settings, u"eveningRow"_s);
        QCOMPARE(below(child(child(settings, u"scheduleSection"_s), u"heading"_s), morningRow), 8);
        QCOMPARE(below(morningRow, eveningRow), 8);
        QCOMPARE(heading(u"scheduleSection"_s),
                 language == AppLanguage::en ? u"Voice summary times"_s : u"Время голосовых сводок"_s);
        for (const auto &[row, title] : {std::pair{morningRow, language == AppLanguage::en ? u"Morning"_s : u"Утренняя"_s},
                                         std::pair{eveningRow, language == AppLanguage::en ? u"Evening"_s : u"Вечерняя"_s}}) {
            auto *label = row->findChild<QLabel *>();
            auto *timePicker = row->findChild<Ui::MenuPicker *>();
            QCOMPARE(label->text(), title);
            QCOMPARE(label->font().pixelSize(), Theme::pointSize(Theme::TextStyle::body));
            QCOMPARE(label->x(), 0);
            QCOMPARE(timePicker->width(), 90);
            QCOMPARE(timePicker->x() + timePicker->width(), row->width());
            QCOMPARE(label->geometry().center().y(), timePicker->geometry().center().y());
        }

        // Launch at login: the switch, this desktop's wording under it, no failure text.
        QCOMPARE(autostartSwitch()->text(),
                 language == AppLanguage::en ? u"Launch at login"_s : u"Запускать при входе в систему"_s);
        auto *note = child<Ui::ElidingLabel>(settings, u"autostartNote"_s);
        QCOMPARE(note->text(), language == AppLanguage::en
                                   ? u"The widget will start automatically after you sign in."_s
                                   : u"Виджет будет запускаться автоматически после входа в систему."_s);
        QCOMPARE(below(autostartSwitch(), note), 6);
        QCOMPARE(note->font().pixelSize(), Theme::pointSize(Theme::TextStyle::caption));
        QCOMPARE(note->palette().color(QPalette::WindowText), view->colors().secondary);
        QVERIFY(!child(settings, u"autostartError"_s)->isVisibleTo(settings));

        // Version: caption 2 in the secondary colour, the version 2 under it in caption, medium,
        // with digits of one width.
        auto *versionHeading = child<QLabel>(child(settings, u"versionSection"_s), u"heading"_s);
        auto *version = child<QLabel>(settings, u"versionValue"_s);
        QCOMPARE(versionHeading->text(), language == AppLanguage::en ? u"Version"_s : u"Версия"_s);
        QCOMPARE(versionHeading->font().pixelSize(), Theme::pointSize(Theme::TextStyle::caption2));
        QCOMPARE(versionHeading->palette().color(QPalette::WindowText), view->colors().secondary);
        QCOMPARE(below(versionHeading, version), 2);
        QCOMPARE(version->text(), Config::appVersion());
        QVERIFY(QRegularExpression(u"^\\d+\\.\\d+\\.\\d+ \\(\\d+\\)$"_s).match(version->text()).hasMatch());
        QCOMPARE(version->font().pixelSize(), Theme::pointSize(Theme::TextStyle::caption));
        QCOMPARE(version->font().weight(), QFont::Medium);
        QVERIFY(Theme::hasTabularDigits(version->font()));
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

    // A pasted token with a line break (or another control character) inside: Save refuses it
    // and says why under the field; nothing is saved, sent or changed. Editing clears the text,
    // and surrounding white space alone is still trimmed and accepted.
    void saveRefusesATokenWithControlCharacters_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::newRow("CR LF with a header after it") << u"t.abc\r\nX-Injected: yes"_s;
        QTest::newRow("two lines") << u"t.first-line\nt.second-line"_s;
        QTest::newRow("tab inside") << u"t.abc\tdef"_s;
        QTest::newRow("zero-width space inside") << u"t.abc\u200bdef"_s;
    }

    void saveRefusesATokenWithControlCharacters()
    {
        QFETCH(QString, pasted);
        Config::setLanguage(AppLanguage::en);
        env->secrets().entries.insert(u"token.tbank"_s, u"t.saved"_s);
        QVERIFY(openPanel(Bank::tbank, u"t.saved"_s));
        auto *error = child<Ui::ElidingLabel>(settings, u"tokenError"_s);
        QVERIFY(!error->isVisibleTo(settings));
        QSignalSpy tokenChanges(store.get(), &PortfolioStore::currentTokenChanged);

        QGuiApplication::clipboard()->setText(u"  "_s + pasted + u"\n"_s);
        tokenField()->setFocus();
        QTest::keyClick(tokenField(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(tokenField(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(view->state().tokenInput.trimmed(), pasted);
        QVERIFY(saveButton()->isEnabled());

        QTest::mouseClick(saveButton(), Qt::LeftButton);
        QVERIFY(view->showSettings()); // stays on the panel
        QVERIFY(error->isVisibleTo(settings));
        QCOMPARE(error->text(), u"The token contains characters that are not allowed"_s);
        QVERIFY(error->geometry().top() >= tokenField()->geometry().bottom()); // under the field
        QCOMPARE(tokenChanges.size(), 0);
        QCOMPARE(store->currentToken(), u"t.saved"_s);
        QCOMPARE(env->secrets().entries.value(u"token.tbank"_s), u"t.saved"_s);
        QTest::keyClick(tokenField(), Qt::Key_Return); // Return is the same refusal
        QCOMPARE(tokenChanges.size(), 0);
        QTest::qWait(50);
        QVERIFY(gateway->requests().isEmpty());

        // The language follows; an edit takes the text away; a clean token is saved.
        Config::setLanguage(AppLanguage::ru);
        settings->redraw();
        QCOMPARE(error->text(), u"Токен содержит недопустимые символы"_s);
        retype(tokenField(), u"t.clean"_s);
        QVERIFY(!error->isVisibleTo(settings));
        QTest::mouseClick(saveButton(), Qt::LeftButton);
        QVERIFY(!view->showSettings());
        QCOMPARE(env->secrets().entries.value(u"token.tbank"_s), u"t.clean"_s);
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

    // A keyring that waits on its unlock prompt: the panel opens at once with an empty field,
    // the saved token fills it when the keyring answers, and what is typed meanwhile wins.
    void savedTokenArrivesWhenTheKeyringAnswers()
    {
        auto slow = std::make_shared<GatedSecretStore>(QHash<QString, QString>{{u"token.tbank"_s, u"t.saved"_s}});
        Fixtures::useSecretStore(slow);
        auto release = qScopeGuard([&] { slow->open(); });
        QVERIFY(openPanel(Bank::tbank, u"t.saved"_s));
        QCOMPARE(tokenField()->text(), QString());
        slow->open();
        QTRY_COMPARE(tokenField()->text(), u"t.saved"_s);
        QCOMPARE(view->state().tokenInput, u"t.saved"_s);
        QVERIFY(child<QAbstractButton>(settings, u"saveTokenButton"_s)->isEnabled());

        auto slower = std::make_shared<GatedSecretStore>(QHash<QString, QString>{{u"token.tbank"_s, u"t.saved"_s}});
        Fixtures::useSecretStore(slower);
        auto releaseToo = qScopeGuard([&] { slower->open(); });
        view->openSettings();
        QCOMPARE(tokenField()->text(), QString());
        retype(tokenField(), u"t.typed"_s);
        slower->open();
        SecretStore::later<bool>([] { return true; }).waitForFinished();
        QTest::qWait(50); // the answer's delivery
        QCOMPARE(tokenField()->text(), u"t.typed"_s);
        QCOMPARE(view->state().tokenInput, u"t.typed"_s);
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
                                           << u"Токен Финам"_s << false << false;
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
        QCOMPARE(child(settings, u"tokenNotice"_s)->isVisibleTo(settings), !Banks::isIntegrated(start));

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
        QCOMPARE(view->currentState() == SummaryView::ContentState::comingSoon, pressed == Bank::bcs);
        // Finam's secret: what it is, and that a read-only one is best.
        QCOMPARE(child(settings, u"finamTokenNote"_s)->isVisibleTo(settings), pressed == Bank::finam);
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
        QCOMPARE(child<QLabel>(row(Bank::bcs), u"soon"_s)->text(), u"soon"_s);
        QCOMPARE(themePicker()->items(), (QStringList{u"System"_s, u"Light"_s, u"Dark"_s}));
        QCOMPARE(languagePicker()->itemText(0), u"Системный"_s);
        QCOMPARE(languagePicker()->itemText(1), u"Русский"_s);
        QCOMPARE(languagePicker()->itemText(2), u"English"_s);

        // Nothing Russian is left anywhere in the popover but the names that are the same in
        // both languages (the hidden summary face included).
        // (Voice names are the voices' own.)
        const QStringList sameInBoth{u"Системный"_s, u"Русский"_s, u"БКС"_s, u"Финам"_s, u"Милена"_s};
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

    // The mouse wheel over a drop-down scrolls the panel and changes nothing.
    void wheelOverThePickerChangesNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("index"); // the picker's choice before and after
        QTest::newRow("language") << u"languagePicker"_s << 1;
        QTest::newRow("voice") << u"voicePicker"_s << 0;
        QTest::newRow("morning") << u"morningPicker"_s << 14;
        QTest::newRow("evening") << u"eveningPicker"_s << 38;
    }

    void wheelOverThePickerChangesNothing()
    {
        QFETCH(QString, name);
        QFETCH(int, index);
        Config::setLanguage(AppLanguage::ru);
        QVERIFY(openPanel());
        const QByteArray preferences = fileBytes(Preferences::shared().filePath());
        QComboBox *picker = this->picker(name);
        QCOMPARE(picker->currentIndex(), index);
        auto *scroll = child<QScrollArea>(settings, u"settingsScroll"_s);
        scroll->ensureWidgetVisible(picker, 0, 0);
        auto *bar = scroll->verticalScrollBar();
        const int before = bar->value();
        QVERIFY(before < bar->maximum());
        const QPoint at = picker->rect().center();
        QWheelEvent wheel(at, picker->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // As from the window system (only such a wheel event goes on to the parents).
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        QCoreApplication::instance()->notify(picker, &wheel);
        QCOMPARE(picker->currentIndex(), index);
        QCOMPARE(fileBytes(Preferences::shared().filePath()), preferences);
        QVERIFY(store->scheduledGreetings().isEmpty());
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
                                u"languagePicker"_s, u"themePicker"_s,     u"privacySwitch"_s,  u"voicePicker"_s,
                                u"previewButton"_s,  u"morningPicker"_s,   u"eveningPicker"_s,  u"alertKindPicker"_s,
                                u"alertValueField"_s, u"addAlertButton"_s, u"dividendRemindSwitch"_s,
                                u"autostartSwitch"_s};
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
                                 "ownerNameField", "goldSwitch", "languagePicker", "themePicker", "voicePicker",
                                 "previewButton", "morningPicker", "eveningPicker", "privacySwitch", "alertKindPicker",
                                 "alertValueField", "addAlertButton", "dividendRemindSwitch", "autostartSwitch"})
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

    // Both time pickers offer every half hour, 00:00 to 23:30, and show the stored times.
    void timeChoices_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("morning") << u"morningPicker"_s << u"07:00"_s;
        QTest::newRow("evening") << u"eveningPicker"_s << u"19:00"_s;
    }

    void timeChoices()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QVERIFY(openPanel());
        Ui::MenuPicker *timePicker = picker(name);
        QCOMPARE(timePicker->count(), 48);
        QCOMPARE(timePicker->itemText(0), u"00:00"_s);
        QCOMPARE(timePicker->itemText(47), u"23:30"_s);
        for (int i = 0; i < timePicker->count(); ++i) {
            const int minutes = i * 30;
            QCOMPARE(timePicker->itemData(i).toInt(), minutes);
            QCOMPARE(timePicker->itemText(i), u"%1:%2"_s.arg(minutes / 60, 2, 10, QLatin1Char('0'))
                                                  .arg(minutes % 60, 2, 10, QLatin1Char('0')));
        }
        QCOMPARE(timePicker->currentText(), shown);
        QCOMPARE(timePicker->shownText(), shown);
    }

    // Picking a time stores its hour and minute as numbers and schedules the greetings once.
    void pickingATimeStoresItAndReschedules_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::newRow("morning 07:30") << u"morningPicker"_s << u"07:30"_s << u"morning"_s << 7 << 30;
        QTest::newRow("evening 00:00") << u"eveningPicker"_s << u"00:00"_s << u"evening"_s << 0 << 0;
        QTest::newRow("evening 23:30") << u"eveningPicker"_s << u"23:30"_s << u"evening"_s << 23 << 30;
    }

    void pickingATimeStoresItAndReschedules()
    {
        QFETCH(QString, name);
        QFETCH(QString, title);
        QFETCH(QString, prefix);
        QFETCH(int, hour);
        QFETCH(int, minute);
        QVERIFY(openPanel());
        QVERIFY(activate());
        QVERIFY(store->scheduledGreetings().isEmpty());
        ChildCounter added(store.get());

        choose(picker(name), title);

        QCOMPARE(picker(name)->currentText(), title);
        // Numbers in the preferences file, not texts.
        const QJsonObject stored = QJsonDocument::fromJson(fileBytes(Preferences::shared().filePath())).object();
        QVERIFY(stored.value(prefix + u"Hour"_s).isDouble());
        QVERIFY(stored.value(prefix + u"Minute"_s).isDouble());
        QCOMPARE(stored.value(prefix + u"Hour"_s).toInt(), hour);
        QCOMPARE(stored.value(prefix + u"Minute"_s).toInt(), minute);
        QCOMPARE(prefix == u"morning"_s ? view->state().morningMinutes : view->state().eveningMinutes,
                 hour * 60 + minute);

        // Scheduled once (by the store, on the loop's next pass): one timer for each greeting, the
        // chosen one at its new time.
        QCoreApplication::sendPostedEvents(store.get(), QEvent::MetaCall);
        QCOMPARE(added.added, 2);
        const auto greetings = store->scheduledGreetings();
        QCOMPARE(greetings.size(), 2);
        for (const auto &greeting : greetings) {
            const QTime due = greeting.due.time();
            if (greeting.morning == (prefix == u"morning"_s))
                QCOMPARE(due, QTime(hour, minute));
            else
                QCOMPARE(due, greeting.morning ? QTime(7, 0) : QTime(19, 0));
        }

        // Home twice: the first takes 00:00 (a change unless it is chosen already), the second
        // is no change and schedules nothing.
        QTest::keyClick(picker(name), Qt::Key_Home);
        QCoreApplication::sendPostedEvents(store.get(), QEvent::MetaCall);
        const int afterFirst = added.added;
        QCOMPARE(afterFirst, hour * 60 + minute == 0 ? 2 : 4);
        QTest::keyClick(picker(name), Qt::Key_Home);
        QCoreApplication::sendPostedEvents(store.get(), QEvent::MetaCall);
        QCOMPARE(added.added, afterFirst);
        QVERIFY(view->showSettings());
    }

    // Gold counts in the total but its price cannot be found (no gold instrument among the
    // currencies): no load is complete, so no alert rule is judged. The panel says so under the
    // alerts, and stops saying it once gold no longer counts and a load is complete.
    void alertsSayWhenTheMetalsPriceIsMissing()
    {
        Config::setLanguage(AppLanguage::en);
        const QJsonObject metal{{u"id"_s, u"OMS-1"_s}, {u"name"_s, u"Золото"_s}, {u"type"_s, u"ACCOUNT_TYPE_OMS"_s},
                                {u"money"_s, QJsonArray{money(u"12"_s, 0, u"gld"_s)}}};
        gateway->setReply(accountsPath(), FakeGateway::Reply::json(accountsReply({account(u"A1"_s, u"Счёт"_s)})));
        gateway->setReply(portfolioPath(), FakeGateway::Reply::json(portfolioReply(money(u"1000"_s), {})));
        gateway->setReply(bankAccountsPath(), FakeGateway::Reply::json(bankAccountsReply({metal})));
        gateway->setReply(currenciesPath(), FakeGateway::Reply::json(json({{u"instruments"_s, QJsonArray{}}})));
        QVERIFY(openPanel());
        // The text shown in the alerts section that speaks of the price, if any.
        const auto note = [this] {
            for (QWidget *widget : child(settings, u"alertsSection"_s)->findChildren<QWidget *>()) {
                if (!widget->isVisibleTo(settings))
                    continue;
                QString text;
                if (auto *label = qobject_cast<QLabel *>(widget))
                    text = label->text();
                else if (auto *eliding = qobject_cast<Ui::ElidingLabel *>(widget))
                    text = eliding->text();
                if (text.contains(u"price"_s))
                    return text;
            }
            return QString();
        };
        QCOMPARE(note(), QString());

        store->refresh();
        waitUntilIdle();
        QVERIFY(store->summary());
        QTRY_VERIFY(!note().isEmpty());
        QVERIFY2(note().contains(u"gold"_s) && note().contains(u"alert"_s), qPrintable(note()));
        // In the picture, under the rules: written out when VANTELO_UI_PICTURES names a folder.
        settle();
        child<QScrollArea>(settings, u"settingsScroll"_s)->ensureWidgetVisible(child(settings, u"alertsSection"_s), 0, 0);
        const QImage image = Ui::renderWidget(view, 2.0);
        QCOMPARE(image.width(), 680);
        if (const QString folder = qEnvironmentVariable("VANTELO_UI_PICTURES"); !folder.isEmpty()) {
            QDir().mkpath(folder);
            QVERIFY(image.save(folder + u"/settings-alerts-metal-price-missing.png"_s));
        }

        // Gold out of the total: the next load is complete and the note goes.
        goldSwitch()->click();
        QVERIFY(!Config::includeGoldInTotal());
        waitUntilIdle();
        QTRY_COMPARE(note(), QString());
    }

    // A stored time off the half-hour grid is shown as it is, with no choice ticked, and kept
    // (through redraws and the other picker) until a choice is made.
    void offGridTimeKeptUntilAChoice()
    {
        Config::write(Keys::morningHour, 7);
        Config::write(Keys::morningMinute, 15);
        QVERIFY(openPanel());
        QVERIFY(activate());
        Ui::MenuPicker *morning = picker(u"morningPicker"_s);
        QCOMPARE(view->state().morningMinutes, 7 * 60 + 15);
        QCOMPARE(morning->currentIndex(), -1);
        QCOMPARE(morning->shownText(), u"07:15"_s);
        QCOMPARE(morning->findText(u"07:15"_s), -1); // not offered

        // The other picker and a language change leave it alone.
        choose(picker(u"eveningPicker"_s), u"20:00"_s);
        QTest::keyClick(languagePicker(), Qt::Key_End);
        QCOMPARE(Config::language(), AppLanguage::en);
        QCOMPARE(view->state().morningMinutes, 7 * 60 + 15);
        QCOMPARE(morning->shownText(), u"07:15"_s);
        QCOMPARE(Config::intValue(u"morningMinute"_s, 0), 15);
        for (const auto &greeting : store->scheduledGreetings()) {
            if (greeting.morning)
                QCOMPARE(greeting.due.time(), QTime(7, 15));
        }

        // Drawn as its time in the text colour, like a choice.
        const QImage offGrid = Ui::renderWidget(morning, 2.0);
        Config::write(Keys::morningMinute, 30);
        view->openSettings();
        QCOMPARE(morning->currentText(), u"07:30"_s);
        QCOMPARE(Ui::renderWidget(morning, 2.0).size(), offGrid.size());
        QVERIFY(Ui::renderWidget(morning, 2.0) != offGrid); // "07:15" differs from "07:30"
        Config::write(Keys::morningMinute, 15);
        view->openSettings();
        QCOMPARE(Ui::renderWidget(morning, 2.0), offGrid);

        choose(morning, u"08:00"_s);
        QCOMPARE(view->state().morningMinutes, 8 * 60);
        QCOMPARE(Config::intValue(u"morningHour"_s, 0), 8);
        QCOMPARE(Config::intValue(u"morningMinute"_s, -1), 0);
        QCOMPARE(morning->currentText(), u"08:00"_s);
    }

    // openSettings() preselects the stored voice, else the catalogue's default, else none.
    void openLoadsTheVoice_data()
    {
        QTest::addColumn<QList<VoiceInfo>>("voices");
        QTest::addColumn<QString>("stored"); // "" for none
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("listed");

        const QStringList both{u"Russian"_s, u"Милена"_s};
        QTest::newRow("stored") << someVoices() << u"voice:Milena"_s << u"voice:Milena"_s << both;
        QTest::newRow("default") << someVoices() << QString() << u"espeak-ng:ru"_s << both;
        QTest::newRow("no Russian voice") << someVoices().mid(2) << QString() << QString() << QStringList();
    }

    void openLoadsTheVoice()
    {
        QFETCH(QList<VoiceInfo>, voices);
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        QFETCH(QStringList, listed);
        engine = RecordingSpeechEngine::install(voices);
        if (!stored.isEmpty())
            Config::setVoiceIdentifier(stored, Fixtures::speaker().voices());
        QVERIFY(openPanel());
        QCOMPARE(view->state().selectedVoiceID, expected);
        Ui::MenuPicker *voicePicker = picker(u"voicePicker"_s);
        QStringList titles;
        for (int i = 0; i < voicePicker->count(); ++i)
            titles << voicePicker->itemText(i);
        QCOMPARE(titles, listed);
        QCOMPARE(voicePicker->currentData().toString(), expected);
        // Preselecting stores nothing.
        QCOMPARE(Config::voiceIdentifier().value_or(QString()), stored);
    }

    // Choosing a voice stores it; the preview speaks the sample with pitch 1.05 and rate 0.36
    // (on the engine's scales log2(1.05) and -0.28) and the picker's voice, also none.
    void preview_data()
    {
        QTest::addColumn<QList<VoiceInfo>>("voices");
        QTest::addColumn<QString>("choose"); // a voice's title, or "" to leave the picker as it is
        QTest::addColumn<AppLanguage>("language");
        QTest::addColumn<QString>("voiceSpoken"); // "" for the engine's own default
        QTest::addColumn<QString>("text");

        QTest::newRow("no voice (\"\")") << someVoices().mid(2) << QString() << AppLanguage::ru << QString()
                                         << u"Привет! Это мой голос для виджета."_s;
        QTest::newRow("the default voice") << someVoices() << QString() << AppLanguage::ru << u"espeak-ng:ru"_s
                                           << u"Привет! Это мой голос для виджета."_s;
        QTest::newRow("Milena chosen") << someVoices() << u"Милена"_s << AppLanguage::ru << u"voice:Milena"_s
                                       << u"Привет! Это мой голос для виджета."_s;
        QTest::newRow("in English") << someVoices() << u"Милена"_s << AppLanguage::en << u"voice:Milena"_s
                                    << u"Hi! This is my voice for the widget."_s;
    }

    void preview()
    {
        QFETCH(QList<VoiceInfo>, voices);
        QFETCH(QString, choose);
        QFETCH(AppLanguage, language);
        QFETCH(QString, voiceSpoken);
        QFETCH(QString, text);
        engine = RecordingSpeechEngine::install(voices);
        Config::setLanguage(language);
        QVERIFY(openPanel());
        QVERIFY(activate());
        if (!choose.isEmpty()) {
            this->choose(picker(u"voicePicker"_s), choose);
            QCOMPARE(view->state().selectedVoiceID, voiceSpoken);
            QCOMPARE(Config::voiceIdentifier(), std::optional<QString>(voiceSpoken));
        }
        auto *button = child<QPushButton>(settings, u"previewButton"_s);
        QCOMPARE(button->text(), language == AppLanguage::en ? u"Preview"_s : u"Прослушать"_s);
        QTest::mouseClick(button, Qt::LeftButton);

        QTRY_COMPARE(engine->spoken().size(), 1);
        const Utterance &spoken = engine->spoken().first();
        QCOMPARE(spoken.text, text);
        QVERIFY2(qAbs(spoken.pitch - 0.0704) < 0.0005, qPrintable(QString::number(spoken.pitch)));
        QVERIFY2(qAbs(spoken.rate - -0.28) < 1e-6, qPrintable(QString::number(spoken.rate)));
        QCOMPARE(spoken.voice ? spoken.voice->identifier : QString(), voiceSpoken);
        QVERIFY(view->showSettings());
    }

    // The engine lists its voices after the panel opened: the picker fills in, preselecting the
    // default voice, and no choice handler runs (nothing is stored).
    void voicesArrivingLaterFillThePicker()
    {
        engine = RecordingSpeechEngine::install({});
        QVERIFY(openPanel());
        Ui::MenuPicker *voicePicker = picker(u"voicePicker"_s);
        QCOMPARE(voicePicker->count(), 0);
        QCOMPARE(view->state().selectedVoiceID, QString());
        const QByteArray preferences = fileBytes(Preferences::shared().filePath());

        engine = RecordingSpeechEngine::install(someVoices());

        QCOMPARE(voicePicker->count(), 2);
        QCOMPARE(voicePicker->currentText(), u"Russian"_s);
        QCOMPARE(view->state().selectedVoiceID, u"espeak-ng:ru"_s);
        QVERIFY(!Config::voiceIdentifier());
        QCOMPARE(fileBytes(Preferences::shared().filePath()), preferences);
    }

    // Switching launch at login on writes a valid autostart entry that starts this program
    // (desktop-file-validate agrees), whatever characters its path holds; the switch stays on
    // and so does the next opening.
    void autostartOnWritesTheEntry_data()
    {
        QTest::addColumn<QString>("executable"); // "" for the running program itself
        QTest::addColumn<bool>("appImage");      // the path comes from $APPIMAGE

        QTest::newRow("the running program") << QString() << false;
        QTest::newRow("a space") << u"/opt/My Apps/vantelo"_s << false;
        QTest::newRow("a percent sign") << u"/opt/100% sure/vantelo"_s << false;
        QTest::newRow("quotes, dollar, backquote, backslash")
            << u"/home/a \"b\" $HOME `c` d\\e/vantelo"_s << false;
        QTest::newRow("an AppImage") << u"AppImage"_s << true;
    }

    void autostartOnWritesTheEntry()
    {
        QFETCH(QString, executable);
        QFETCH(bool, appImage);
        const QString validator = QStandardPaths::findExecutable(u"desktop-file-validate"_s);
        QVERIFY2(!validator.isEmpty(), "desktop-file-validate (desktop-file-utils) is not installed");

        QString expected = executable.isEmpty() ? QCoreApplication::applicationFilePath() : executable;
        if (appImage) {
            expected = env->dir() + u"/Apps/Vantelo 0.2 %u.AppImage"_s;
            QVERIFY(writeBytes(expected, "image"));
            qputenv("APPIMAGE", QFile::encodeName(expected));
        } else if (!executable.isEmpty()) {
            autostart = std::make_unique<XdgAutostart>(executable);
        }

        QVERIFY(openPanel());
        QVERIFY(!autostartSwitch()->isChecked());
        QVERIFY(!QFile::exists(entryPath()));
        QTest::mouseClick(autostartSwitch(), Qt::LeftButton, {}, autostartSwitch()->trackRect().center());

        QVERIFY(autostartSwitch()->isChecked());
        QVERIFY(view->state().autostartEnabled);
        QVERIFY(!child(settings, u"autostartError"_s)->isVisibleTo(settings));
        const QByteArray entry = fileBytes(entryPath());
        QVERIFY(!entry.isEmpty());

        QProcess validate;
        validate.start(validator, {entryPath()});
        QVERIFY(validate.waitForFinished(60000));
        const QByteArray complaints = validate.readAllStandardOutput() + validate.readAllStandardError();
        QVERIFY2(validate.exitStatus() == QProcess::NormalExit && validate.exitCode() == 0 && complaints.isEmpty(),
                 complaints.constData());

        QCOMPARE(entryValue(entry, u"Type"_s), u"Application"_s);
        QCOMPARE(entryValue(entry, u"Name"_s), u"Vantelo"_s);
        QVERIFY(!entryValue(entry, u"Comment"_s).isEmpty());
        QCOMPARE(entryValue(entry, u"Icon"_s), u"app.vantelo.Vantelo"_s);
        QCOMPARE(entryValue(entry, u"X-GNOME-Autostart-enabled"_s), u"true"_s);
        QCOMPARE(execArguments(entryValue(entry, u"Exec"_s)), QStringList{expected});

        // Shown as on when the panel opens again.
        view->showSummaryFace();
        view->openSettings();
        QVERIFY(autostartSwitch()->isChecked());
    }

    // On, then off: the entry is written, then removed, and no text is shown.
    void autostartOnThenOff()
    {
        QVERIFY(openPanel());
        QVERIFY(activate());
        QTest::mouseClick(autostartSwitch(), Qt::LeftButton, {}, autostartSwitch()->trackRect().center());
        QVERIFY(QFile::exists(entryPath()));
        autostartSwitch()->setFocus();
        QTest::keyClick(autostartSwitch(), Qt::Key_Space);
        QVERIFY(!autostartSwitch()->isChecked());
        QVERIFY(!view->state().autostartEnabled);
        QVERIFY(!QFile::exists(entryPath()));
        QVERIFY(!view->state().autostartError);
        QVERIFY(!child(settings, u"autostartError"_s)->isVisibleTo(settings));
        // Off again with nothing there: still no failure.
        QVERIFY(!autostart->setEnabled(false));
    }

    // When the entry cannot be written, or cannot be removed, the switch goes back to what is
    // really there and the system's reason is shown in red with the path, until the next opening
    // of the panel clears it. The superuser is not stopped by a read-only folder; a folder where
    // the launch agent's file goes (that backend is plain file code) cannot be removed as a file
    // by anyone.
    void autostartFailureShownUntilReopened_data()
    {
        QTest::addColumn<bool>("switchingOn");
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<int>("error"); // the errno whose text is expected
        QTest::newRow("on: a file where the autostart folder goes") << true << u"file"_s << int(ENOTDIR);
        QTest::newRow("on: a read-only autostart folder") << true << u"read-only"_s << int(EACCES);
        QTest::newRow("off: a read-only autostart folder") << false << u"read-only"_s << int(EACCES);
        QTest::newRow("off: a folder where the launch agent's file goes") << false << u"folder"_s << int(EISDIR);
    }

    void autostartFailureShownUntilReopened()
    {
        QFETCH(bool, switchingOn);
        QFETCH(QString, obstacle);
        QFETCH(int, error);
        const QString folder = configHome() + u"/autostart"_s;
        QString entry = entryPath();
        QString blamed = folder;
        if (obstacle == u"file"_s) {
            QVERIFY(writeBytes(folder, "not a folder"));
        } else if (obstacle == u"folder"_s) {
            const QString home = env->dir() + u"/home"_s;
            autostart = std::make_unique<LaunchAgentAutostart>(home, u"/usr/bin/vantelo"_s);
            entry = autostart->entryPath();
            QVERIFY(writeBytes(entry + u"/inside"_s, "a folder that is not empty"));
            blamed = entry;
        } else {
            // Permissions do not stop the superuser.
            if (::geteuid() == 0)
                QSKIP("running as root: a read-only folder stops neither writing nor removing");
            if (!switchingOn)
                QVERIFY(!XdgAutostart().setEnabled(true));
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            blamed = entry;
        }
        QVERIFY(openPanel());
        QCOMPARE(autostartSwitch()->isChecked(), !switchingOn);
        QTest::mouseClick(autostartSwitch(), Qt::LeftButton, {}, autostartSwitch()->trackRect().center());
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        // Back to what is there: still off, or still on (the entry stays and starts the program).
        QCOMPARE(autostartSwitch()->isChecked(), !switchingOn);
        QCOMPARE(view->state().autostartEnabled, !switchingOn);
        QCOMPARE(QFileInfo::exists(entry), !switchingOn);
        auto *text = child<Ui::ElidingLabel>(settings, u"autostartError"_s);
        QVERIFY(text->isVisibleTo(settings));
        QCOMPARE(text->text(), blamed + u": "_s + QString::fromLocal8Bit(std::strerror(error)));
        QCOMPARE(view->state().autostartError, std::optional<QString>(text->text()));
        QCOMPARE(text->palette().color(QPalette::WindowText), view->colors().red);
        QCOMPARE(text->font().pixelSize(), Theme::pointSize(Theme::TextStyle::caption));
        QVERIFY(!text->isElided());
        QVERIFY(text->height() >= text->heightForWidth(text->width()));

        // It stays through redraws, and the next opening clears it.
        QTest::keyClick(languagePicker(), Qt::Key_End);
        QVERIFY(text->isVisibleTo(settings));
        view->showSummaryFace();
        view->openSettings();
        QVERIFY(!view->state().autostartError);
        QVERIFY(!text->isVisibleTo(settings));
        QCOMPARE(autostartSwitch()->isChecked(), !switchingOn);
    }

    // The switch shows what the user's autostart folder says: an entry switched off elsewhere
    // (Hidden=true, or X-GNOME-Autostart-enabled=false) reads as off.
    void autostartReadFromTheEntry_data()
    {
        QTest::addColumn<QByteArray>("entry"); // empty: no file
        QTest::addColumn<bool>("on");
        const QByteArray head = "[Desktop Entry]\nType=Application\nName=Vantelo\nExec=/usr/bin/vantelo\n";
        QTest::newRow("no entry") << QByteArray() << false;
        QTest::newRow("plain entry") << head << true;
        QTest::newRow("Hidden=true") << head + "Hidden=true\n" << false;
        QTest::newRow("Hidden=false") << head + "Hidden=false\n" << true;
        QTest::newRow("GNOME switched off") << head + "X-GNOME-Autostart-enabled=false\n" << false;
        QTest::newRow("GNOME off with spaces") << head + "X-GNOME-Autostart-enabled = false\n" << false;
        QTest::newRow("GNOME switched on") << head + "X-GNOME-Autostart-enabled=true\n" << true;
        QTest::newRow("Hidden in another group")
            << head + "\n[Desktop Action quit]\nName=Quit\nExec=true\nHidden=true\n" << true;
        QTest::newRow("oversized, not read") << head + QByteArray(XdgAutostart::maximumEntrySize, '#') + "\nHidden=true\n"
                                             << true;
    }

    void autostartReadFromTheEntry()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, on);
        if (!entry.isEmpty())
            QVERIFY(writeBytes(entryPath(), entry));
        QVERIFY(openPanel());
        QCOMPARE(view->state().autostartEnabled, on);
        QCOMPARE(autostartSwitch()->isChecked(), on);
        // Reading wrote nothing.
        QCOMPARE(fileBytes(entryPath()), entry);
    }

    // Pictures of the panel, both languages and both appearances, the top and the bottom of
    // the scrolling area, and a broker not yet integrated (with launch at login failed: the red
    // text; on for the other broker). Always checked for size and background; written out when
    // VANTELO_UI_PICTURES names a folder.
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
                    // Amounts hidden, and three alert rules (one switched off).
                    Config::write(Keys::privacyMode, true);
                    QList<Alerts::Rule> rules{Alerts::Rule::make(Alerts::Kind::totalAbove, 1'900'000),
                                              Alerts::Rule::make(Alerts::Kind::dayBelow, 2.5),
                                              Alerts::Rule::make(Alerts::Kind::positionDayAbove, 5)};
                    rules[1].on = false;
                    Alerts::store(rules);
                    env->secrets().entries.insert(u"token.tbank"_s, u"t.saved"_s);
                    Config::setSelectedBank(bank);
                    QFile::remove(entryPath());
                    QFile::remove(configHome() + u"/autostart"_s); // a file in the way
                    QDir().rmdir(configHome() + u"/autostart"_s);
                    if (bank == Bank::bcs)
                        QVERIFY(writeBytes(configHome() + u"/autostart"_s, "in the way"));
                    QVERIFY(openPanel(bank, bank == Bank::tbank ? u"t.saved"_s : QString()));
                    QTest::mouseClick(autostartSwitch(), Qt::LeftButton, {}, autostartSwitch()->trackRect().center());
                    QCOMPARE(view->state().autostartError.has_value(), bank == Bank::bcs);
                    settle();
                    auto *bar = child<QScrollArea>(settings, u"settingsScroll"_s)->verticalScrollBar();
                    for (const char *part : {"top", "alerts", "bottom"}) {
                        if (qstrcmp(part, "alerts") == 0) {
                            auto *scroll = child<QScrollArea>(settings, u"settingsScroll"_s);
                            scroll->ensureWidgetVisible(child<QWidget>(settings, u"alertsSection"_s), 0, 0);
                        } else {
                            bar->setValue(qstrcmp(part, "top") == 0 ? bar->minimum() : bar->maximum());
                        }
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
