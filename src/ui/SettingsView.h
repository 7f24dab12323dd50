#pragma once

#include "ui/ViewState.h"

#include <QWidget>

class PortfolioStore;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace Ui {
class IconButton;
}

// The settings face of the popover: a vertically scrolling stack (spacing 14,
// padding 2 above and below) that starts with the title bar, "Настройки" / "Settings" and a
// back button. The sections (broker, token, owner name, portfolio, language, appearance, voice,
// greeting times and launch at login) join this stack in a later change; they read and write the root view's
// state, which this face shares by reference.
class SettingsView : public QWidget
{
    Q_OBJECT
public:
    SettingsView(PortfolioStore &store, SummaryViewState &state, QWidget *parent = nullptr);

    // Rebuilds the texts from the state (the root view calls it when the face opens and after
    // a language change).
    void redraw();

    // The content's height, so the popover can fit it; at most maximumPreferredHeight, beyond
    // which the content scrolls.
    QSize sizeHint() const override;
    // The same: the scroll area's own minimum would otherwise pad a short panel.
    QSize minimumSizeHint() const override { return sizeHint(); }
    static constexpr int maximumPreferredHeight = 560;

signals:
    // The back button: the root view shows the summary face again (and nothing else happens).
    void backRequested();

private:
    PortfolioStore &m_store;
    SummaryViewState &m_state;
    QScrollArea *m_scroll;
    QWidget *m_content;
    QVBoxLayout *m_stack;
    QLabel *m_title;
    Ui::IconButton *m_back;
};
