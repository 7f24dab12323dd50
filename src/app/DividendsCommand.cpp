/*
 * Writes the upcoming dividends kept in the state database as CSV or JSON. run() opens the
 * database, takes the rows from DividendRows::upcoming and hands the formatted text to a single
 * call of `out`. Quoting and rounding come from HistoryCommand, so the two exports follow the same
 * rules.
 */
#include "app/DividendsCommand.h"

#include "app/HistoryCommand.h"
#include "portfolio/LongHistory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

using namespace Qt::StringLiterals;

namespace DividendsCommand {

namespace {

QString day(const std::optional<QDate> &date)
{
    return date ? date->toString(Qt::ISODate) : QString();
}

QJsonValue dayValue(const std::optional<QDate> &date)
{
    return date ? QJsonValue(date->toString(Qt::ISODate)) : QJsonValue(QJsonValue::Null);
}

// A number as the C locale writes it, without an exponent for ordinary amounts.
QString number(double value)
{
    // Fifteen significant digits hide the binary tail of a double, so 33.3 prints as 33.3; from
    // 1e15 on an exponent appears.
    return QString::number(value, 'g', 15);
}

} // namespace

QByteArray csv(const QList<DividendRow> &rows)
{
    QString text = u"ticker,instrumentId,recordDate,lastBuyDate,paymentDate,perShare,currency,pieces,expectedRub\r\n"_s;
    for (const DividendRow &row : rows) {
        // The cells must stay in the header's order. Dates and numbers cannot hold a comma or a
        // quote, so only the text fields go through csvField.
        const QStringList cells{
            HistoryCommand::csvField(row.ticker),
            HistoryCommand::csvField(row.uid),
            day(row.event.recordDate),
            day(row.event.lastBuyDate),
            day(row.event.paymentDate),
            number(row.event.perShare),
            HistoryCommand::csvField(row.event.currency),
            number(row.pieces),
            row.roubles ? QString::number(HistoryCommand::kopecks(*row.roubles), 'f', 2) : QString(),
        };
        text += cells.join(u',') + u"\r\n"_s;
    }
    return text.toUtf8();
}

QByteArray json(const QList<DividendRow> &rows)
{
    QJsonArray array;
    for (const DividendRow &row : rows) {
        // QJsonObject sorts its members by key, so the order here is not the order printed.
        array.append(QJsonObject{
            {u"ticker"_s, row.ticker},
            {u"instrumentId"_s, row.uid},
            {u"recordDate"_s, dayValue(row.event.recordDate)},
            {u"lastBuyDate"_s, dayValue(row.event.lastBuyDate)},
            {u"paymentDate"_s, dayValue(row.event.paymentDate)},
            {u"perShare"_s, row.event.perShare},
            {u"currency"_s, row.event.currency},
            {u"pieces"_s, row.pieces},
            {u"expectedRub"_s, row.roubles ? QJsonValue(HistoryCommand::kopecks(*row.roubles)) : QJsonValue(QJsonValue::Null)},
        });
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact) + '\n';
}

int run(LongHistory &history, LaunchOptions::HistoryFormat format, const QDate &today,
        const std::function<void(const QByteArray &)> &out, const std::function<void(const QString &)> &error)
{
    // A failed open returns before `out` is called; an open database without upcoming rows still
    // prints the CSV header or an empty array.
    if (!history.open()) {
        error(u"the state database cannot be opened: "_s + history.filePath());
        return 1;
    }
    const QList<DividendRow> rows = DividendRows::upcoming(history, today);
    out(format == LaunchOptions::HistoryFormat::json ? json(rows) : csv(rows));
    return 0;
}

} // namespace DividendsCommand
