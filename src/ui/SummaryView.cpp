#include "ui/SummaryView.h"

#include "portfolio/PortfolioStore.h"
#include "core/Localization.h"
#include "portfolio/LongHistory.h"
#include "ui/BankBadge.h"
#include "ui/DividendSection.h"
#include "ui/HistoryChart.h"
#include "ui/SettingsView.h"
#include "ui/SummaryFigures.h"
#include "ui/Widgets.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using Theme::Role;
using Theme::TextStyle;

SummaryView::SummaryView(PortfolioStore &store, QWidget *parent)
    : SummaryView(store,
                  ViewServices{store.services().speaker, nullptr,
                               store.services().history ? store.services().history->query() : HistoryQuery(),
                               &store.tokens()},
                  parent)
{
}

SummaryView::SummaryView(PortfolioStore &store, const ViewServices &services, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_services(services)
    , m_state(SummaryViewState::initial())
{
    Theme::ensureResources();
    setObjectName(u"summaryView"_s);
    setFixedWidth(panelWidth);
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    m_root = new QVBoxLayout(this);
    m_root->setContentsMargins(padding, padding, padding, padding);
    m_root->setSpacing(spacing);

    buildFace();
    m_root->addWidget(m_face);

    setSelectedTheme(m_state.selectedTheme);
    if (QCoreApplication *application = QCoreApplication::instance())
        application->installEventFilter(this);

    // The published fields the panel reads; isLoading is deliberately not among them.
    connect(&m_store, &PortfolioStore::bankChanged, this, &SummaryView::storeChanged);
    connect(&m_store, &PortfolioStore::currentTokenChanged, this, &SummaryView::storeChanged);
    connect(&m_store, &PortfolioStore::tokenPendingChanged, this, &SummaryView::storeChanged);
    connect(&m_store, &PortfolioStore::summaryChanged, this, &SummaryView::storeChanged);
    connect(&m_store, &PortfolioStore::errorChanged, this, &SummaryView::storeChanged);
    connect(&m_store, &PortfolioStore::privacyModeChanged, this, &SummaryView::storeChanged);
    connect(&m_store.dividendCalendar(), &DividendCalendar::rowsChanged, this, &SummaryView::storeChanged);
    connect(&m_store, &PortfolioStore::lastUpdatedChanged, this, [this] {
        updateFooter();
        emit preferredSizeChanged();
    });

    updateBrandHeader();
    updateContent(true);
    retranslateFooter();
    updateFooter();
    setFace(m_state.showSettings);
}

SummaryView::~SummaryView() = default;

SettingsView *SummaryView::settingsView()
{
    if (m_settings)
        return m_settings;
    m_settings = new SettingsView(m_store, m_state, m_services, this);
    m_settings->hide();
    connect(m_settings, &SettingsView::backRequested, this, &SummaryView::showSummaryFace);
    // A new language or appearance applies to the whole popover at once.
    connect(m_settings, &SettingsView::languageChanged, this, &SummaryView::redraw);
    connect(m_settings, &SettingsView::languageChanged, this, &SummaryView::languageChanged);
    connect(m_settings, &SettingsView::themeChanged, this, &SummaryView::setSelectedTheme);
    m_root->addWidget(m_settings);
    // Made after the face, its controls came last in the keyboard order, behind the content;
    // they follow the footer's last button, as they would had the panel been built with the face.
    QWidget::setTabOrder(m_quitButton, m_settings);
    Theme::applyRoles(m_settings, m_colors);
    return m_settings;
}

// ---- structure ---------------------------------------------------------------------------

void SummaryView::buildFace()
{
    m_face = new QWidget(this);
    m_face->setObjectName(u"summaryFace"_s);
    m_faceLayout = Ui::vbox(m_face, spacing);

    // Brand header: badge 18, the broker's title (caption, semibold), pushed to the leading edge.
    m_brandHeader = new QWidget(m_face);
    m_brandHeader->setObjectName(u"brandHeader"_s);
    auto *brand = new QHBoxLayout(m_brandHeader);
    brand->setContentsMargins(0, 0, 0, 0);
    brand->setSpacing(7);
    m_badge = new BankBadge(m_store.bank(), 18, m_brandHeader);
    m_badge->setObjectName(u"badge"_s);
    brand->addWidget(m_badge, 0, Qt::AlignVCenter);
    m_bankTitle = Ui::makeLabel(QString(), TextStyle::caption, QFont::DemiBold);
    m_bankTitle->setObjectName(u"bankTitle"_s);
    brand->addWidget(m_bankTitle, 0, Qt::AlignVCenter);
    brand->addStretch(1);
    m_faceLayout->addWidget(m_brandHeader);

    // The content state goes between the header and the divider (updateContent()).

    auto *divider = new Ui::Divider(m_face);
    divider->setObjectName(u"footerDivider"_s);
    m_faceLayout->addWidget(divider);

    // Footer: the update time, a spacer, settings, refresh, quit.
    m_footer = new QWidget(m_face);
    m_footer->setObjectName(u"footer"_s);
    auto *footer = new QHBoxLayout(m_footer);
    footer->setContentsMargins(0, 0, 0, 0);
    m_updated = Ui::makeLabel(QString(), TextStyle::caption2, Role::tertiary);
    m_updated->setObjectName(u"updatedLabel"_s);
    footer->addWidget(m_updated);
    footer->addStretch(1);
    m_settingsButton = new Ui::IconButton(Theme::Symbol::gearshape, m_footer);
    m_settingsButton->setObjectName(u"settingsButton"_s);
    connect(m_settingsButton, &QToolButton::clicked, this, &SummaryView::openSettings);
    footer->addWidget(m_settingsButton);
    m_refreshButton = new Ui::IconButton(Theme::Symbol::arrowClockwise, m_footer);
    m_refreshButton->setObjectName(u"refreshButton"_s);
    connect(m_refreshButton, &QToolButton::clicked, this, [this] { m_store.refresh(); });
    footer->addWidget(m_refreshButton);
    m_quitButton = new Ui::IconButton(Theme::Symbol::power, m_footer);
    m_quitButton->setObjectName(u"quitButton"_s);
    connect(m_quitButton, &QToolButton::clicked, this, &SummaryView::quitRequested);
    footer->addWidget(m_quitButton);
    m_faceLayout->addWidget(m_footer);
}

// ---- the content state -------------------------------------------------------------------

SummaryView::ContentState SummaryView::contentState(Bank bank, const QString &token, bool hasSummary, bool hasError,
                                                    bool tokenPending)
{
    if (!Banks::isIntegrated(bank))
        return ContentState::comingSoon;
    // Not "no token" while the secret store has not answered yet.
    if (tokenPending)
        return ContentState::loading;
    if (token.isEmpty())
        return ContentState::noToken;
    if (hasSummary)
        return ContentState::summary;
    if (hasError)
        return ContentState::error;
    return ContentState::loading;
}

SummaryView::ContentKey SummaryView::currentKey() const
{
    ContentKey key;
    key.state = contentState(m_store.bank(), m_store.currentToken(), m_store.summary().has_value(),
                             m_store.error().has_value(), m_store.isTokenPending());
    key.bank = m_store.bank();
    key.language = L10n::language();
    // Only what the chosen state draws, so a change elsewhere does not rebuild it.
    if (key.state == ContentState::summary) {
        key.summary = m_store.summary();
        key.hidden = m_store.privacyMode();
        key.dividends = m_store.dividendCalendar().rows();
    }
    if (key.state == ContentState::error)
        key.error = m_store.error().value_or(QString());
    return key;
}

void SummaryView::updateContent(bool force)
{
    const ContentKey key = currentKey();
    if (!force && m_hasContent && key == m_shownKey)
        return;

    QWidget *fresh = nullptr;
    switch (key.state) {
    case ContentState::comingSoon: fresh = comingSoonView(); break;
    case ContentState::noToken: fresh = noTokenView(); break;
    case ContentState::summary: {
        auto *chart = new HistoryChart(m_services.history);
        chart->setMasked(key.hidden);
        fresh = SummaryFigures::summaryContent(*key.summary, key.hidden, chart);
        if (!key.dividends.isEmpty()) {
            auto *dividends = new DividendSection(key.dividends, key.hidden);
            fresh->layout()->addWidget(dividends);
            connect(dividends, &DividendSection::expanded, this, [this, dividends] {
                invalidateSizeFrom(dividends);
                emit preferredSizeChanged();
            });
        }
        break;
    }
    case ContentState::error: fresh = errorView(key.error); break;
    case ContentState::loading: fresh = loadingView(); break;
    }

    // The new piece is complete and coloured before it replaces the old one in one step, with
    // painting held back meanwhile: no half-built or uncoloured frame is ever drawn.
    const bool updates = m_face->updatesEnabled();
    m_face->setUpdatesEnabled(false);
    fresh->setParent(m_face);
    Theme::applyRoles(fresh, m_colors);
    if (m_content) {
        m_faceLayout->replaceWidget(m_content, fresh);
        QWidget *old = m_content;
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    } else {
        m_faceLayout->insertWidget(1, fresh);
    }
    m_content = fresh;
    // Shown now rather than on the layout's next pass, so a picture taken at once has it.
    fresh->setVisible(true);
    m_face->setUpdatesEnabled(updates);

    // Keyboard order follows the panel from top to bottom: the content's button (no token)
    // before the footer's buttons, although the footer was made first. The button lands last in
    // the chain, where Qt 6.4 ignores setTabOrder(button, ...) and takes setTabOrder(quit button,
    // button) as already done (no focusable widget between them): it is first brought in behind
    // the settings button, and that button then moved behind it.
    if (auto *button = fresh->findChild<QPushButton *>(u"enterTokenButton"_s)) {
        QWidget::setTabOrder(m_settingsButton, button);
        QWidget::setTabOrder(button, m_settingsButton);
    }

    m_shownKey = key;
    m_hasContent = true;
    invalidateSizeFrom(fresh);
}

void SummaryView::invalidateSizeFrom(QWidget *changed)
{
    // Layouts cache their items' sizes and learn of a change inside a child only on a later
    // pass of the event loop (and not at all while hidden). The popover asks for sizeHint()
    // right after preferredSizeChanged, so every level from the change up is told now.
    for (QWidget *widget = changed; widget; widget = widget->parentWidget()) {
        if (QLayout *layout = widget->layout())
            layout->invalidate();
        widget->updateGeometry();
        if (widget == this)
            break;
    }
}

QWidget *SummaryView::comingSoonView()
{
    const QString title = Banks::title(m_store.bank());
    QWidget *box = messageView(u"comingSoonView"_s, Theme::Symbol::hammer, L10n::t(u"Скоро"_s, u"Coming soon"_s),
                               u"comingSoonText"_s,
                               L10n::t(u"У "_s + title
                                           + u" есть открытый API для чтения портфеля, но интеграция ещё не "
                                             u"подключена. Выберите Т-Инвестиции, чтобы видеть данные уже сейчас."_s,
                                       title + u" has a public portfolio API, but the integration is not wired up "
                                               u"yet. Select T-Invest to see data right away."_s));
    static_cast<QBoxLayout *>(box->layout())->addStretch(1);
    return box;
}

// The frame of the coming-soon and no-token states: an icon with a title over a caption text,
// at least 80 high. Further widgets go below the text.
QWidget *SummaryView::messageView(const QString &name, Theme::Symbol symbol, const QString &heading,
                                  const QString &textName, const QString &text)
{
    auto *box = new QWidget;
    box->setObjectName(name);
    box->setMinimumHeight(80);
    auto *layout = Ui::vbox(box, 8);
    layout->addStretch(1);
    layout->addWidget(Ui::iconLabel(symbol, heading, TextStyle::callout, QFont::Medium));
    auto *label = new Ui::ElidingLabel(text, 0);
    label->setObjectName(textName);
    label->setFont(Theme::font(TextStyle::caption));
    Theme::setRole(label, Role::secondary);
    layout->addWidget(label);
    return box;
}

QWidget *SummaryView::noTokenView()
{
    const QString title = Banks::title(m_store.bank());
    QWidget *box = messageView(u"noTokenView"_s, Theme::Symbol::key, L10n::t(u"Токен не задан"_s, u"No token"_s),
                               u"noTokenText"_s,
                               L10n::t(u"Введите токен "_s + title + u", чтобы видеть сводку по счёту."_s,
                                       u"Enter your "_s + title + u" token to see the account summary."_s));
    auto *layout = static_cast<QBoxLayout *>(box->layout());
    auto *button = new QPushButton(L10n::t(u"Ввести токен"_s, u"Enter token"_s));
    button->setObjectName(u"enterTokenButton"_s);
    button->setFont(Theme::font(TextStyle::body));
    button->setFocusPolicy(Qt::StrongFocus);
    connect(button, &QPushButton::clicked, this, &SummaryView::openSettings);
    layout->addWidget(button, 0, Qt::AlignLeft);
    layout->addStretch(1);
    return box;
}

QWidget *SummaryView::loadingView()
{
    auto *box = new QWidget;
    box->setObjectName(u"loadingView"_s);
    box->setMinimumHeight(56);
    auto *layout = Ui::hbox(box, 8);
    layout->addStretch(1);
    auto *spinner = new Ui::Spinner(16);
    spinner->setObjectName(u"spinner"_s);
    Theme::setRole(spinner, Role::secondary);
    layout->addWidget(spinner, 0, Qt::AlignVCenter);
    QLabel *text = Ui::makeLabel(L10n::t(u"Загружаем сводку…"_s, u"Loading summary…"_s), TextStyle::callout,
                                 Role::secondary);
    text->setObjectName(u"loadingText"_s);
    layout->addWidget(text, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    return box;
}

QWidget *SummaryView::errorView(const QString &message)
{
    auto *box = new QWidget;
    box->setObjectName(u"errorView"_s);
    auto *layout = Ui::vbox(box, 8);
    QWidget *title = Ui::iconLabel(Theme::Symbol::exclamationmarkTriangle,
                                   L10n::t(u"Не удалось получить данные"_s, u"Failed to load data"_s), TextStyle::callout,
                                   QFont::Medium, Role::red);
    title->setObjectName(u"errorTitle"_s);
    layout->addWidget(title);
    auto *text = new Ui::ElidingLabel(message, errorMaxLines);
    text->setObjectName(u"errorMessage"_s);
    text->setFont(Theme::font(TextStyle::caption));
    Theme::setRole(text, Role::secondary);
    layout->addWidget(text);
    return box;
}

// ---- header and footer -------------------------------------------------------------------

void SummaryView::updateBrandHeader()
{
    m_badge->setBank(m_store.bank());
    const QString title = Banks::title(m_store.bank());
    if (m_bankTitle->text() != title) {
        m_bankTitle->setText(title);
        invalidateSizeFrom(m_bankTitle);
    }
}

QString SummaryView::updatedText(const QDateTime &lastUpdated)
{
    const QString time = QLocale::system().toString(lastUpdated.toLocalTime().time(), QLocale::ShortFormat);
    return L10n::t(u"Обновлено"_s, u"Updated"_s) + u' ' + time;
}

void SummaryView::updateFooter()
{
    const auto &lastUpdated = m_store.lastUpdated();
    if (lastUpdated) {
        m_updated->setText(updatedText(*lastUpdated));
        m_updated->setVisible(true);
    } else {
        m_updated->clear();
        m_updated->setVisible(false);
    }
    invalidateSizeFrom(m_updated);
}

void SummaryView::retranslateFooter()
{
    m_settingsButton->setHelp(L10n::t(u"Настройки"_s, u"Settings"_s));
    m_refreshButton->setHelp(L10n::t(u"Обновить"_s, u"Refresh"_s));
    m_quitButton->setHelp(L10n::t(u"Выйти"_s, u"Quit"_s));
}

void SummaryView::storeChanged()
{
    updateBrandHeader();
    const ContentKey before = m_shownKey;
    updateContent(false);
    if (!(before == m_shownKey))
        emit preferredSizeChanged();
}

// ---- faces, theme, texts -----------------------------------------------------------------

void SummaryView::setFace(bool settings)
{
    m_state.showSettings = settings;
    if (settings)
        settingsView();
    setUpdatesEnabled(false);
    m_face->setVisible(!settings);
    if (m_settings)
        m_settings->setVisible(settings);
    setUpdatesEnabled(true);
    invalidateSizeFrom(m_face);
    if (m_settings)
        invalidateSizeFrom(m_settings);
}

void SummaryView::openSettings()
{
    m_state.loadSettings(m_store.bank(), m_services);
    settingsView()->showSavedToken(m_store.bank());
    setSelectedTheme(m_state.selectedTheme);
    // Shown first, so the panel asks for the voices as it is drawn.
    setFace(true);
    m_settings->redraw();
    // Without a token there is one thing to do here: paste it.
    if (m_state.tokenInput.trimmed().isEmpty())
        m_settings->focusTokenField();
    emit preferredSizeChanged();
}

void SummaryView::showSummaryFace()
{
    setFace(false);
    emit preferredSizeChanged();
}

void SummaryView::setSelectedTheme(AppTheme theme)
{
    m_state.selectedTheme = theme;
    m_colors = Theme::colors(theme);
    Theme::apply(this, m_colors);
}

void SummaryView::redraw()
{
    updateBrandHeader();
    updateContent(true);
    retranslateFooter();
    updateFooter();
    if (m_settings) {
        m_settings->redraw();
        invalidateSizeFrom(m_settings);
    }
    emit preferredSizeChanged();
}

void SummaryView::followSystemAppearance()
{
    if (m_state.selectedTheme != AppTheme::system)
        return;
    const Theme::Colors now = Theme::colors(AppTheme::system);
    if (!(now == m_colors)) {
        m_colors = now;
        Theme::apply(this, m_colors);
    }
}

bool SummaryView::event(QEvent *event)
{
    // `system` follows the desktop: its palette or theme changed, so perhaps its appearance
    // did. (The view's own palette is complete, so no PaletteChange would tell it.)
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange)
        followSystemAppearance();
    return QWidget::event(event);
}

bool SummaryView::eventFilter(QObject *watched, QEvent *event)
{
    // A new application palette is announced to the application object; non-window widgets
    // with a palette of their own are not told.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        followSystemAppearance();
    return QWidget::eventFilter(watched, event);
}

// ---- size --------------------------------------------------------------------------------

bool SummaryView::hasHeightForWidth() const
{
    return true;
}

int SummaryView::heightForWidth(int width) const
{
    Q_UNUSED(width);
    // The panel is always panelWidth wide, whatever width is asked about.
    QLayout *layout = this->layout();
    if (!layout)
        return 0;
    if (layout->hasHeightForWidth())
        return layout->totalHeightForWidth(panelWidth);
    return layout->totalSizeHint().height();
}

QSize SummaryView::sizeHint() const
{
    return QSize(panelWidth, heightForWidth(panelWidth));
}

QSize SummaryView::minimumSizeHint() const
{
    return sizeHint();
}
