#include "dividends/DividendNotifier.h"

#include "broker/TInvestClient.h"
#include "platform/Notifications.h"
#include "settings/Clock.h"
#include "settings/Config.h"
#include "settings/Format.h"
#include "settings/Localization.h"
#include "settings/Preferences.h"
#include "voice/SpeechSpeaker.h"

#include <QPointer>
#include <QSet>

using namespace Qt::StringLiterals;

namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// The stored ids; anything but an array of texts counts as none.
QSet<QString> storedIds()
{
    const QStringList ids = Preferences::shared().stringList(key(DividendNotifier::seenKey)).value_or(QStringList());
    return QSet<QString>(ids.begin(), ids.end());
}

void storeIds(const QSet<QString> &ids)
{
    Preferences::shared().setValue(key(DividendNotifier::seenKey), QStringList(ids.begin(), ids.end()));
}

// "Hooray, N!!! You received dividends in the amount of A, from C!" and its Russian form.
QString announcement(const QString &greeting, const QString &amount, const std::optional<QString> &company)
{
    QString text = greeting
        + L10n::t(u" Пришли дивиденды в сумме "_s, u" You received dividends in the amount of "_s) + amount;
    if (company)
        text += L10n::t(u", от компании "_s, u", from "_s) + *company;
    return text + u'!';
}

} // namespace

DividendNotifier::DividendNotifier(TInvestClient *client, NotificationSink *sink, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_sink(sink)
{
}

DividendNotifier::~DividendNotifier() = default;

void DividendNotifier::requestAuthorizationIfNeeded()
{
}

bool DividendNotifier::isQualifyingDividend(const Operation &operation)
{
    return operation.operationType == "OPERATION_TYPE_DIVIDEND"_L1 && operation.payment
        && operation.payment->doubleValue() > 0;
}

QCoro::Task<> DividendNotifier::check(QList<Account> accounts)
{
    const QPointer<DividendNotifier> self(this);
    const QDateTime to = Clock::now();
    const QDateTime from = to.addSecs(-windowSeconds);

    QSet<QString> currentIds;
    QList<Operation> dividends;
    int answered = 0;
    for (const Account &account : std::as_const(accounts)) {
        auto operations = co_await m_client->getOperations(account.id, from, to);
        if (!self)
            co_return;
        if (!operations)
            continue;
        ++answered;
        for (const Operation &operation : operations.value()) {
            if (isQualifyingDividend(operation)) {
                currentIds.insert(operation.id);
                dividends.append(operation);
            }
        }
    }
    const bool everyAccountAnswered = answered == accounts.size();

    if (!Config::boolValue(key(seededKey), false)) {
        // Record silently what is there now. A check that heard from no account at all knows
        // nothing, and recording that would have the next check announce the whole window.
        if (!accounts.isEmpty() && answered == 0)
            co_return;
        storeIds(currentIds);
        Preferences::shared().setValue(key(seededKey), true);
        co_return;
    }

    const QSet<QString> stored = storedIds();
    QList<Operation> fresh;
    for (const Operation &operation : std::as_const(dividends)) {
        if (!stored.contains(operation.id))
            fresh.append(operation);
    }
    if (fresh.isEmpty())
        co_return;

    // Stored before anything is announced. The list keeps to the current window, except when an
    // account did not answer: its ids are not in this check's, and dropping them would have its
    // old dividends announced again once it answers.
    storeIds(everyAccountAnswered ? currentIds : currentIds + stored);

    for (const Operation &operation : std::as_const(fresh)) {
        const std::optional<Instrument> instrument =
            co_await m_client->getInstrument(operation.figi, operation.instrumentUid);
        if (!self)
            co_return;
        notify(operation, instrument ? instrument->name : std::nullopt);
    }
}

void DividendNotifier::notify(const Operation &operation, const std::optional<QString> &company)
{
    const double amount = operation.payment ? operation.payment->doubleValue() : 0.0;

    std::optional<QString> name;
    if (company && !company->trimmed().isEmpty())
        name = company->trimmed();

    const QString owner = Config::ownerName();
    const QString greeting = owner.isEmpty() ? L10n::t(u"Ура!!!"_s, u"Hooray!!!"_s)
                                             : L10n::t(owner + u", ура!!!"_s, u"Hooray, "_s + owner + u"!!!"_s);

    NotificationSink &sink = m_sink ? *m_sink : NotificationSink::shared();
    sink.post(u"dividend-"_s + operation.id, L10n::t(u"💸 Дивиденды"_s, u"💸 Dividends"_s),
              announcement(greeting, Format::rub(amount), name));
    SpeechSpeaker::shared().speak(announcement(greeting, Format::rubSpoken(amount), name), speechPitch, speechRate);
}
