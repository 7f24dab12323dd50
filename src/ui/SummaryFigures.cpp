/*
 * Turns a Summary into unparented widget trees and keeps nothing between calls, so later changes
 * in the data show only when the tree is built again. summaryContent() stacks the sections, and
 * `hidden` travels from it down to amountText(), which swaps money amounts for masks before a
 * label is made. Gains and losses are coloured through gainRole(). Rows in the accounts, gold and
 * positions sections share one pattern: a flexible leading part, an amount held at its own width
 * and a trailing cell of fixed width, so the figures line up from row to row.
 */
#include "ui/SummaryFigures.h"

#include "core/Format.h"
#include "core/Localization.h"
#include "ui/Widgets.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;
using Theme::Role;
using Theme::TextStyle;

namespace SummaryFigures {

int hoursMissing(double remainingHours)
{
    // NaN would fail both range tests below and reach int(), whose result is undefined for it.
    // Infinity gives 1 here too, not the upper cap.
    if (!std::isfinite(remainingHours))
        return 1;
    const double up = std::ceil(remainingHours);
    // Covers zero and negative input as well: -2.5 rounds up to -2 and becomes 1.
    if (up < 1)
        return 1;
    // The cap keeps the value well inside the range of int, so the conversion below cannot
    // overflow.
    if (up > 1e6)
        return 1'000'000;
    return int(up);
}

QString approxHoursText(int hours)
{
    // QString::number() ignores the locale and groups no digits: 1000 hours reads "1000" in both
    // languages.
    const QString n = QString::number(hours);
    return L10n::t(u"≈ "_s + n + u" ч"_s, u"~ "_s + n + u" h"_s);
}

Role gainRole(double value)
{
    return value >= 0 ? Role::green : Role::red; // NaN compares false: red
}

namespace {

// Hands the same label back, so it can be made, named and added to a layout in one expression.
QLabel *named(QLabel *label, const QString &name)
{
    label->setObjectName(name);
    return label;
}

// A section title: caption, secondary, with its tooltip.
QLabel *sectionTitle(const QString &text, const QString &help)
{
    QLabel *title = Ui::makeLabel(text, TextStyle::caption, Role::secondary);
    title->setObjectName(u"title"_s);
    title->setToolTip(help);
    return title;
}

// The trailing cell: caption, monospaced digits, 72 wide, text at its trailing edge.
QLabel *trailingCell(const QString &text, Role role, const QString &name)
{
    QLabel *cell = Ui::makeLabel(text, TextStyle::caption, QFont::Normal, role, true);
    cell->setObjectName(name);
    // With one width for "+1 %" and "-12.34 %" alike, the amounts to the left of the cells end at
    // the same x in every row.
    cell->setFixedWidth(trailingCellWidth);
    cell->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return cell;
}

// A label that keeps its width: the row's name gives up space first.
QLabel *keepWidth(QLabel *label)
{
    // Fixed makes the size hint the only width the layout may use. An amount is therefore not
    // squeezed, and the shortage falls on the expanding label beside it.
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    return label;
}

} // namespace

// ---- metric cards ------------------------------------------------------------------------

MetricCard::MetricCard(const QString &title, const QString &value, Role valueRole, const QString &help,
                       QWidget *parent)
    : QWidget(parent)
{
    auto *layout = Ui::vbox(this, 2);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(named(Ui::makeLabel(title, TextStyle::caption2, Role::secondary), u"title"_s));
    layout->addWidget(named(Ui::makeLabel(value, TextStyle::subheadline, QFont::DemiBold, valueRole, true),
                            u"value"_s));
    // A label without a tooltip of its own passes the request up to its parent, so hovering the
    // title or the value brings up this one.
    setToolTip(help);
    // `value` arrives already formatted or masked, so a screen reader is given the same text as
    // the card shows.
    setAccessibleName(title + u": "_s + value);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // An explicit minimum overrides the wider one the two labels would ask for. Without it a long
    // amount could push its grid column beyond half of the width.
    setMinimumWidth(10);
}

// Child widgets are painted after their parent, so the labels lie on top of this box. The colours
// are read from the palette at each paint, and a changed palette needs no more than a repaint.
void MetricCard::paintEvent(QPaintEvent *)
{
    // Filled with the text background; the border of 1 inside the edge, in the text colour at
    // 8 % opacity.
    QPainter painter(this);
    // The Active group is named outright so that the border keeps its colour when the window loses
    // focus.
    QColor border = palette().color(QPalette::Active, QPalette::WindowText);
    border.setAlphaF(0.08f);
    Ui::paintRoundedBox(painter, QRectF(rect()), cornerRadius, palette().color(QPalette::Base), border, 1.0);
}

// The mask is chosen without looking at `value`, so its length tells nothing about the size of the
// amount.
QString amountText(double value, bool hidden)
{
    return hidden ? Format::hiddenRub() : Format::rub(value);
}

QString amountText(double value, const QString &currency, bool hidden)
{
    return hidden ? Format::hiddenMoney(currency) : Format::money(value, currency);
}

// The card has no parent yet: it belongs to the caller until a layout of a parent widget takes it
// in.
QWidget *metricCard(const QString &title, const QString &value, Role valueRole, const QString &help)
{
    return new MetricCard(title, value, valueRole, help);
}

// ---- header ------------------------------------------------------------------------------

QWidget *header(const Summary &s, bool hidden, QWidget *chart)
{
    // Made without a parent, like the other builders' boxes. Widgets added to its layout become
    // its children and are deleted with it.
    auto *box = new QWidget;
    box->setObjectName(u"header"_s);
    auto *layout = Ui::vbox(box, 10);

    QLabel *portfolio = Ui::makeLabel(L10n::t(u"Портфель"_s, u"Portfolio"_s), TextStyle::caption, Role::secondary);
    portfolio->setObjectName(u"portfolioTitle"_s);
    portfolio->setToolTip(L10n::t(u"Общая стоимость всех ваших активов у брокера."_s,
                                  u"Total value of all your assets at the broker."_s));
    layout->addWidget(portfolio);

    QLabel *total = Ui::makeLabel(amountText(s.totalValue, hidden), TextStyle::total, QFont::DemiBold, std::nullopt, true);
    total->setObjectName(u"total"_s);
    layout->addWidget(total);
    if (chart)
        layout->addWidget(chart);

    auto *grid = new QWidget;
    grid->setObjectName(u"metrics"_s);
    auto *gridLayout = new QGridLayout(grid);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setHorizontalSpacing(8);
    gridLayout->setVerticalSpacing(8);
    // Equal stretch and equal minimum widths together keep the two columns the same width,
    // whatever the cards contain.
    gridLayout->setColumnStretch(0, 1);
    gridLayout->setColumnStretch(1, 1);
    gridLayout->setColumnMinimumWidth(0, 10);
    gridLayout->setColumnMinimumWidth(1, 10);

    QWidget *yield = metricCard(L10n::t(u"Доходность"_s, u"Yield"_s), Format::pct(s.yieldPct), gainRole(s.yieldPct),
                                L10n::t(u"Доходность всего портфеля в процентах с момента покупки."_s,
                                        u"Portfolio yield in percent since purchase."_s));
    // The labels inside are called "title" and "value" in all four cards, so a lookup for one of
    // them has to start from the card's own name.
    yield->setObjectName(u"card.yield"_s);

    // `hidden` changes the text alone. The colour still comes from the real number, so a masked
    // card stays green or red.
    QWidget *allTime = metricCard(L10n::t(u"За всё время"_s, u"All time"_s), amountText(s.absYield, hidden),
                                  gainRole(s.absYield),
                                  L10n::t(u"Накопленная прибыль или убыток за всё время в рублях."_s,
                                          u"Cumulative profit or loss in rubles."_s));
    allTime->setObjectName(u"card.allTime"_s);

    QWidget *today = metricCard(L10n::t(u"Сегодня"_s, u"Today"_s), amountText(s.todayChange, hidden), gainRole(s.todayChange),
                                L10n::t(u"Изменение стоимости портфеля за текущий торговый день."_s,
                                        u"Portfolio change for the current trading day."_s));
    today->setObjectName(u"card.today"_s);

    const QString dayTitle = L10n::t(u"Сутки"_s, u"24h"_s);
    QWidget *day = nullptr;
    // Presence is tested, not the number: a known change of 0 is shown as a percentage in green.
    // It also wins over the remaining hours when both are set.
    if (s.change24hPercent) {
        day = metricCard(dayTitle, Format::pct(*s.change24hPercent), gainRole(*s.change24hPercent),
                         L10n::t(u"Изменение портфеля за последние 24 часа в процентах."_s,
                                 u"Portfolio change over the last 24 hours."_s));
    } else if (s.historyRemainingHours) {
        // The card and its tooltip use the same rounded number: 5.3 hours left reads as 6 in both.
        const int n = hoursMissing(*s.historyRemainingHours);
        const QString ns = QString::number(n);
        day = metricCard(dayTitle, approxHoursText(n), Role::secondary,
                         L10n::t(u"Копим историю стоимости: примерно через "_s + ns
                                     + u" ч появится изменение за сутки."_s,
                                 u"Building up price history: the 24h change will appear in about "_s + ns
                                     + u" hours."_s));
    } else {
        day = metricCard(dayTitle, u"—"_s, Role::secondary,
                         L10n::t(u"Данных ещё нет — виджет накапливает историю стоимости."_s,
                                 u"No data yet — the widget is accumulating price history."_s));
    }
    // Named after the branches, so the card is found under one name whichever of the three forms
    // it took.
    day->setObjectName(u"card.24h"_s);

    gridLayout->addWidget(yield, 0, 0);
    gridLayout->addWidget(allTime, 0, 1);
    gridLayout->addWidget(today, 1, 0);
    gridLayout->addWidget(day, 1, 1);
    layout->addWidget(grid);
    return box;
}

// ---- accounts ----------------------------------------------------------------------------

QWidget *accountsSection(const Summary &s, bool hidden)
{
    // The section title is added even when there are no accounts; the loop then simply adds no
    // rows.
    auto *box = new QWidget;
    box->setObjectName(u"accountsSection"_s);
    auto *layout = Ui::vbox(box, 6);
    layout->addWidget(sectionTitle(L10n::t(u"Счета"_s, u"Accounts"_s),
                                   L10n::t(u"Ваши счета у брокера: стоимость и доходность каждого."_s,
                                           u"Your broker accounts: value and yield for each."_s)));
    for (const Summary::AccountSummary &account : s.accounts) {
        auto *row = new QWidget;
        row->setObjectName(u"accountRow"_s);
        // All rows share one object name, so this property is what ties a row to its account.
        row->setProperty("accountId", account.id);
        auto *rowLayout = Ui::hbox(row, 8);

        // The name takes the row's free space (the row's spacer) and is cut to one line.
        auto *name = new Ui::ElidingLabel(account.name, 1);
        name->setObjectName(u"name"_s);
        name->setFont(Theme::font(TextStyle::callout));
        name->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        if (account.countsInTotal) {
            rowLayout->addWidget(name, 1);
        } else {
            // Kept in another currency: listed with its own amount, and said to be left out of the
            // total, which is in roubles.
            auto *cell = new QWidget;
            auto *cellLayout = Ui::vbox(cell, 0);
            cellLayout->addWidget(name);
            auto *note = new Ui::ElidingLabel(L10n::t(u"не входит в итог"_s, u"not in the total"_s), 1);
            note->setObjectName(u"notInTotal"_s);
            note->setFont(Theme::font(TextStyle::caption));
            Theme::setRole(note, Role::secondary);
            note->setToolTip(L10n::t(u"Счёт в другой валюте: его стоимость не входит в итог портфеля в рублях."_s,
                                     u"An account in another currency: its value is not in the portfolio's total in roubles."_s));
            cellLayout->addWidget(note);
            // The cell stands in for the bare name, so it needs the same policy and stretch.
            // Otherwise the amount in this row would not be pushed to the trailing edge like the
            // others.
            cell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            rowLayout->addWidget(cell, 1);
        }

        // Uses the overload with a currency, as an account may not be in roubles. The header's
        // amounts use the rouble one.
        QLabel *amount = keepWidth(Ui::makeLabel(amountText(account.totalValue, account.currency, hidden),
                                                 TextStyle::callout, QFont::Medium, std::nullopt, true));
        amount->setObjectName(u"amount"_s);
        rowLayout->addWidget(amount);
        rowLayout->addWidget(trailingCell(Format::pct(account.yieldPct), gainRole(account.yieldPct), u"percent"_s));
        layout->addWidget(row);
    }
    return box;
}

// ---- gold --------------------------------------------------------------------------------

QWidget *goldSection(const Summary::GoldAccount &g, bool hidden)
{
    auto *box = new QWidget;
    box->setObjectName(u"goldSection"_s);
    auto *layout = Ui::vbox(box, 6);
    layout->addWidget(sectionTitle(L10n::t(u"Золото (ОМС)"_s, u"Gold (metal account)"_s),
                                   L10n::t(u"Обезличенный металлический счёт: золото по текущему курсу."_s,
                                           u"Precious metals account: gold valued at the current rate."_s)));

    auto *row = new QWidget;
    row->setObjectName(u"goldRow"_s);
    auto *rowLayout = Ui::hbox(row, 8);
    QLabel *grams = Ui::makeLabel(hidden ? Format::hiddenGrams() : Format::grams(g.grams), TextStyle::callout, QFont::Medium);
    grams->setObjectName(u"grams"_s);
    rowLayout->addWidget(grams);
    // The grams label is not an expanding one, so this stretch takes the free space and pushes the
    // amount and the change to the trailing edge.
    rowLayout->addStretch(1);
    // A zero, negative or NaN value leaves the label out, and the change cell keeps its place at
    // the edge.
    if (g.valueRub > 0) {
        QLabel *amount = keepWidth(Ui::makeLabel(amountText(g.valueRub, hidden), TextStyle::callout, QFont::Normal,
                                                 Role::secondary, true));
        amount->setObjectName(u"amount"_s);
        rowLayout->addWidget(amount);
    }
    QLabel *change = nullptr;
    // The same order of choice as in the 24-hour card: a known change, then the hours left, then a
    // dash. Every branch sets `change`, so the addWidget() below does not get a null pointer.
    if (g.change24hPct) {
        change = trailingCell(Format::pct(*g.change24hPct), gainRole(*g.change24hPct), u"change"_s);
        change->setToolTip(L10n::t(u"Изменение стоимости золота за последние 24 часа."_s,
                                   u"Change in gold value over the last 24 hours."_s));
    } else if (g.historyRemainingHours) {
        const int n = hoursMissing(*g.historyRemainingHours);
        const QString ns = QString::number(n);
        change = trailingCell(approxHoursText(n), Role::secondary, u"change"_s);
        change->setToolTip(L10n::t(u"Копим историю: примерно через "_s + ns
                                       + u" ч появится изменение стоимости золота за сутки."_s,
                                   u"Building up history: the gold 24h change will appear in about "_s + ns
                                       + u" hours."_s));
    } else {
        change = trailingCell(u"—"_s, Role::secondary, u"change"_s);
    }
    rowLayout->addWidget(change);
    layout->addWidget(row);
    return box;
}

// ---- positions ---------------------------------------------------------------------------

QWidget *positionsSection(const Summary &s, bool hidden)
{
    auto *box = new QWidget;
    box->setObjectName(u"positionsSection"_s);
    auto *layout = Ui::vbox(box, 6);
    layout->addWidget(sectionTitle(L10n::t(u"Крупнейшие позиции"_s, u"Top positions"_s),
                                   L10n::t(u"Акции из вашего портфеля: рыночная стоимость и доходность."_s,
                                           u"Stocks in your portfolio: market value and yield."_s)));
    // Rows appear in the order of the list: sorting and limiting it is up to whoever fills the
    // Summary.
    for (const Summary::PositionRow &position : s.topPositions) {
        auto *row = new QWidget;
        row->setObjectName(u"positionRow"_s);
        row->setProperty("positionId", position.id);
        auto *rowLayout = Ui::hbox(row, 8);
        auto *ticker = new Ui::ElidingLabel(position.ticker, 1);
        ticker->setObjectName(u"ticker"_s);
        ticker->setFont(Theme::font(TextStyle::callout, QFont::Medium));
        // Expanding lets the ticker take the free space and also shrink below its hint, so it is
        // elided before the amount loses width.
        ticker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        rowLayout->addWidget(ticker, 1);
        QLabel *amount = keepWidth(Ui::makeLabel(amountText(position.value, position.currency, hidden),
                                                 TextStyle::callout, QFont::Normal, Role::secondary, true));
        amount->setObjectName(u"amount"_s);
        rowLayout->addWidget(amount);
        rowLayout->addWidget(trailingCell(Format::pct(position.yieldPct), gainRole(position.yieldPct), u"percent"_s));
        layout->addWidget(row);
    }
    return box;
}

QWidget *summaryContent(const Summary &s, bool hidden, QWidget *chart)
{
    auto *box = new QWidget;
    box->setObjectName(u"summaryFigures"_s);
    // SummaryView appends the dividend section through this box's layout(), so the box must keep a
    // layout, and whatever is added there lands below the positions.
    auto *layout = Ui::vbox(box, 14);
    layout->addWidget(header(s, hidden, chart));
    layout->addWidget(new Ui::Divider);
    layout->addWidget(accountsSection(s, hidden));
    if (s.goldAccount)
        layout->addWidget(goldSection(*s.goldAccount, hidden));
    // Skipped as a whole when empty, so no title stands over an empty list.
    if (!s.topPositions.isEmpty())
        layout->addWidget(positionsSection(s, hidden));
    return box;
}

} // namespace SummaryFigures
