#include "ui/SettingsView.h"

#include "portfolio/PortfolioStore.h"
#include "settings/Localization.h"
#include "ui/Widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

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
    m_scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(m_scroll);

    m_content = new QWidget;
    m_content->setObjectName(u"settingsContent"_s);
    m_content->setAutoFillBackground(false);
    m_stack = new QVBoxLayout(m_content);
    m_stack->setContentsMargins(0, 2, 0, 2);
    m_stack->setSpacing(14);

    // 1. The title bar.
    auto *titleBar = new QWidget(m_content);
    titleBar->setObjectName(u"settingsTitleBar"_s);
    auto *bar = new QHBoxLayout(titleBar);
    bar->setContentsMargins(0, 0, 0, 0);
    m_title = Ui::makeLabel(QString(), Theme::TextStyle::headline);
    m_title->setObjectName(u"settingsTitle"_s);
    bar->addWidget(m_title);
    bar->addStretch(1);
    m_back = new Ui::IconButton(Theme::Symbol::chevronLeft, titleBar);
    m_back->setObjectName(u"backButton"_s);
    connect(m_back, &QToolButton::clicked, this, &SettingsView::backRequested);
    bar->addWidget(m_back);
    m_stack->addWidget(titleBar);

    m_stack->addStretch(1);
    m_scroll->setWidget(m_content);
    redraw();
}

void SettingsView::redraw()
{
    m_title->setText(L10n::t(u"Настройки"_s, u"Settings"_s));
    m_back->setHelp(L10n::t(u"Назад"_s, u"Back"_s));
    updateGeometry();
}

QSize SettingsView::sizeHint() const
{
    const int width = 308;
    const int contentHeight = m_content->hasHeightForWidth() ? m_content->heightForWidth(width)
                                                             : m_content->sizeHint().height();
    return QSize(width, qMin(contentHeight, maximumPreferredHeight));
}
