#include "app/BarStatus.h"

#include "app/AppDelegate.h"
#include "portfolio/PortfolioStore.h"
#include "core/Format.h"
#include "core/Localization.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

BarStatus BarStatus::of(const std::optional<Summary> &summary, const std::optional<QString> &error,
                        const QString &missingReason, bool settled, qint64 lastUpdated, bool hideAmounts)
{
    BarStatus status;
    status.lastUpdated = lastUpdated;
    if (summary) {
        status.title = AppDelegate::titleFor(summary, error, hideAmounts).trimmed();
        const auto amount = [hideAmounts](double value) { return hideAmounts ? Format::hiddenRub() : Format::rub(value); };
        QStringList tooltip;
        for (const Summary::AccountSummary &account : summary->accounts)
            tooltip << account.name + u": "_s + amount(account.totalValue);
        const QString sign = summary->todayChange > 0 && !hideAmounts ? u"+"_s : QString();
        tooltip << L10n::t(u"За день: "_s, u"Today: "_s) + sign + amount(summary->todayChange);
        status.tooltip = tooltip.join(u'\n');
        status.cssClass = okClass();
        if (!hideAmounts) {
            status.total = summary->totalValue;
            status.hasTotal = true;
        }
        return status;
    }
    if (error || settled) {
        // Without a summary a bar shows the error state even when nothing could be requested.
        status.title = AppDelegate::titleFor(std::nullopt, error.value_or(missingReason)).trimmed();
        status.tooltip = error.value_or(missingReason);
        status.cssClass = errorClass();
        return status;
    }
    status.title = AppDelegate::titleFor(std::nullopt, std::nullopt).trimmed();
    status.cssClass = okClass();
    return status;
}

BarStatus BarStatus::of(const PortfolioStore &store, bool settled)
{
    const auto &updated = store.lastUpdated();
    return of(store.summary(), store.error(), store.missingSummaryReason(), settled,
              store.summary() && updated ? updated->toMSecsSinceEpoch() : 0, store.privacyMode());
}

namespace {

// waybar shows a custom module's text and tooltip as Pango markup (unless the module sets
// "escape"): "&", "<" and ">" in an account's name or an error page would make it drop them.
QString markupEscaped(QString text)
{
    text.replace(u'&', u"&amp;"_s);
    text.replace(u'<', u"&lt;"_s);
    text.replace(u'>', u"&gt;"_s);
    return text;
}

} // namespace

QString BarStatus::line(LaunchOptions::PrintFormat format) const
{
    if (format == LaunchOptions::PrintFormat::plain)
        return title;
    const QJsonObject object{
        {u"text"_s, markupEscaped(title)}, {u"tooltip"_s, markupEscaped(tooltip)}, {u"class"_s, cssClass}};
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}
