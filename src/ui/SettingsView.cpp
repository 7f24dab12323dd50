/*
 * Builds the settings panel as one scrolling column of sections and keeps its controls in step
 * with the shared view state, the store and the stored configuration. The constructor makes the
 * controls once, mostly without texts, then calls redraw(), which sets the texts and ends by
 * having showState() copy the current values into the controls. Input goes the other way: handlers
 * pass a choice on to the state, the store, Config or the autostart service. They hang on signals
 * such as clicked, textEdited and QComboBox::activated, which Qt does not emit when code sets a
 * value, so the two directions do not feed each other. Saved tokens arrive through a callback, and
 * m_tokenLookup tells a current answer from an outdated one.
 */
#include "ui/SettingsView.h"

#include "broker/TInvestClient.h"
#include "core/Autostart.h"
#include "ui/AlertsEditor.h"
#include "portfolio/PortfolioStore.h"
#include "settings/Config.h"
#include "settings/TokenSource.h"
#include "core/Localization.h"
#include "ui/SettingsWidgets.h"
#include "ui/Widgets.h"
#include "voice/SpeechSpeaker.h"
#include "voice/Voices.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;
using Theme::Role;
using Theme::TextStyle;
using Ui::makeButton;
using Ui::makeField;
using Ui::makeNote;
using Ui::makePicker;

namespace {

constexpr int kSectionSpacing = 6;
// Fixed for both time pickers, so the morning and evening rows line up.
constexpr int kTimePickerWidth = 90;

// Position of value in cases, or -1 when it is not there, which a QComboBox takes as "nothing
// chosen". The result serves as a picker index only because the pickers are filled from the same
// array in the same order: the third case gives 2, and the third item is 2 as well.
template<typename Array, typename Value>
int indexOf(const Array &cases, Value value)
{
    const auto found = std::find(cases.begin(), cases.end(), value);
    return found == cases.end() ? -1 : int(found - cases.begin());
}

} // namespace

// The store is kept by reference and has to outlive this view. The order inside matters: the
// sections come first, then the connections whose lambdas use their controls, and redraw() last.
SettingsView::SettingsView(PortfolioStore &store, SummaryViewState &state, const ViewServices &services,
                           QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_services(services)
    , m_state(state)
{
    setObjectName(u"settingsView"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(u"settingsScroll"_s);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the viewport's width, so long notes wrap instead of running out to the
    // side, where the switched-off horizontal bar could not reach them.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The scroll area is no stop of its own on the way through the controls.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->viewport()->setAutoFillBackground(false);
    // A slim indicator in place of the style's full scroll bar with arrows: a grey that reads
    // on both backgrounds.
    QScrollBar *bar = m_scroll->verticalScrollBar();
    bar->setObjectName(u"settingsScrollBar"_s);
    bar->setStyleSheet(u"QScrollBar:vertical { width: 9px; background: transparent; margin: 0; border: none; }"
                       u"QScrollBar::handle:vertical { background: rgba(128, 128, 128, 140); border-radius: 3px;"
                       u" min-height: 28px; margin: 0 0 0 3px; }"
                       u"QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; }"
                       u"QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"_s);
    outer->addWidget(m_scroll);

    // Has no parent yet; setWidget() below hands it over to the scroll area.
    m_content = new QWidget;
    m_content->setObjectName(u"settingsContent"_s);
    m_content->setAutoFillBackground(false);
    m_stack = new QVBoxLayout(m_content);
    m_stack->setContentsMargins(0, 2, 0, 2);
    m_stack->setSpacing(14);

    // The title bar.
    auto *titleBar = new QWidget(m_content);
    titleBar->setObjectName(u"settingsTitleBar"_s);
    auto *titleRow = new QHBoxLayout(titleBar);
    titleRow->setContentsMargins(0, 0, 0, 0);
    m_title = Ui::makeLabel(QString(), TextStyle::headline);
    m_title->setObjectName(u"settingsTitle"_s);
    titleRow->addWidget(m_title);
    titleRow->addStretch(1);
    m_back = new Ui::IconButton(Theme::Symbol::chevronLeft, titleBar);
    m_back->setObjectName(u"backButton"_s);
    // Passed on as a signal: this view does not close or hide itself, it only asks to be left.
    // save() emits the same signal after a token has been stored.
    connect(m_back, &QToolButton::clicked, this, &SettingsView::backRequested);
    titleRow->addWidget(m_back);
    m_stack->addWidget(titleBar);

    // The sections, made in the order they are shown, which is also the keyboard order.
    m_stack->addWidget(buildBankPicker());
    m_stack->addWidget(buildTokenSection());
    m_stack->addWidget(buildOwnerNameSection());
    m_stack->addWidget(buildPortfolioSection());
    m_stack->addWidget(divider(u"settingsDivider"_s));
    m_stack->addWidget(buildLanguageSection());
    m_stack->addWidget(buildThemeSection());
    m_stack->addWidget(buildVoiceSection());
    m_stack->addWidget(buildScheduleSection());
    m_stack->addWidget(buildAlertsSection());
    m_stack->addWidget(divider(u"autostartDivider"_s));
    m_stack->addWidget(buildAutostartSection());
    m_stack->addWidget(divider(u"versionDivider"_s));
    m_stack->addWidget(buildVersionSection());

    m_stack->addStretch(1);
    // The scroll area owns the content from here on. The layout must already be in place, because
    // a QScrollArea does not show a widget that gets its layout only after this call.
    m_scroll->setWidget(m_content);

    // Amounts hidden or shown again, from here or from the status item's menu.
    connect(&m_store, &PortfolioStore::privacyModeChanged, this, [this](bool hidden) {
        // setChecked() does not emit clicked, so this does not come back through privacySwitched()
        // and set the mode a second time.
        m_privacySwitch->setChecked(hidden);
        m_alerts->redraw(hidden);
    });
    // The token heading and the notice name the store's broker, whoever changes it.
    connect(&m_store, &PortfolioStore::bankChanged, this, &SettingsView::updateForStoreBank);
    // The speech engine lists its voices when it is ready, which may be after the panel opened.
    if (m_services.speaker)
        connect(m_services.speaker, &SpeechSpeaker::voicesChanged, this, &SettingsView::voicesArrived);

    // Has to come last: it uses the controls of every section without checking the pointers.
    redraw();
}

// ---- structure ---------------------------------------------------------------------------

QWidget *SettingsView::block(const QString &objectName, int spacing)
{
    auto *box = new QWidget(m_content);
    box->setObjectName(objectName);
    Ui::vbox(box, spacing);
    return box;
}

// A block with a heading on top. The label is handed back through `heading`, which must not be
// null, because it is made empty: redraw() fills it in the current language, except for the token
// heading, which updateForStoreBank() fills because it also names the broker.
QWidget *SettingsView::section(const QString &objectName, QLabel **heading, int spacing)
{
    QWidget *box = block(objectName, spacing);
    auto *layout = box->layout();
    *heading = Ui::makeLabel(QString(), TextStyle::subheadline, QFont::Medium, std::nullopt, false, box);
    (*heading)->setObjectName(u"heading"_s);
    layout->addWidget(*heading);
    return box;
}

Ui::Divider *SettingsView::divider(const QString &objectName)
{
    auto *line = new Ui::Divider(m_content);
    line->setObjectName(objectName);
    return line;
}

QWidget *SettingsView::buildBankPicker()
{
    QWidget *box = section(u"bankPicker"_s, &m_bankHeading);
    auto *rows = new QWidget(box);
    rows->setObjectName(u"bankRows"_s);
    auto *column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    for (Bank bank : Banks::allCases) {
        auto *row = new Ui::BankRow(bank, rows);
        // `bank` is captured by value, since the loop variable is gone by the time a row is
        // clicked.
        connect(row, &QAbstractButton::clicked, this, [this, bank] { bankRowPressed(bank); });
        column->addWidget(row);
        // Kept so that redraw() can translate the rows and showState() can mark the selected one.
        m_bankRows.append(row);
    }
    box->layout()->addWidget(rows);
    return box;
}

QWidget *SettingsView::buildTokenSection()
{
    QWidget *box = section(u"tokenSection"_s, &m_tokenHeading);
    // The alignment argument used for the Save button exists in QBoxLayout::addWidget() but not in
    // QLayout's. The cast holds as long as block() gives its box a vertical layout.
    auto *layout = static_cast<QVBoxLayout *>(box->layout());

    m_tokenNote = makeNote(box, u"tokenNote"_s);
    layout->addWidget(m_tokenNote);
    m_finamTokenNote = makeNote(box, u"finamTokenNote"_s);
    // Hidden until updateForStoreBank() finds that the store's broker is the one it is meant for.
    m_finamTokenNote->setVisible(false);
    layout->addWidget(m_finamTokenNote);

    // A secret: masked, never copied out, never named anywhere but in the field itself.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(Theme::pointSize(TextStyle::body));
    m_tokenField = makeField(box, u"tokenField"_s, mono);
    m_tokenField->setEchoMode(QLineEdit::Password);
    // Asks input methods and on-screen keyboards not to show, predict, remember or capitalise what
    // is typed here.
    m_tokenField->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                                      | Qt::ImhNoAutoUppercase);
    // textEdited rather than textChanged: showTokenInput() fills the field with setText(), and if
    // that counted as typing, tokenEdited() would raise m_tokenLookup and clear the error for a
    // change the user did not make.
    connect(m_tokenField, &QLineEdit::textEdited, this, &SettingsView::tokenEdited);
    layout->addWidget(m_tokenField);

    // Why Save refused the token; shown under the field until the next edit.
    m_tokenError = makeNote(box, u"tokenError"_s);
    Theme::setRole(m_tokenError, Role::red);
    m_tokenError->setVisible(false);
    layout->addWidget(m_tokenError);

    m_save = makeButton(box, u"saveTokenButton"_s);
    // Qt presses a default button on Return only inside a QDialog; in this panel keyPressEvent()
    // does it.
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, &SettingsView::save);
    layout->addWidget(m_save, 0, Qt::AlignLeft);

    // Only for a broker that is not integrated yet.
    m_tokenNotice = new QWidget(box);
    m_tokenNotice->setObjectName(u"tokenNotice"_s);
    auto *notice = new QVBoxLayout(m_tokenNotice);
    notice->setContentsMargins(0, 0, 0, 0);
    notice->setSpacing(kSectionSpacing);
    QWidget *title = Ui::iconLabel(Theme::Symbol::infoCircle, QString(), TextStyle::caption, QFont::Normal,
                                   Role::orange, m_tokenNotice);
    title->setObjectName(u"tokenNoticeTitle"_s);
    // iconLabel() returns the whole row of icon and text, so its text label is found by object
    // name. The name here must match the one iconLabel() gives, because redraw() sets the title
    // through this pointer.
    m_tokenNoticeTitle = title->findChild<QLabel *>(u"title"_s);
    notice->addWidget(title);
    m_tokenNoticeText = makeNote(m_tokenNotice, u"tokenNoticeText"_s);
    notice->addWidget(m_tokenNoticeText);
    layout->addWidget(m_tokenNotice);
    return box;
}

QWidget *SettingsView::buildOwnerNameSection()
{
    QWidget *box = section(u"ownerNameSection"_s, &m_ownerHeading);
    auto *layout = box->layout();
    m_ownerNote = makeNote(box, u"ownerNameNote"_s);
    layout->addWidget(m_ownerNote);
    m_ownerField = makeField(box, u"ownerNameField"_s, Theme::font(TextStyle::body));
    connect(m_ownerField, &QLineEdit::textEdited, this, &SettingsView::ownerNameEdited);
    layout->addWidget(m_ownerField);
    return box;
}

QWidget *SettingsView::buildPortfolioSection()
{
    QWidget *box = section(u"portfolioSection"_s, &m_portfolioHeading);
    auto *layout = box->layout();
    m_goldSwitch = new Ui::Switch(box);
    m_goldSwitch->setObjectName(u"goldSwitch"_s);
    connect(m_goldSwitch, &QAbstractButton::clicked, this, &SettingsView::goldSwitched);
    layout->addWidget(m_goldSwitch);
    m_goldNote = makeNote(box, u"goldNote"_s);
    layout->addWidget(m_goldNote);
    return box;
}

QWidget *SettingsView::buildLanguageSection()
{
    QWidget *box = section(u"languageSection"_s, &m_languageHeading);
    m_languagePicker = makePicker(box, u"languagePicker"_s);
    m_languagePicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The titles are the same in either interface language.
    for (AppLanguage language : AppLanguages::allCases)
        m_languagePicker->addItem(AppLanguages::title(language), AppLanguages::rawValue(language));
    // activated comes only from the user's choice. With currentIndexChanged, showState() setting
    // the index would run languageChosen() as well. The handler uses the index, not the item data,
    // so the items must stay in the order of allCases.
    connect(m_languagePicker, &QComboBox::activated, this, &SettingsView::languageChosen);
    box->layout()->addWidget(m_languagePicker);
    return box;
}

QWidget *SettingsView::buildThemeSection()
{
    QWidget *box = section(u"themeSection"_s, &m_themeHeading);
    m_themePicker = new Ui::SegmentedControl(box);
    m_themePicker->setObjectName(u"themePicker"_s);
    // The index given to themeChosen() counts along AppThemes::allCases; redraw() sets the items
    // in that order.
    connect(m_themePicker, &Ui::SegmentedControl::activated, this, &SettingsView::themeChosen);
    box->layout()->addWidget(m_themePicker);
    m_privacySwitch = new Ui::Switch(box);
    m_privacySwitch->setObjectName(u"privacySwitch"_s);
    connect(m_privacySwitch, &QAbstractButton::clicked, this, &SettingsView::privacySwitched);
    box->layout()->addWidget(m_privacySwitch);
    m_privacyNote = makeNote(box, u"privacyNote"_s);
    box->layout()->addWidget(m_privacyNote);
    return box;
}

QWidget *SettingsView::buildVoiceSection()
{
    QWidget *box = section(u"voiceSection"_s, &m_voiceHeading);
    // Stays empty here: fillVoices() adds the voices once the panel is shown and the speech engine
    // can be asked.
    m_voicePicker = makePicker(box, u"voicePicker"_s);
    m_voicePicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(m_voicePicker, &QComboBox::activated, this, &SettingsView::voiceChosen);
    box->layout()->addWidget(m_voicePicker);

    m_preview = makeButton(box, u"previewButton"_s);
    // Return stays the panel's Save.
    m_preview->setAutoDefault(false);
    connect(m_preview, &QPushButton::clicked, this, &SettingsView::preview);
    static_cast<QVBoxLayout *>(box->layout())->addWidget(m_preview, 0, Qt::AlignLeft);
    return box;
}

// One row of label and time picker. `name` is the stem of the object names: "morning" gives
// "morningRow", "morningLabel" and "morningPicker". Label and picker are handed back through the
// two pointers, for redraw() to translate and showTime() to set. Each item carries its minutes
// since midnight as data, which is what showTime() searches for.
QWidget *SettingsView::timeRow(const QString &name, QLabel **label, Ui::MenuPicker **picker)
{
    auto *row = new QWidget(m_content);
    row->setObjectName(name + u"Row"_s);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    *label = Ui::makeLabel(QString(), TextStyle::body, std::nullopt, row);
    (*label)->setObjectName(name + u"Label"_s);
    layout->addWidget(*label, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    *picker = makePicker(row, name + u"Picker"_s);
    (*picker)->setFixedWidth(kTimePickerWidth);
    // The same in either language.
    for (int minutes : timeChoices())
        (*picker)->addItem(timeTitle(minutes), minutes);
    layout->addWidget(*picker, 0, Qt::AlignVCenter);
    return row;
}

QWidget *SettingsView::buildScheduleSection()
{
    QWidget *box = section(u"scheduleSection"_s, &m_scheduleHeading, 8);
    box->layout()->addWidget(timeRow(u"morning"_s, &m_morningLabel, &m_morningPicker));
    box->layout()->addWidget(timeRow(u"evening"_s, &m_eveningLabel, &m_eveningPicker));
    // One handler serves both pickers; the flag says which of the two times changed.
    connect(m_morningPicker, &QComboBox::activated, this, [this](int index) { timeChosen(true, index); });
    connect(m_eveningPicker, &QComboBox::activated, this, [this](int index) { timeChosen(false, index); });
    return box;
}

QWidget *SettingsView::buildAlertsSection()
{
    QWidget *box = section(u"alertsSection"_s, &m_alertsHeading);
    m_alerts = new AlertsEditor(box);
    // The editor can change its height by itself, and the panel's preferred height has to follow.
    connect(m_alerts, &AlertsEditor::sizeChanged, this, &SettingsView::invalidateSize);
    box->layout()->addWidget(m_alerts);
    // Gold counts in the total but its price cannot be found: no load is complete, and the rules
    // would otherwise stay silent without a word.
    m_alertsMetalNote = makeNote(box, u"alertsMetalNote"_s);
    Theme::setRole(m_alertsMetalNote, Theme::Role::orange);
    // The signal below reports only later changes, so the present value is read once here.
    m_alertsMetalNote->setVisible(m_store.alertsWaitForMetal());
    box->layout()->addWidget(m_alertsMetalNote);
    connect(&m_store, &PortfolioStore::alertsWaitForMetalChanged, this, [this](bool waiting) {
        m_alertsMetalNote->setVisible(waiting);
        invalidateSize();
    });
    // The dividend calendar's reminder of a last buy day, stored at once.
    m_dividendRemindSwitch = new Ui::Switch(box);
    m_dividendRemindSwitch->setObjectName(u"dividendRemindSwitch"_s);
    m_dividendRemindSwitch->setChecked(Config::read(Keys::dividendCalendarRemind));
    // This setting has no copy in m_state: Config alone holds it, and showState() reads it from
    // there again.
    connect(m_dividendRemindSwitch, &QAbstractButton::clicked, this, [](bool remind) {
        Config::write(Keys::dividendCalendarRemind, remind);
    });
    box->layout()->addWidget(m_dividendRemindSwitch);
    return box;
}

QWidget *SettingsView::buildAutostartSection()
{
    // The switch's title says what the section is: no heading of its own.
    QWidget *box = block(u"autostartSection"_s, kSectionSpacing);
    QLayout *layout = box->layout();
    m_autostartSwitch = new Ui::Switch(box);
    m_autostartSwitch->setObjectName(u"autostartSwitch"_s);
    connect(m_autostartSwitch, &QAbstractButton::clicked, this, &SettingsView::autostartSwitched);
    layout->addWidget(m_autostartSwitch);
    m_autostartNote = makeNote(box, u"autostartNote"_s);
    layout->addWidget(m_autostartNote);
    // showState() shows or hides it, depending on whether m_state.autostartError holds a text.
    m_autostartError = makeNote(box, u"autostartError"_s);
    Theme::setRole(m_autostartError, Role::red);
    layout->addWidget(m_autostartError);
    return box;
}

QWidget *SettingsView::buildVersionSection()
{
    QWidget *box = block(u"versionSection"_s, 2);
    QLayout *layout = box->layout();
    m_versionHeading = Ui::makeLabel(QString(), TextStyle::caption2, Role::secondary, box);
    m_versionHeading->setObjectName(u"heading"_s);
    layout->addWidget(m_versionHeading);
    // The same in either language, so it is set once here and redraw() leaves it alone.
    m_versionValue = Ui::makeLabel(Config::appVersion(), TextStyle::caption, QFont::Medium, std::nullopt,
                                   /*monospacedDigits=*/true, box);
    m_versionValue->setObjectName(u"versionValue"_s);
    // Lets the version be marked with the mouse and copied.
    m_versionValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_versionValue);
    return box;
}

// ---- drawing -----------------------------------------------------------------------------

void SettingsView::redraw()
{
    // Every text below is chosen again through L10n::t(), so calling redraw() after a language
    // change switches the panel over without making the controls anew. A control added to a build
    // function needs its text set here too, or it stays blank.
    m_title->setText(L10n::t(u"Настройки"_s, u"Settings"_s));
    m_back->setHelp(L10n::t(u"Назад"_s, u"Back"_s));

    m_bankHeading->setText(L10n::t(u"Брокер"_s, u"Broker"_s));
    for (Ui::BankRow *row : std::as_const(m_bankRows))
        row->retranslate();

    m_tokenNote->setText(L10n::t(u"Токен хранится только на этом компьютере и не встраивается в приложение."_s,
                                 u"The token is stored only on this computer and is not embedded in the app."_s));
    m_finamTokenNote->setText(
        L10n::t(u"Для Финама — секретный ключ Trade API с портала Финама. Лучше ключ только для чтения: "
                u"приложение ничего не покупает и не продаёт."_s,
                u"For Finam: the Trade API key from Finam's token portal. A read-only key is best: the app never "
                u"buys or sells anything."_s));
    m_tokenField->setPlaceholderText(L10n::t(u"Вставьте токен…"_s, u"Paste token…"_s));
    // What the field is, never what it holds.
    m_tokenField->setAccessibleName(L10n::t(u"Токен"_s, u"Token"_s));
    m_save->setText(L10n::t(u"Сохранить"_s, u"Save"_s));
    // isVisibleTo(this) asks whether the note itself is shown within the panel. isVisible() would
    // be false whenever the panel is off screen, and a shown error would then keep its old
    // language.
    if (m_tokenError->isVisibleTo(this))
        m_tokenError->setText(TInvestClient::invalidTokenText());
    m_tokenNoticeTitle->setText(
        L10n::t(u"Открытый API есть — интеграция готовится"_s, u"A public API exists — integration in progress"_s));
    m_tokenNoticeText->setText(
        L10n::t(u"У этого брокера есть открытый API для чтения портфеля. Подключение появится в следующих "
                u"версиях — токен можно сохранить заранее."_s,
                u"This broker has a public portfolio API. Integration is coming in a future update — you can "
                u"save the token now."_s));

    m_ownerHeading->setText(L10n::t(u"Ваше имя"_s, u"Your name"_s));
    m_ownerNote->setText(L10n::t(u"Используется в голосовых приветствиях и уведомлениях о дивидендах."_s,
                                 u"Used in the voice greetings and dividend notifications."_s));
    m_ownerField->setPlaceholderText(L10n::t(u"Например, Ведан"_s, u"E.g. Vedan"_s));
    // Screen readers get the heading as the field's name. It is read back from the label, so the
    // heading must be translated first; the pickers below work the same way.
    m_ownerField->setAccessibleName(m_ownerHeading->text());

    m_portfolioHeading->setText(L10n::t(u"Мой портфель"_s, u"My portfolio"_s));
    m_goldSwitch->setText(
        L10n::t(u"Учитывать золото (ОМС) в общей стоимости"_s, u"Include gold (metal account) in total value"_s));
    m_goldNote->setText(
        L10n::t(u"Если включено — стоимость золотого счёта входит в сумму портфеля (в шапке и в строке меню)."_s,
                u"When enabled, the gold account value is included in the portfolio total (header and menu bar)."_s));

    m_languageHeading->setText(L10n::t(u"Язык"_s, u"Language"_s));
    m_languagePicker->setAccessibleName(m_languageHeading->text());

    m_themeHeading->setText(L10n::t(u"Тема оформления"_s, u"Appearance"_s));
    // Built in the order of AppThemes::allCases, because themeChosen() and showState() both treat
    // the control's index as a position in that array.
    QStringList themes;
    for (AppTheme theme : AppThemes::allCases)
        themes << AppThemes::title(theme);
    m_themePicker->setItems(themes);
    m_themePicker->setAccessibleName(m_themeHeading->text());

    m_privacySwitch->setText(L10n::t(u"Скрыть суммы"_s, u"Hide amounts"_s));
    m_privacyNote->setText(L10n::t(u"Суммы заменяются точками везде: в строке меню, сводке, уведомлениях и голосе. "
                                   u"Проценты, названия и тикеры остаются."_s,
                                   u"Amounts become dots everywhere: the menu bar, the summary, notifications and "
                                   u"voice. Percentages, names and tickers stay."_s));

    m_voiceHeading->setText(L10n::t(u"Голос"_s, u"Voice"_s));
    m_voicePicker->setAccessibleName(m_voiceHeading->text());
    m_preview->setText(L10n::t(u"Прослушать"_s, u"Preview"_s));
    // Only for the panel on screen: the list comes from the speech engine, which is made when
    // it is first asked.
    if (m_state.showSettings)
        fillVoices();

    m_scheduleHeading->setText(L10n::t(u"Время голосовых сводок"_s, u"Voice summary times"_s));
    m_morningLabel->setText(L10n::t(u"Утренняя"_s, u"Morning"_s));
    m_eveningLabel->setText(L10n::t(u"Вечерняя"_s, u"Evening"_s));
    m_morningPicker->setAccessibleName(m_morningLabel->text());
    m_eveningPicker->setAccessibleName(m_eveningLabel->text());

    m_alertsHeading->setText(L10n::t(u"Оповещения"_s, u"Alerts"_s));
    // The editor is told the privacy mode along with the language, since it is redrawn for either.
    m_alerts->redraw(m_store.privacyMode());
    m_alertsMetalNote->setText(L10n::t(
        u"Цена золота не получена, а золото входит в итог: оповещения не проверяются, пока её нет "
        u"или пока золото не исключено из итога."_s,
        u"The gold price cannot be found, and gold counts in the total: alerts are not checked until "
        u"it is found or gold is left out of the total."_s));
    m_dividendRemindSwitch->setText(L10n::t(u"Напоминать о последнем дне покупки перед дивидендами"_s,
                                            u"Remind of the last day to buy before a dividend"_s));

    m_autostartSwitch->setText(L10n::t(u"Запускать при входе в систему"_s, u"Launch at login"_s));
    m_autostartNote->setText(L10n::t(u"Виджет будет запускаться автоматически после входа в систему."_s,
                                     u"The widget will start automatically after you sign in."_s));

    m_versionHeading->setText(L10n::t(u"Версия"_s, u"Version"_s));

    // updateForStoreBank() already invalidates the size, but showState() may then show or hide the
    // autostart error, so invalidateSize() has to run once more at the end.
    updateForStoreBank();
    showState();
    invalidateSize();
}

void SettingsView::showTokenInput()
{
    // Only when it differs, so the cursor and the undo history of what is typed stay.
    if (m_tokenField->text() != m_state.tokenInput) {
        // Emits no textEdited, so tokenEdited() does not run and a lookup in progress stays valid.
        m_tokenField->setText(m_state.tokenInput);
        // An earlier refusal was about the text just replaced.
        showTokenError(false);
    }
    updateSaveButton();
}

// Empties the field at once and fills it when the lookup answers. Each call takes a new number: if
// one press gets 5 and the next gets 6, the answer to 5 finds m_tokenLookup at 6 and is dropped.
// Number and clearing come before lookUp(), so even an answer given during that call is accepted
// and not wiped again.
void SettingsView::showSavedToken(Bank bank)
{
    const quint64 lookup = ++m_tokenLookup;
    m_state.tokenInput.clear();
    showTokenInput();
    const TokenSource &tokens = m_services.tokens ? *m_services.tokens : m_store.tokens();
    tokens.lookUp(bank, /*includeExternal=*/false, this, [this, lookup, bank](const QString &token) {
        // The number rules out answers overtaken by another lookup or by typing. The bank is
        // compared too, because the selection lives in the shared state and can change without a
        // new lookup; a token must not appear under a different broker.
        if (lookup != m_tokenLookup || m_state.selectedBank != bank)
            return;
        m_state.tokenInput = token;
        showTokenInput();
    });
}

// Copies values into the controls and stores nothing. Most come from m_state, but the privacy mode
// is read from the store and the dividend reminder from Config, which hold them. It does not
// invalidate the size, so a caller that may change the autostart error does that itself.
void SettingsView::showState()
{
    for (Ui::BankRow *row : std::as_const(m_bankRows))
        row->setSelected(row->bank() == m_state.selectedBank);
    showTokenInput();
    // Setting the same text again would move the cursor to the end while a name is being typed.
    if (m_ownerField->text() != m_state.ownerNameInput)
        m_ownerField->setText(m_state.ownerNameInput);
    m_goldSwitch->setChecked(m_state.includeGoldInTotal);
    m_languagePicker->setCurrentIndex(indexOf(AppLanguages::allCases, m_state.selectedLanguage));
    m_themePicker->setCurrentIndex(indexOf(AppThemes::allCases, m_state.selectedTheme));
    m_privacySwitch->setChecked(m_store.privacyMode());
    m_dividendRemindSwitch->setChecked(Config::read(Keys::dividendCalendarRemind));
    // A voice that is not in the list gives -1, and the picker then shows no choice.
    m_voicePicker->setCurrentIndex(m_voicePicker->findData(m_state.selectedVoiceID));
    showTime(m_morningPicker, m_state.morningMinutes);
    showTime(m_eveningPicker, m_state.eveningMinutes);
    m_autostartSwitch->setChecked(m_state.autostartEnabled);
    m_autostartError->setText(m_state.autostartError.value_or(QString()));
    m_autostartError->setVisible(m_state.autostartError.has_value());
    updateSaveButton();
}

// Shows a stored time whether or not the half-hour list contains it. 450 minutes is found at index
// 15 and shown as the item "07:30"; 455 is not found, so the index becomes -1 and the text "07:35"
// is put there on its own. For a listed time the empty string takes such a text away again.
void SettingsView::showTime(Ui::MenuPicker *picker, int minutes)
{
    const int index = picker->findData(minutes);
    picker->setCurrentIndex(index);
    // A time off the grid is shown as it is, with no choice ticked.
    picker->setTextWithoutChoice(index < 0 ? timeTitle(minutes) : QString());
}

// Fills the list from what the speaker offers now; without a speaker it stays empty. The display
// name is the item's text and the identifier its data, which voiceChosen() stores.
void SettingsView::fillVoices()
{
    m_voicePicker->clear();
    if (m_services.speaker) {
        for (const VoiceOption &voice : Voices::available(m_services.speaker->voices()))
            m_voicePicker->addItem(voice.name, voice.id);
    }
    // Needed even when the selection has not changed: a QComboBox selects the first item added to
    // an empty list, so the picker would otherwise show a voice that nobody chose.
    m_voicePicker->setCurrentIndex(m_voicePicker->findData(m_state.selectedVoiceID));
}

void SettingsView::voicesArrived()
{
    // Nothing to do for a panel that is not shown; redraw() fetches the voices when it runs with
    // showSettings set.
    if (!m_state.showSettings)
        return;
    // The panel opened before the engine had listed its voices, with none stored: the voice it
    // preselects is the one the catalogue picks now (as opening it now would). Nothing is stored.
    if (m_state.selectedVoiceID.isEmpty() && !Config::voiceIdentifier() && m_services.speaker)
        m_state.selectedVoiceID = Voices::defaultVoiceIdentifier(m_services.speaker->voices()).value_or(QString());
    // After the preselection above, because fillVoices() looks up selectedVoiceID to mark the
    // current item.
    fillVoices();
    invalidateSize();
}

QString SettingsView::previewText()
{
    return L10n::t(u"Привет! Это мой голос для виджета."_s, u"Hi! This is my voice for the widget."_s);
}

// Minutes since midnight in half-hour steps, from 0 to 1410 (23:30): 48 entries, with entry i
// equal to 30 * i. The list is built on the first call and shared afterwards. Both pickers are
// filled in this order, so timeChosen() can use a picker's index here directly.
const QList<int> &SettingsView::timeChoices()
{
    static const QList<int> choices = [] {
        QList<int> minutes;
        for (int m = 0; m < 24 * 60; m += 30)
            minutes.append(m);
        return minutes;
    }();
    return choices;
}

// Hours and minutes, each padded with zeros to two digits: 545 gives 545 / 60 = 9 and 545 % 60 =
// 5, so "09:05". Expects minutes within one day, 0 to 1439; the hours are not wrapped at 24.
QString SettingsView::timeTitle(int minutes)
{
    return u"%1:%2"_s.arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// Goes by the store's broker, not by m_state.selectedBank, so it is also right when the broker is
// changed from outside this panel. Two notes may appear or disappear here, hence the new size at
// the end.
void SettingsView::updateForStoreBank()
{
    const Bank bank = m_store.bank();
    m_tokenHeading->setText(L10n::t(u"Токен "_s, u"Token "_s) + Banks::title(bank));
    m_tokenNotice->setVisible(!Banks::isIntegrated(bank));
    m_finamTokenNote->setVisible(bank == Bank::finam);
    invalidateSize();
}

// Spaces alone count as nothing to save. Whether the characters inside are acceptable is checked
// only by save(), so the button can be enabled for a token that is then refused.
bool SettingsView::canSave() const
{
    return !m_state.tokenInput.trimmed().isEmpty();
}

void SettingsView::updateSaveButton()
{
    m_save->setEnabled(canSave());
}

// Call this after anything that may change the content's height, such as showing or hiding a note
// or setting a longer text. Otherwise sizeHint() may still answer from sizes the layouts have
// cached.
void SettingsView::invalidateSize()
{
    // Layouts learn of a change inside a hidden child only on a later pass; the popover asks
    // for the size at once.
    for (QWidget *widget : m_content->findChildren<QWidget *>()) {
        if (QLayout *layout = widget->layout())
            layout->invalidate();
    }
    // findChildren() reaches nested widgets but does not return m_content itself, so its own
    // layout is invalidated separately.
    m_stack->invalidate();
    // The first call tells the scroll area about the content, the second tells the layout that
    // holds this view.
    m_content->updateGeometry();
    updateGeometry();
}

// The width is fixed and the height is what the content needs at that width, since wrapped notes
// grow taller as they get narrower. Above maximumPreferredHeight the panel stops growing and the
// rest is reached by scrolling.
QSize SettingsView::sizeHint() const
{
    const int width = 308;
    const int contentHeight = m_content->hasHeightForWidth() ? m_content->heightForWidth(width)
                                                             : m_content->sizeHint().height();
    return QSize(width, qMin(contentHeight, maximumPreferredHeight));
}

// ---- handlers ----------------------------------------------------------------------------

void SettingsView::bankRowPressed(Bank bank)
{
    // Set before showSavedToken(), whose callback drops a token if selectedBank is not the broker
    // it was looked up for.
    m_state.selectedBank = bank;
    // The store does nothing when this is already its broker.
    m_store.setBank(bank);
    // Also for the current broker: a typed, unsaved token gives way to the saved one.
    showSavedToken(bank);
    showState();
}

void SettingsView::tokenEdited(const QString &text)
{
    ++m_tokenLookup; // what is typed wins over a saved token still on its way
    m_state.tokenInput = text;
    showTokenError(false);
    updateSaveButton();
}

// Reached from the Save button and, through its click(), from Return. On a refusal the text stays
// in the field with the reason below it and the panel stays open; only an accepted token leads to
// backRequested().
void SettingsView::save()
{
    if (!canSave())
        return;
    // A token with a line break or another control character inside is never saved (nor sent).
    if (!TInvestClient::tokenIsSendable(m_state.tokenInput.trimmed())) {
        showTokenError(true);
        focusTokenField();
        return;
    }
    // As typed: the store trims it before it saves and uses it.
    m_store.setToken(m_state.tokenInput);
    // Emitted last, when the store already has the token, so whoever leaves the panel finds the
    // new one in use.
    emit backRequested();
}

void SettingsView::showTokenError(bool shown)
{
    const QString text = shown ? TInvestClient::invalidTokenText() : QString();
    // tokenEdited() comes here for every change of the text, mostly with no error showing.
    // Returning early spares a new layout of the whole panel for each key. The text is compared
    // too, so an error already shown is still updated if its wording differs.
    if (m_tokenError->isVisibleTo(this) == shown && m_tokenError->text() == text)
        return;
    m_tokenError->setText(text);
    m_tokenError->setVisible(shown);
    invalidateSize();
}

void SettingsView::ownerNameEdited(const QString &text)
{
    // The field keeps the text as typed; the stored name is trimmed (or removed when empty).
    m_state.ownerNameInput = text;
    // Stored with every edit; the name has no Save button, and Save concerns only the token.
    Config::saveOwnerName(text);
}

void SettingsView::goldSwitched(bool include)
{
    m_state.includeGoldInTotal = include;
    // The store follows: the total (header and status item) is computed again with or without it.
    Config::setIncludeGoldInTotal(include);
}

void SettingsView::languageChosen(int index)
{
    if (index < 0 || index >= int(AppLanguages::allCases.size()))
        return;
    const AppLanguage language = AppLanguages::allCases[index];
    // activated is also emitted when the current item is picked again; that must not announce a
    // language change.
    if (language == m_state.selectedLanguage)
        return;
    m_state.selectedLanguage = language;
    // Stored before the signal, so that whoever redraws on languageChanged() finds the new
    // language in place.
    Config::setLanguage(language);
    emit languageChanged();
}

void SettingsView::themeChosen(int index)
{
    if (index < 0 || index >= int(AppThemes::allCases.size()))
        return;
    const AppTheme theme = AppThemes::allCases[index];
    if (theme == m_state.selectedTheme)
        return;
    // State and Config are both up to date before themeChanged() goes out, so a listener that
    // reads either sees the new theme.
    m_state.selectedTheme = theme;
    Config::setTheme(theme);
    emit themeChanged(theme);
}

void SettingsView::privacySwitched(bool hidden)
{
    // The store tells everything that shows an amount; the panel follows below.
    m_store.setPrivacyMode(hidden);
}

void SettingsView::voiceChosen(int index)
{
    // An index of -1 gives an invalid QVariant and so an empty string; the check that follows then
    // returns before anything is stored.
    const QString identifier = m_voicePicker->itemData(index).toString();
    if (index < 0 || identifier == m_state.selectedVoiceID)
        return;
    m_state.selectedVoiceID = identifier;
    // Kept only while the speaker lists the voice.
    Config::setVoiceIdentifier(identifier, m_services.speaker ? m_services.speaker->voices() : QList<VoiceInfo>{});
}

void SettingsView::preview()
{
    // The picker's voice as it is, also none (""): the speaker then picks one.
    if (m_services.speaker)
        m_services.speaker->speak(previewText(), previewPitch, previewRate, m_state.selectedVoiceID);
}

// Takes a choice from either picker. The index is checked against timeChoices(), and picking the
// time already set ends here, so the greetings are not set anew for nothing.
void SettingsView::timeChosen(bool morning, int index)
{
    if (index < 0 || index >= timeChoices().size())
        return;
    const int minutes = timeChoices().at(index);
    // A reference into the state: the assignment below changes the morning or the evening time
    // itself, not a copy.
    int &current = morning ? m_state.morningMinutes : m_state.eveningMinutes;
    if (minutes == current)
        return;
    current = minutes;
    // If the picker showed a time outside the list, such as "07:35", showTime() now removes that
    // text and marks the chosen item.
    showState();
    // The store sets the greetings anew.
    Config::write(morning ? Keys::morningHour : Keys::eveningHour, minutes / 60);
    // Hour and minute are stored under separate keys: 1170 minutes is written as 19 and 30. A
    // reader has to combine both, and the hour is written first.
    Config::write(morning ? Keys::morningMinute : Keys::eveningMinute, minutes % 60);
}

// The click has already moved the switch when this runs, so each path ends in showState(), which
// sets it to the outcome. A failure is returned as a text to show, and no value means success.
void SettingsView::autostartSwitched(bool enabled)
{
    // With no autostart service the switch simply goes back to off.
    if (!m_services.autostart) {
        m_state.autostartEnabled = false;
        showState();
        return;
    }
    Autostart &autostart = *m_services.autostart;
    if (const std::optional<QString> failure = autostart.setEnabled(enabled)) {
        m_state.autostartError = *failure;
        // The switch shows what is really there again; this is no change of the user's.
        m_state.autostartEnabled = autostart.isEnabled();
    } else {
        m_state.autostartError.reset();
        m_state.autostartEnabled = enabled;
    }
    showState();
    // The error note may just have appeared or gone, and showState() leaves the size to its
    // caller.
    invalidateSize();
}

// Receives the keys that the focused control did not accept, such as Return from a line edit.
// Return in the name field therefore saves the token as well, if there is one.
void SettingsView::keyPressEvent(QKeyEvent *event)
{
    const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the number pad carries KeypadModifier, so that one is masked out. With Shift, Ctrl
    // or another modifier the key is not taken as Save and goes to the base class.
    if (returnKey && !(event->modifiers() & ~Qt::KeypadModifier)) {
        // The default action; with nothing to save the key does nothing.
        if (canSave())
            m_save->click();
        // Accepted even when there was nothing to save, so that Return does not travel on to a
        // parent widget and set off something there.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsView::focusTokenField()
{
    m_tokenField->setFocus(Qt::OtherFocusReason);
}
