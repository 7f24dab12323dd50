/*
 * Exports the recorded portfolio values as CSV or JSON, and holds the quoting and rounding that
 * DividendsCommand also uses. run() opens the history, turns the optional local date into an
 * instant, reads the samples and passes one formatted block to `out`. CSV needs the account list
 * as well, because its columns are fixed before the first row; JSON names the accounts inside each
 * point.
 */
#include "app/HistoryCommand.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using namespace Qt::StringLiterals;

namespace HistoryCommand {

namespace {

QString utcTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate);
}

QString amount(double value)
{
    return QString::number(value, 'f', 2);
}

} // namespace

double kopecks(double value)
{
    return std::round(value * 100) / 100;
}

QString csvField(const QString &text)
{
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\r') && !text.contains(u'\n'))
        return text;
    // Inner quotes are doubled before the outer pair is added, or that pair would be doubled too:
    // a"b,c becomes "a""b,c".
    QString quoted = text;
    quoted.replace(u"\""_s, u"\"\""_s);
    return u'"' + quoted + u'"';
}

QByteArray csv(const QList<LongHistory::Account> &accounts, const QList<LongHistory::Sample> &samples)
{
    // Names are counted before the header is built, so that each account sharing a name gets its
    // id, the first one included.
    QHash<QString, int> sameName;
    for (const LongHistory::Account &account : accounts)
        ++sameName[account.name];
    QHash<QString, qsizetype> column;
    QStringList header{u"time"_s, u"total"_s};
    for (const LongHistory::Account &account : accounts) {
        column.insert(account.id, column.size());
        header << csvField(sameName.value(account.name) > 1 ? account.name + u" ("_s + account.id + u')' : account.name);
    }
    QString text = header.join(u',') + u"\r\n"_s;
    for (const LongHistory::Sample &sample : samples) {
        // Cells start empty, and an account without a value in this sample leaves its cell that
        // way. Time and total come first, so account column 0 lands in cell 2.
        QStringList row(2 + accounts.size());
        row[0] = utcTime(sample.t);
        row[1] = amount(sample.total);
        for (const LongHistory::AccountValue &value : sample.accounts) {
            // A value whose account is not in the list has no column and is left out.
            if (const auto at = column.constFind(value.id); at != column.constEnd())
                row[2 + *at] = amount(value.total);
        }
        text += row.join(u',') + u"\r\n"_s;
    }
    return text.toUtf8();
}

QByteArray json(const QList<LongHistory::Sample> &samples)
{
    QJsonArray array;
    for (const LongHistory::Sample &sample : samples) {
        QJsonObject accounts;
        // Keyed by id, so accounts with the same name stay apart.
        for (const LongHistory::AccountValue &value : sample.accounts)
            accounts.insert(value.id, QJsonObject{{u"name"_s, value.name}, {u"total"_s, kopecks(value.total)}});
        array.append(QJsonObject{
            {u"time"_s, utcTime(sample.t)}, {u"total"_s, kopecks(sample.total)}, {u"accounts"_s, accounts}});
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact) + '\n';
}

qint64 startOfLocalDay(const QDate &date)
{
    // startOfDay() also copes with a day whose midnight is skipped by a clock change. In a zone at
    // UTC+3 the day starts at 21:00 UTC of the day before, so the first exported times can carry
    // the previous date.
    return date.startOfDay().toMSecsSinceEpoch();
}

int run(LongHistory &history, LaunchOptions::HistoryFormat format, const std::optional<QDate> &since,
        const std::function<void(const QByteArray &)> &out, const std::function<void(const QString &)> &error)
{
    if (!history.open()) {
        error(u"the value history cannot be opened: "_s + history.filePath());
        return 1;
    }
    const std::optional<qint64> from = since ? std::optional(startOfLocalDay(*since)) : std::nullopt;
    const QList<LongHistory::Sample> samples = history.samples(from);
    out(format == LaunchOptions::HistoryFormat::json ? json(samples) : csv(history.accounts(), samples));
    return 0;
}

} // namespace HistoryCommand
