/*
 * Builds a column of dividend rows once, in the constructor, from static text functions that turn
 * a row or the whole list into strings. The texts are fixed at that moment, so another language,
 * masking state or row list needs a new section. Rows past the limit are built too but stay hidden
 * until the button's click reaches expand(), which shows them in place and then signals the new
 * height.
 */
#include "ui/DividendSection.h"

#include "core/Format.h"
#include "core/Localization.h"
#include "ui/Widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using Theme::Role;
using Theme::TextStyle;

// The pattern and the locale are chosen together from the interface language, not the system's, so
// month names match the words around them.
QString DividendSection::dayText(const QDate &date)
{
    if (L10n::language() == AppLanguage::en)
        return QLocale(QLocale::English, QLocale::UnitedStates).toString(date, u"MMM d"_s);
    return QLocale(QLocale::Russian, QLocale::Russia).toString(date, u"d MMM"_s);
}

QString DividendSection::dateText(const DividendRow &row)
{
    QString text = row.recordDateOnly ? L10n::t(u"реестр "_s, u"record "_s) + dayText(row.date) : dayText(row.date);
    // Both conditions are needed: the flag says the day is still ahead, and the check of the
    // optional makes the dereference below valid.
    if (row.buyByAhead && row.event.lastBuyDate)
        text += u" · "_s + L10n::t(u"купить до "_s, u"buy by "_s) + dayText(*row.event.lastBuyDate);
    return text;
}

QString DividendSection::amountText(const DividendRow &row, bool hidden)
{
    // Masking is tested first so that an amount in another currency, which has its own format
    // below, is hidden as well.
    if (hidden)
        return Format::hiddenRub();
    if (!row.roubles)
        return Format::grouped(row.amount, 2) + u' ' + row.event.currency;
    return (row.converted ? u"≈ "_s : QString()) + Format::rub(*row.roubles);
}

QString DividendSection::footerText(const QList<DividendRow> &rows, bool hidden)
{
    // The net is taken from the unrounded total: at a rate of 0.13, 1 000 gives 870. The 13 % in
    // both texts is written out, so a change of DividendRows::taxRate must change them too.
    const double total = DividendRows::totalRoubles(rows);
    const QString sum = hidden ? Format::hiddenRub() : Format::rub(total);
    const QString net = hidden ? Format::hiddenRub() : Format::rub(total * (1 - DividendRows::taxRate));
    const QString approx = DividendRows::anyConverted(rows) ? u"≈ "_s : QString();
    return L10n::t(u"Итого "_s + approx + sum + u" · ≈ "_s + net + u" после налога 13 %"_s,
                   u"Total "_s + approx + sum + u" · ≈ "_s + net + u" after 13 % tax"_s);
}

DividendSection::DividendSection(const QList<DividendRow> &rows, bool hidden, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"dividendsSection"_s);
    auto *layout = Ui::vbox(this, 6);
    QLabel *title = Ui::makeLabel(L10n::t(u"Дивиденды"_s, u"Dividends"_s), TextStyle::caption, Role::secondary);
    title->setObjectName(u"title"_s);
    title->setToolTip(L10n::t(u"Ближайшие выплаты по вашим акциям и фондам на 90 дней: сколько придёт и когда."_s,
                              u"Upcoming payouts of your shares and funds over 90 days: how much and when."_s));
    layout->addWidget(title);

    for (qsizetype i = 0; i < rows.size(); ++i) {
        const DividendRow &data = rows.at(i);
        auto *row = new QWidget;
        row->setObjectName(u"dividendRow"_s);
        row->setProperty("instrumentUid", data.uid);
        auto *rowLayout = Ui::hbox(row, 8);
        // The ticker over its dates, the amount at the trailing edge.
        auto *names = new QWidget;
        auto *namesLayout = Ui::vbox(names, 1);
        auto *ticker = new Ui::ElidingLabel(data.ticker, 1);
        ticker->setObjectName(u"ticker"_s);
        ticker->setFont(Theme::font(TextStyle::callout, QFont::Medium));
        namesLayout->addWidget(ticker);
        auto *date = new Ui::ElidingLabel(dateText(data), 1);
        date->setObjectName(u"date"_s);
        date->setFont(Theme::font(TextStyle::caption));
        Theme::setRole(date, Role::secondary);
        namesLayout->addWidget(date);
        names->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // The names take all the spare width and the amount keeps its own, so in a narrow popover
        // the ticker and dates are elided before the amount is cut.
        rowLayout->addWidget(names, 1);
        QLabel *amount = Ui::makeLabel(amountText(data, hidden), TextStyle::callout, QFont::Normal, std::nullopt, true);
        amount->setObjectName(u"amount"_s);
        amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        amount->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        rowLayout->addWidget(amount);
        layout->addWidget(row);
        // With 7 rows, indices 0 to 4 stay visible, 5 and 6 are hidden, and the button counts 2. A
        // row hidden explicitly stays hidden when the section itself is shown.
        if (i >= shownRows) {
            row->setVisible(false);
            m_extraRows.append(row);
        }
    }

    if (!m_extraRows.isEmpty()) {
        const QString n = QString::number(m_extraRows.size());
        auto *more = new QPushButton(L10n::t(u"ещё "_s + n, n + u" more"_s));
        more->setObjectName(u"moreButton"_s);
        more->setFlat(true);
        more->setCursor(Qt::PointingHandCursor);
        more->setFont(Theme::font(TextStyle::caption));
        Theme::setRole(more, Role::accent);
        more->setStyleSheet(u"QPushButton { border: none; padding: 0; text-align: left; }"_s);
        more->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        connect(more, &QPushButton::clicked, this, &DividendSection::expand);
        layout->addWidget(more);
        m_more = more;
    }

    // The footer gets the full list, so its sums include rows still behind the button.
    QLabel *footer = Ui::makeLabel(footerText(rows, hidden), TextStyle::caption, Role::secondary);
    footer->setObjectName(u"footer"_s);
    footer->setWordWrap(true);
    layout->addWidget(footer);
}

void DividendSection::expand()
{
    // Expanding is one-way, and this guard keeps the signal from being sent twice.
    if (m_expanded)
        return;
    m_expanded = true;
    for (QWidget *row : std::as_const(m_extraRows))
        row->setVisible(true);
    // The button exists only when there were extra rows, hence the null check.
    if (m_more)
        m_more->setVisible(false);
    // Sent last, once the rows are visible and the button is gone, so a listener measures the
    // final height.
    emit expanded();
}
