#pragma once

#include "portfolio/DividendCalendar.h"
#include "portfolio/Summary.h"
#include "core/Bank.h"
#include "core/Localization.h"
#include "ui/Theme.h"
#include "ui/ViewState.h"

#include <QDateTime>
#include <QWidget>

#include <optional>

class PortfolioStore;
class QLabel;
class QVBoxLayout;
class BankBadge;
class SettingsView;

namespace Ui {
class IconButton;
}

// The popover's root view. Two faces: the summary panel (brand header, one content
// state, a divider and the footer) and the settings panel (SettingsView), shown while the
// state's showSettings is set. 340 wide with padding 16; the height follows the content.
//
// The view observes the store's published bank, currentToken, summary, error and lastUpdated
// (never isLoading) and redraws when one changes: the content state is rebuilt only when what
// it shows changed, the footer's time is updated in place. Every text is chosen with L10n::t
// when it is drawn; redraw() draws them all again (after a language change).
//
// Object names: "summaryFace" ("brandHeader" with "badge" and "bankTitle"; the content state,
// one of "comingSoonView", "noTokenView" (with "enterTokenButton"), "summaryFigures",
// "errorView" (with "errorMessage"), "loadingView"; "footerDivider"; "footer" with
// "updatedLabel", "settingsButton", "refreshButton", "quitButton") and "settingsView".
class SummaryView : public QWidget
{
    Q_OBJECT
public:
    // The five content states, in the order of the first matching row.
    enum class ContentState { comingSoon, noToken, summary, error, loading };
    Q_ENUM(ContentState)

    static constexpr int panelWidth = 340;
    static constexpr int padding = 16;
    static constexpr int spacing = 14;
    static constexpr int errorMaxLines = 4;

    // Reads settings only (the state's initial values) and starts nothing.
    // The speaker comes from the store; launch at login stays off.
    explicit SummaryView(PortfolioStore &store, QWidget *parent = nullptr);
    SummaryView(PortfolioStore &store, const ViewServices &services, QWidget *parent = nullptr);
    ~SummaryView() override;

    bool showSettings() const { return m_state.showSettings; }
    // Loads the settings fields into the state and shows the settings face.
    void openSettings();
    // Back to the summary face.
    void showSummaryFace();

    // The appearance applied to the whole view. Initially Config::themeOverride() or Config::theme().
    AppTheme selectedTheme() const { return m_state.selectedTheme; }
    void setSelectedTheme(AppTheme theme);
    // The colours in force (the selected theme resolved against the desktop).
    const Theme::Colors &colors() const { return m_colors; }

    // Draws every text again, e.g. after a language change.
    void redraw();

    // The state the content shows for these store values: the first matching row of the state table.
    static ContentState contentState(Bank bank, const QString &token, bool hasSummary, bool hasError,
                                     bool tokenPending = false);
    ContentState currentState() const { return m_shownKey.state; }

    // The view's state values. The secret tokenInput among them is never shown.
    const SummaryViewState &state() const { return m_state; }
    SummaryViewState &state() { return m_state; }

    // The settings panel, built at its first use (the first opening, usually).
    SettingsView *settingsView();

    // "Обновлено 14:05" / "Updated 14:05": the time in the system locale's short time format.
    static QString updatedText(const QDateTime &lastUpdated);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

signals:
    // The footer's power button: the delegate quits the application.
    void quitRequested();
    // What the view shows changed size or face: the popover re-fits to sizeHint().
    void preferredSizeChanged();
    // The user chose another interface language (already stored and redrawn here): texts kept
    // outside the view, such as the status item's menu, follow.
    void languageChanged();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What the content state depends on; the content is rebuilt only when this changes.
    struct ContentKey {
        ContentState state = ContentState::loading;
        Bank bank = Bank::tbank;
        std::optional<Summary> summary;
        QString error;
        AppLanguage language = AppLanguage::ru;
        bool hidden = false; // amounts masked
        QList<DividendRow> dividends; // the upcoming dividends under the positions
        bool operator==(const ContentKey &) const = default;
    };
    ContentKey currentKey() const;

    void buildFace();
    void updateBrandHeader();
    void updateContent(bool force);
    void updateFooter();
    void retranslateFooter();
    void storeChanged();
    void setFace(bool settings);
    void invalidateSizeFrom(QWidget *changed);
    void followSystemAppearance();

    QWidget *comingSoonView();
    QWidget *noTokenView();
    QWidget *messageView(const QString &name, Theme::Symbol symbol, const QString &heading, const QString &textName,
                         const QString &text);
    QWidget *loadingView();
    QWidget *errorView(const QString &message);

    PortfolioStore &m_store;
    ViewServices m_services;
    SummaryViewState m_state;
    Theme::Colors m_colors;

    QVBoxLayout *m_root = nullptr;
    QWidget *m_face = nullptr;
    QVBoxLayout *m_faceLayout = nullptr;
    QWidget *m_brandHeader = nullptr;
    BankBadge *m_badge = nullptr;
    QLabel *m_bankTitle = nullptr;
    QWidget *m_content = nullptr;
    ContentKey m_shownKey;
    bool m_hasContent = false;
    QWidget *m_footer = nullptr;
    QLabel *m_updated = nullptr;
    Ui::IconButton *m_settingsButton = nullptr;
    Ui::IconButton *m_refreshButton = nullptr;
    Ui::IconButton *m_quitButton = nullptr;
    SettingsView *m_settings = nullptr; // built by settingsView()
};
