#pragma once

#include "portfolio/Summary.h"
#include "ui/Theme.h"

#include <QString>
#include <QWidget>

// The pieces of the summary panel that draw a loaded Summary: the header with the
// total and the four metric cards, the accounts, the gold account and the top positions. Each
// builder returns a new widget tree, a function of the summary alone (texts chosen with L10n::t
// now), with colours given as Theme roles: call Theme::applyRoles() (or add it under a widget
// that Theme::apply() reaches) before it is shown.
//
// Object names for finding the parts: "header" (children "portfolioTitle", "total", the value
// chart when one is given (HistoryChart, "historyChart"), "metrics",
// and the cards "card.yield", "card.allTime", "card.today", "card.24h", each with "title" and
// "value"); "accountsSection" ("title", one "accountRow" per account with "name", "amount",
// "percent", and "notInTotal" for an account kept in another currency); "goldSection" ("title", "goldRow" with "grams", "amount" only when valueRub > 0,
// "change"); "positionsSection" ("title", one "positionRow" per position with "ticker",
// "amount", "percent").
namespace SummaryFigures {

// The width of the trailing percent and 24-hour cells.
inline constexpr int trailingCellWidth = 72;

// Hours still missing as shown: the remaining hours rounded up, at least 1 (0.2 → 1, 2.01 → 3).
int hoursMissing(double remainingHours);
// "≈ n ч" / "~ n h".
QString approxHoursText(int hours);
// Green for 0 and above, red below 0; a value that is not a number counts as below 0.
Theme::Role gainRole(double value);

// One card of the metric grid: title, value in `valueRole`, tooltip over the whole card.
class MetricCard : public QWidget
{
    Q_OBJECT
public:
    MetricCard(const QString &title, const QString &value, Theme::Role valueRole, const QString &help,
               QWidget *parent = nullptr);
    static constexpr qreal cornerRadius = 10;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// An amount as the figures write it: Format::rub, or the mask while amounts are `hidden`.
QString amountText(double value, bool hidden);
// The same in `currency` (Format::money), for an account's or a position's own amount.
QString amountText(double value, const QString &currency, bool hidden);

// The builders below take `hidden`: every amount (roubles and grams) is then masked, while
// percentages, names and tickers stay.
QWidget *metricCard(const QString &title, const QString &value, Theme::Role valueRole, const QString &help);
// `chart`, when given, goes under the total (the header takes it over).
QWidget *header(const Summary &s, bool hidden = false, QWidget *chart = nullptr);
QWidget *accountsSection(const Summary &s, bool hidden = false);
QWidget *goldSection(const Summary::GoldAccount &g, bool hidden = false);
QWidget *positionsSection(const Summary &s, bool hidden = false);

// The summary state's whole content, spaced 14 like the panel's root stack: header (with `chart`
// under the total), divider, accounts, then gold and positions when there are any
// ("summaryFigures").
QWidget *summaryContent(const Summary &s, bool hidden = false, QWidget *chart = nullptr);

} // namespace SummaryFigures
