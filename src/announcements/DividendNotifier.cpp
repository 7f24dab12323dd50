#include "announcements/DividendNotifier.h"

#include "broker/TInvestClient.h"
#include "core/NotificationSink.h"
#include "core/Clock.h"
#include "settings/Config.h"
#include "core/Format.h"
#include "core/Localization.h"
#include "core/Logging.h"
#include "voice/SpeechSpeaker.h"

#include <QPointer>
#include <QSet>

#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The stored ids; anything but an array of texts counts as none.
QSet<QString> storedIds()
{
    const QStringList ids = Config::read(Keys::dividendSeenIds).value_or(QStringList());
    return QSet<QString>(ids.begin(), ids.end());
}

// Stored sorted, so the same ids make the same file.
void storeIds(const QSet<QString> &ids)
{
    QStringList list(ids.begin(), ids.end());
    list.sort();
    Config::write(Keys::dividendSeenIds, list);
}

// "Hooray, N!!! You received dividends in the amount of A, from C!" and its Russian form; with
// no amount (amounts hidden) "Hooray, N!!! You received dividends from C!".
QString announcement(const QString &greeting, const std::optional<QString> &amount, const std::optional<QString> &company)
{
    if (!amount) {
        QString text = greeting + L10n::t(u" Пришли дивиденды"_s, u" You received dividends"_s);
        if (company)
            text += L10n::t(u" от компании "_s, u" from "_s) + *company;
        return text + u'!';
    }
    QString text = greeting
        + L10n::t(u" Пришли дивиденды в сумме "_s, u" You received dividends in the amount of "_s) + *amount;
    if (company)
        text += L10n::t(u", от компании "_s, u", from "_s) + *company;
    return text + u'!';
}

} // namespace

DividendNotifier::DividendNotifier(TInvestClient *client, NotificationSink *sink, SpeechSpeaker *speaker,
                                   QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_sink(sink)
    , m_speaker(speaker)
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

QCoro::Task<> DividendNotifier::check(QList<Account> accounts, std::function<bool()> current)
{
    const QPointer<DividendNotifier> self(this);
    const QDateTime to = Clock::now();
    const QDateTime from = to.addSecs(-windowSeconds);

    // The requests go out together; the answers are taken in account order.
    std::vector<QCoro::Task<Result<QList<Operation>>>> requests;
    requests.reserve(accounts.size());
    for (const Account &account : std::as_const(accounts))
        requests.push_back(m_client->getOperations(account.id, from, to));

    // Each account's qualifying dividends, for the accounts that answered, in the order asked.
    QList<std::pair<QString, QList<Operation>>> answers;
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        const Account &account = accounts.at(i);
        auto operations = co_await requests[size_t(i)];
        if (!self)
            co_return;
        if (!operations) {
            qCDebug(lcAnnouncements) << "dividend check skips account" << account.id << "this time";
            continue;
        }
        QList<Operation> dividends;
        for (const Operation &operation : operations.value()) {
            if (isQualifyingDividend(operation))
                dividends.append(operation);
        }
        answers.append({account.id, dividends});
    }
    // A check that heard from no account knows nothing: the stored state stays as it is.
    if (answers.isEmpty())
        co_return;
    if (current && !current()) {
        qCDebug(lcAnnouncements) << "dividend check dropped: the token changed while it ran";
        co_return;
    }

    const bool wasSeeded = Config::read(Keys::dividendSeeded);
    QSet<QString> seededBefore;
    QSet<QString> stored;
    if (wasSeeded) {
        stored = storedIds();
        if (const auto list = Config::read(Keys::dividendSeededAccounts)) {
            seededBefore = QSet<QString>(list->begin(), list->end());
        } else {
            // Recorded before accounts were kept apart: every account checked now was covered.
            for (const Account &account : std::as_const(accounts))
                seededBefore.insert(account.id);
        }
    }

    QSet<QString> currentIds;
    QSet<QString> seededNow = seededBefore;
    QList<Operation> fresh;
    QSet<QString> freshIds;
    bool accountSeededNow = false;
    for (const auto &[account, dividends] : std::as_const(answers)) {
        const bool announces = seededBefore.contains(account);
        if (!announces) {
            seededNow.insert(account);
            accountSeededNow = true;
        }
        for (const Operation &operation : dividends) {
            currentIds.insert(operation.id);
            if (announces && !stored.contains(operation.id) && !freshIds.contains(operation.id)) {
                freshIds.insert(operation.id);
                fresh.append(operation);
            }
        }
    }

    // Stored before anything is announced. The list keeps to the current window, except when an
    // account did not answer: its ids are not in this check's, and dropping them would have its
    // old dividends announced again once it answers. With nothing new and no account recorded for
    // the first time, the list stays as it is.
    if (!fresh.isEmpty() || accountSeededNow || !wasSeeded) {
        const bool everyAccountAnswered = answers.size() == accounts.size();
        storeIds(everyAccountAnswered ? currentIds : currentIds + stored);
    }
    QStringList seededList(seededNow.begin(), seededNow.end());
    seededList.sort();
    if (Config::read(Keys::dividendSeededAccounts) != std::optional<QStringList>(seededList))
        Config::write(Keys::dividendSeededAccounts, seededList);
    if (!wasSeeded)
        Config::write(Keys::dividendSeeded, true);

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

    const bool hidden = Config::read(Keys::privacyMode);
    const auto amountText = [hidden](const QString &text) { return hidden ? std::nullopt : std::optional(text); };

    qCDebug(lcAnnouncements) << "announcing dividend operation" << operation.id;
    if (m_sink)
        m_sink->post(u"dividend-"_s + operation.id, L10n::t(u"💸 Дивиденды"_s, u"💸 Dividends"_s),
                     announcement(greeting, amountText(Format::rub(amount)), name));
    if (m_speaker)
        m_speaker->speak(announcement(greeting, amountText(Format::rubSpoken(amount)), name), speechPitch, speechRate);
}
