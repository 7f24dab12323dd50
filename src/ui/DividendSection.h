#pragma once

#include "portfolio/DividendCalendar.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QWidget>

class QLabel;

// The popover's section of upcoming dividends ("dividendsSection"): the title, one "dividendRow"
// per dividend ("ticker", "date" with the last buy day while it is ahead, "amount"), at most
// `shownRows` of them and a "moreButton" ("ещё N" / "N more") that shows the rest in place, and
// the "footer" with the sum and the sum after tax. Amounts of another currency are marked "≈";
// while amounts are hidden every amount is masked. Colours are Theme roles (Theme::applyRoles).
class DividendSection : public QWidget
{
    Q_OBJECT
public:
    static constexpr int shownRows = 5;

    DividendSection(const QList<DividendRow> &rows, bool hidden, QWidget *parent = nullptr);

    // "10 июл." / "Jul 10" in the current language.
    static QString dayText(const QDate &date);
    // The date cell: "10 июл." or "реестр 20 июн." / "record Jun 20", then " · купить до 19 июн." /
    // " · buy by Jun 19" while the last buy day is ahead.
    static QString dateText(const DividendRow &row);
    // "≈ 1 234 ₽" for a converted amount, "1 234 ₽", "12,4 USD" without a price, or the mask.
    static QString amountText(const DividendRow &row, bool hidden);
    // "Итого 29 605 ₽ · ≈ 25 756 ₽ после налога 13 %" / "Total 29 605 ₽ · ≈ 25 756 ₽ after 13 % tax"
    static QString footerText(const QList<DividendRow> &rows, bool hidden);

    // Whether the rows past the first `shownRows` are shown.
    bool isExpanded() const { return m_expanded; }
    void expand();

signals:
    // The rest of the rows came into view: the section is taller.
    void expanded();

private:
    QList<QWidget *> m_extraRows;
    QWidget *m_more = nullptr;
    bool m_expanded = false;
};
