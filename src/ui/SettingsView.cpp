#include "ui/SettingsView.h"

#include "portfolio/PortfolioStore.h"
#include "settings/Config.h"
#include "settings/Localization.h"
#include "ui/SettingsWidgets.h"
#include "ui/Widgets.h"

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

namespace {

constexpr int kSectionSpacing = 6;

template<typename Array, typename Value>
int indexOf(const Array &cases, Value value)
{
    const auto found = std::find(cases.begin(), cases.end(), value);
    return found == cases.end() ? -1 : int(found - cases.begin());
}

// A caption note in the secondary colour that wraps to as many lines as it needs.
Ui::ElidingLabel *makeNote(QWidget *parent, const QString &objectName)
{
    auto *note = new Ui::ElidingLabel(QString(), 0, parent);
    note->setObjectName(objectName);
    note->setFont(Theme::font(TextStyle::caption));
    Theme::setRole(note, Role::secondary);
    return note;
}

QLineEdit *makeField(QWidget *parent, const QString &objectName, const QFont &font)
{
    auto *field = new Ui::TextField(parent);
    field->setObjectName(objectName);
    field->setFont(font);
    field->setFocusPolicy(Qt::StrongFocus);
    return field;
}

} // namespace

SettingsView::SettingsView(PortfolioStore &store, SummaryViewState &state, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_state(state)
{
    setObjectName(u"settingsView"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(u"settingsScroll"_s);
    m_scroll->setFrameShape(QFrame::NoFrame);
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
    connect(m_back, &QToolButton::clicked, this, &SettingsView::backRequested);
    titleRow->addWidget(m_back);
    m_stack->addWidget(titleBar);

    // The sections, made in the order they are shown, which is also the keyboard order.
    m_stack->addWidget(buildBankPicker());
    m_stack->addWidget(buildTokenSection());
    m_stack->addWidget(buildOwnerNameSection());
    m_stack->addWidget(buildPortfolioSection());
    auto *divider = new Ui::Divider(m_content);
    divider->setObjectName(u"settingsDivider"_s);
    m_stack->addWidget(divider);
    m_stack->addWidget(buildLanguageSection());
    m_stack->addWidget(buildThemeSection());

    m_stack->addStretch(1);
    m_scroll->setWidget(m_content);

    // The token heading and the notice name the store's broker, whoever changes it.
    connect(&m_store, &PortfolioStore::bankChanged, this, &SettingsView::updateForStoreBank);

    redraw();
}

// ---- structure ---------------------------------------------------------------------------

QWidget *SettingsView::section(const QString &objectName, QLabel **heading)
{
    auto *box = new QWidget(m_content);
    box->setObjectName(objectName);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kSectionSpacing);
    *heading = Ui::makeLabel(QString(), TextStyle::subheadline, QFont::Medium, std::nullopt, false, box);
    (*heading)->setObjectName(u"heading"_s);
    layout->addWidget(*heading);
    return box;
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
        connect(row, &QAbstractButton::clicked, this, [this, bank] { bankRowPressed(bank); });
        column->addWidget(row);
        m_bankRows.append(row);
    }
    box->layout()->addWidget(rows);
    return box;
}

QWidget *SettingsView::buildTokenSection()
{
    QWidget *box = section(u"tokenSection"_s, &m_tokenHeading);
    auto *layout = static_cast<QVBoxLayout *>(box->layout());

    m_tokenNote = makeNote(box, u"tokenNote"_s);
    layout->addWidget(m_tokenNote);

    // A secret: masked, never copied out, never named anywhere but in the field itself.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(Theme::pointSize(TextStyle::body));
    m_tokenField = makeField(box, u"tokenField"_s, mono);
    m_tokenField->setEchoMode(QLineEdit::Password);
    m_tokenField->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                                      | Qt::ImhNoAutoUppercase);
    connect(m_tokenField, &QLineEdit::textEdited, this, &SettingsView::tokenEdited);
    layout->addWidget(m_tokenField);

    m_save = new QPushButton(box);
    m_save->setObjectName(u"saveTokenButton"_s);
    m_save->setFont(Theme::font(TextStyle::body));
    m_save->setFocusPolicy(Qt::StrongFocus);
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
    m_languagePicker = new Ui::MenuPicker(box);
    m_languagePicker->setObjectName(u"languagePicker"_s);
    m_languagePicker->setFont(Theme::font(TextStyle::body));
    m_languagePicker->setFocusPolicy(Qt::StrongFocus);
    m_languagePicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The titles are the same in either interface language.
    for (AppLanguage language : AppLanguages::allCases)
        m_languagePicker->addItem(AppLanguages::title(language), AppLanguages::rawValue(language));
    connect(m_languagePicker, &QComboBox::activated, this, &SettingsView::languageChosen);
    box->layout()->addWidget(m_languagePicker);
    return box;
}

QWidget *SettingsView::buildThemeSection()
{
    QWidget *box = section(u"themeSection"_s, &m_themeHeading);
    m_themePicker = new Ui::SegmentedControl(box);
    m_themePicker->setObjectName(u"themePicker"_s);
    connect(m_themePicker, &Ui::SegmentedControl::activated, this, &SettingsView::themeChosen);
    box->layout()->addWidget(m_themePicker);
    return box;
}

// ---- drawing -----------------------------------------------------------------------------

void SettingsView::redraw()
{
    m_title->setText(L10n::t(u"Настройки"_s, u"Settings"_s));
    m_back->setHelp(L10n::t(u"Назад"_s, u"Back"_s));

    m_bankHeading->setText(L10n::t(u"Брокер"_s, u"Broker"_s));
    for (Ui::BankRow *row : std::as_const(m_bankRows))
        row->retranslate();

    m_tokenNote->setText(L10n::t(u"Токен хранится только на этом компьютере и не встраивается в приложение."_s,
                                 u"The token is stored only on this computer and is not embedded in the app."_s));
    m_tokenField->setPlaceholderText(L10n::t(u"Вставьте токен…"_s, u"Paste token…"_s));
    // What the field is, never what it holds.
    m_tokenField->setAccessibleName(L10n::t(u"Токен"_s, u"Token"_s));
    m_save->setText(L10n::t(u"Сохранить"_s, u"Save"_s));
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
    QStringList themes;
    for (AppTheme theme : AppThemes::allCases)
        themes << AppThemes::title(theme);
    m_themePicker->setItems(themes);
    m_themePicker->setAccessibleName(m_themeHeading->text());

    updateForStoreBank();
    showState();
    invalidateSize();
}

void SettingsView::showState()
{
    for (Ui::BankRow *row : std::as_const(m_bankRows))
        row->setSelected(row->bank() == m_state.selectedBank);
    // Only when it differs, so the cursor and the undo history of what is typed stay.
    if (m_tokenField->text() != m_state.tokenInput)
        m_tokenField->setText(m_state.tokenInput);
    if (m_ownerField->text() != m_state.ownerNameInput)
        m_ownerField->setText(m_state.ownerNameInput);
    m_goldSwitch->setChecked(m_state.includeGoldInTotal);
    m_languagePicker->setCurrentIndex(indexOf(AppLanguages::allCases, m_state.selectedLanguage));
    m_themePicker->setCurrentIndex(indexOf(AppThemes::allCases, m_state.selectedTheme));
    updateSaveButton();
}

void SettingsView::updateForStoreBank()
{
    const Bank bank = m_store.bank();
    m_tokenHeading->setText(L10n::t(u"Токен "_s, u"Token "_s) + Banks::title(bank));
    m_tokenNotice->setVisible(!Banks::isIntegrated(bank));
    invalidateSize();
}

bool SettingsView::canSave() const
{
    return !m_state.tokenInput.trimmed().isEmpty();
}

void SettingsView::updateSaveButton()
{
    m_save->setEnabled(canSave());
}

void SettingsView::invalidateSize()
{
    // Layouts learn of a change inside a hidden child only on a later pass; the popover asks
    // for the size at once.
    for (QWidget *widget : m_content->findChildren<QWidget *>()) {
        if (QLayout *layout = widget->layout())
            layout->invalidate();
    }
    m_stack->invalidate();
    m_content->updateGeometry();
    updateGeometry();
}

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
    m_state.selectedBank = bank;
    // The store does nothing when this is already its broker.
    m_store.setBank(bank);
    // Also for the current broker: a typed, unsaved token gives way to the saved one.
    m_state.tokenInput = Config::token(bank, /*includeExternal=*/false);
    showState();
}

void SettingsView::tokenEdited(const QString &text)
{
    m_state.tokenInput = text;
    updateSaveButton();
}

void SettingsView::save()
{
    if (!canSave())
        return;
    // As typed: the store trims it before it saves and uses it.
    m_store.setToken(m_state.tokenInput);
    emit backRequested();
}

void SettingsView::ownerNameEdited(const QString &text)
{
    // The field keeps the text as typed; the stored name is trimmed (or removed when empty).
    m_state.ownerNameInput = text;
    Config::saveOwnerName(text);
}

void SettingsView::goldSwitched(bool include)
{
    m_state.includeGoldInTotal = include;
    Config::setIncludeGoldInTotal(include);
    // The total (header and status item) is computed again with or without the gold.
    m_store.refresh();
}

void SettingsView::languageChosen(int index)
{
    if (index < 0 || index >= int(AppLanguages::allCases.size()))
        return;
    const AppLanguage language = AppLanguages::allCases[index];
    if (language == m_state.selectedLanguage)
        return;
    m_state.selectedLanguage = language;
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
    m_state.selectedTheme = theme;
    Config::setTheme(theme);
    emit themeChanged(theme);
}

void SettingsView::keyPressEvent(QKeyEvent *event)
{
    const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (returnKey && !(event->modifiers() & ~Qt::KeypadModifier)) {
        // The default action; with nothing to save the key does nothing.
        if (canSave())
            m_save->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsView::focusTokenField()
{
    m_tokenField->setFocus(Qt::OtherFocusReason);
}
