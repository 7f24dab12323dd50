/*
 * Turns a store's state into the title, tooltip and style class a status bar shows. The overload
 * taking a store reads its values and passes them to the other, which settles on the first outcome
 * that fits: a summary, an error or a settled load without a summary, or a load still under way.
 */
#include "app/StoreStatus.h"

#include "core/Format.h"
#include "core/Localization.h"
#include "portfolio/PortfolioStore.h"

using namespace Qt::StringLiterals;

namespace StoreStatus {

BarStatus of(const std::optional<Summary> &summary, const std::optional<QString> &error,
             const QString &missingReason, bool settled, qint64 lastUpdated, bool hideAmounts)
{
    BarStatus status;
    status.lastUpdated = lastUpdated;
    // A summary wins over an error: the error then only reaches the title, and the class stays ok.
    if (summary) {
        status.title = BarStatus::titleFor(summary->totalValue, error.has_value(), hideAmounts);
        const auto amount = [hideAmounts](double value) { return hideAmounts ? Format::hiddenRub() : Format::rub(value); };
        QStringList tooltip;
        for (const Summary::AccountSummary &account : summary->accounts)
            tooltip << account.name + u": "_s
                    + (hideAmounts ? Format::hiddenMoney(account.currency) : Format::money(account.totalValue, account.currency));
        // With amounts hidden the plus goes too, as it would give away a day of gains.
        const QString sign = summary->todayChange > 0 && !hideAmounts ? u"+"_s : QString();
        tooltip << L10n::t(u"За день: "_s, u"Today: "_s) + sign + amount(summary->todayChange);
        status.tooltip = tooltip.join(u'\n');
        status.cssClass = BarStatus::okClass();
        if (!hideAmounts) {
            status.total = summary->totalValue;
            status.hasTotal = true;
        }
        return status;
    }
    if (error || settled) {
        // Without a summary a bar shows the error state even when nothing could be requested.
        status.title = BarStatus::titleFor(std::nullopt, true);
        status.tooltip = error.value_or(missingReason);
        status.cssClass = BarStatus::errorClass();
        return status;
    }
    status.title = BarStatus::titleFor(std::nullopt, false);
    status.cssClass = BarStatus::okClass();
    return status;
}

BarStatus of(const PortfolioStore &store, bool settled)
{
    const auto &updated = store.lastUpdated();
    // A time without a summary is sent as 0, so lastUpdated never dates a status that has no
    // figures.
    return of(store.summary(), store.error(), store.missingSummaryReason(), settled,
              store.summary() && updated ? updated->toMSecsSinceEpoch() : 0, store.privacyMode());
}

} // namespace StoreStatus
