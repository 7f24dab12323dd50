#pragma once

#include "core/Bank.h"
#include "core/Localization.h"
#include "ui/ViewState.h"

#include <QList>
#include <QWidget>

class AlertsEditor;
class PortfolioStore;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace Ui {
class BankRow;
class Divider;
class ElidingLabel;
class IconButton;
class MenuPicker;
class SegmentedControl;
class Switch;
} // namespace Ui

// The settings face of the popover: a vertically scrolling stack (spacing 14, padding 2 above
// and below) holding, in this order, the title bar ("Настройки" / "Settings" and the back
// button), the broker picker, the token, the owner's name, the portfolio switch, a divider, the
// language, the appearance with the switch that hides amounts, the voice with its preview, the
// greeting times, the alerts, a divider, launch at login, a divider and the version. Every field is one of the root view's state values,
// which this face shares by reference: redraw() shows them, and each control writes its own
// value back.
//
// Apart from the token, which only its Save button applies, a change takes effect at once
// through Config (the store follows the gold switch and the greeting times, the interface the
// language), the store (broker, token, hidden amounts) or the launch-at-login entry (Autostart).
// The saved token shown is looked up in the token source of the services (else the store's). The controls report only what the user does, so showing the state (redraw(), a
// voice list that arrives later) runs none of these handlers.
//
// The drop-downs ignore the mouse wheel, which scrolls the panel. The voice list is asked for
// afresh whenever the shown panel is drawn, and again when the speech engine's list arrives. A
// stored greeting time off the half-hour grid stays as it is (shown as its time, no choice
// ticked) until the user picks one.
//
// Object names: "settingsTitleBar" ("settingsTitle", "backButton"); "bankPicker" with one
// "bankRow.<broker>" per broker; "tokenSection" ("tokenField", "tokenError", "saveTokenButton", "tokenNotice");
// "ownerNameSection" ("ownerNameField"); "portfolioSection" ("goldSwitch");
// "settingsDivider"; "languageSection" ("languagePicker"); "themeSection" ("themePicker",
// "privacySwitch", "privacyNote"); "alertsSection" (AlertsEditor's names, "alertsMetalNote");
// "voiceSection" ("voicePicker", "previewButton"); "scheduleSection" ("morningRow" with
// "morningLabel" and "morningPicker", "eveningRow" alike); "autostartDivider";
// "autostartSection" ("autostartSwitch", "autostartNote", "autostartError"); "versionDivider";
// "versionSection" ("versionValue"). Each section's heading is its child "heading".
//
// Save refuses a token that holds a line break or another control character (TInvestClient::
// tokenIsSendable) and says so under the field ("tokenError") until the token is edited again.
//
// The token is a secret: its field masks it, and it is never put in a tooltip, an accessible
// name or description, or anywhere else than the field.
class SettingsView : public QWidget
{
    Q_OBJECT
public:
    SettingsView(PortfolioStore &store, SummaryViewState &state, const ViewServices &services = {},
                 QWidget *parent = nullptr);

    // Draws every text in the current language and shows the state's values (the root view
    // calls it when the face opens and after a language change).
    void redraw();

    // The content's height, so the popover can fit it; at most maximumPreferredHeight, beyond
    // which the content scrolls.
    QSize sizeHint() const override;
    // The same: the scroll area's own minimum would otherwise pad a short panel.
    QSize minimumSizeHint() const override { return sizeHint(); }
    static constexpr int maximumPreferredHeight = 560;

    // What the preview button says, and how.
    static constexpr float previewPitch = 1.05f;
    static constexpr float previewRate = 0.36f;
    static QString previewText();

    // The greeting times on offer: every half hour from 00:00 to 23:30, in minutes since
    // midnight; a time's title is "HH:MM".
    static const QList<int> &timeChoices();
    static QString timeTitle(int minutes);

    // Whether Save can be pressed: the token field holds more than white space.
    bool canSave() const;

    // Puts the cursor in the token field.
    void focusTokenField();

    // Empties the token field and puts the broker's saved token there (never one from the
    // environment or the token file) once the secret store answers: at once for a store that
    // does not block. Typing in the field or a later call makes a late answer count for nothing.
    void showSavedToken(Bank bank);

signals:
    // The back button, or Save after handing the token to the store: the root view shows the
    // summary face again.
    void backRequested();
    // The language was changed here (already stored): the root view redraws every text.
    void languageChanged();
    // The appearance was changed here (already stored): the root view takes it on.
    void themeChanged(AppTheme theme);

protected:
    // Return and Enter press Save, the panel's default action, wherever the focus is in the
    // panel (a control that uses the key itself keeps it). Escape goes on to the popover.
    void keyPressEvent(QKeyEvent *event) override;

private:
    // A vertical stack without margins; a section is one with its heading first.
    QWidget *block(const QString &objectName, int spacing);
    QWidget *section(const QString &objectName, QLabel **heading, int spacing = 6);
    Ui::Divider *divider(const QString &objectName);
    QWidget *buildBankPicker();
    QWidget *buildTokenSection();
    QWidget *buildOwnerNameSection();
    QWidget *buildPortfolioSection();
    QWidget *buildLanguageSection();
    QWidget *buildThemeSection();
    QWidget *buildVoiceSection();
    QWidget *buildScheduleSection();
    QWidget *buildAlertsSection();
    QWidget *buildAutostartSection();
    QWidget *buildVersionSection();
    QWidget *timeRow(const QString &name, QLabel **label, Ui::MenuPicker **picker);

    // Shows the state's values in the controls.
    void showState();
    void showTokenInput();
    // The parts that follow the store's broker: the token heading and the notice.
    void updateForStoreBank();
    void updateSaveButton();
    // Fills the voice picker from the catalogue as it is now.
    void fillVoices();
    void voicesArrived();
    static void showTime(Ui::MenuPicker *picker, int minutes);
    void invalidateSize();

    // The handlers of the controls.
    void bankRowPressed(Bank bank);
    void tokenEdited(const QString &text);
    void save();
    // The invalid-token text under the token field, or nothing.
    void showTokenError(bool shown);
    void ownerNameEdited(const QString &text);
    void goldSwitched(bool include);
    void languageChosen(int index);
    void themeChosen(int index);
    void privacySwitched(bool hidden);
    void voiceChosen(int index);
    void preview();
    void timeChosen(bool morning, int index);
    void autostartSwitched(bool enabled);

    PortfolioStore &m_store;
    ViewServices m_services;
    SummaryViewState &m_state;
    quint64 m_tokenLookup = 0; // the saved-token lookup whose answer counts
    QScrollArea *m_scroll;
    QWidget *m_content;
    QVBoxLayout *m_stack;
    QLabel *m_title;
    Ui::IconButton *m_back;

    QLabel *m_bankHeading = nullptr;
    QList<Ui::BankRow *> m_bankRows;

    QLabel *m_tokenHeading = nullptr;
    Ui::ElidingLabel *m_tokenNote = nullptr;
    Ui::ElidingLabel *m_finamTokenNote = nullptr; // what Finam's secret is; shown for Finam only
    QLineEdit *m_tokenField = nullptr;
    Ui::ElidingLabel *m_tokenError = nullptr;
    QPushButton *m_save = nullptr;
    QWidget *m_tokenNotice = nullptr;
    QLabel *m_tokenNoticeTitle = nullptr;
    Ui::ElidingLabel *m_tokenNoticeText = nullptr;

    QLabel *m_ownerHeading = nullptr;
    Ui::ElidingLabel *m_ownerNote = nullptr;
    QLineEdit *m_ownerField = nullptr;

    QLabel *m_portfolioHeading = nullptr;
    Ui::Switch *m_goldSwitch = nullptr;
    Ui::ElidingLabel *m_goldNote = nullptr;

    QLabel *m_languageHeading = nullptr;
    Ui::MenuPicker *m_languagePicker = nullptr;

    QLabel *m_themeHeading = nullptr;
    Ui::SegmentedControl *m_themePicker = nullptr;
    Ui::Switch *m_privacySwitch = nullptr;
    Ui::ElidingLabel *m_privacyNote = nullptr;

    QLabel *m_voiceHeading = nullptr;
    Ui::MenuPicker *m_voicePicker = nullptr;
    QPushButton *m_preview = nullptr;

    QLabel *m_scheduleHeading = nullptr;
    QLabel *m_morningLabel = nullptr;
    Ui::MenuPicker *m_morningPicker = nullptr;
    QLabel *m_eveningLabel = nullptr;
    Ui::MenuPicker *m_eveningPicker = nullptr;

    QLabel *m_alertsHeading = nullptr;
    AlertsEditor *m_alerts = nullptr;
    Ui::ElidingLabel *m_alertsMetalNote = nullptr;
    Ui::Switch *m_dividendRemindSwitch = nullptr; // dividendCalendar.remind

    Ui::Switch *m_autostartSwitch = nullptr;
    Ui::ElidingLabel *m_autostartNote = nullptr;
    Ui::ElidingLabel *m_autostartError = nullptr;

    QLabel *m_versionHeading = nullptr;
    QLabel *m_versionValue = nullptr;
};
