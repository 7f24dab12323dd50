#include "announcements/DividendNotifier.h"

#include "core/NotificationSink.h"
#include "core/Clock.h"
#include "settings/Config.h"
#include "core/Format.h"
#include "core/Localization.h"
#include "core/Logging.h"
#include "voice/SpeechSpeaker.h"

#include <QPointer>
#include <QSet>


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

DividendNotifier::DividendNotifier(NotificationSink *sink, SpeechSpeaker *speaker, QObject *parent)
    : QObject(parent)
    , m_sink(sink)
    , m_speaker(speaker)
{
}

DividendNotifier::~DividendNotifier() = default;

void DividendNotifier::requestAuthorizationIfNeeded()
{
}

QCoro::Task<> DividendNotifier::check(QPointer<Broker> broker, QStringList accounts, std::function<bool()> current)
{
    const QPointer<DividendNotifier> self(this);
    if (!broker)
        co_return;
    const QDateTime to = Clock::now();
    const QDateTime from = to.addSecs(-windowSeconds);

    // Each account's dividends, for the accounts that answered, in the order asked.
    const QList<AccountDividends> answers = co_await broker->dividends(accounts, from, to);
    if (!self)
        co_return;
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
            for (const QString &account : std::as_const(accounts))
                seededBefore.insert(account);
        }
    }

    QSet<QString> currentIds;
    QSet<QString> seededNow = seededBefore;
    QList<DividendPayment> fresh;
    QSet<QString> freshIds;
    bool accountSeededNow = false;
    for (const AccountDividends &answer : answers) {
        const bool announces = seededBefore.contains(answer.accountId);
        if (!announces) {
            seededNow.insert(answer.accountId);
            accountSeededNow = true;
        }
        for (const DividendPayment &payment : answer.payments) {
            currentIds.insert(payment.id);
            if (announces && !stored.contains(payment.id) && !freshIds.contains(payment.id)) {
                freshIds.insert(payment.id);
                fresh.append(payment);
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

    for (const DividendPayment &payment : std::as_const(fresh)) {
        if (!broker)
            co_return;
        const std::optional<QString> company = co_await broker->companyName(payment);
        if (!self)
            co_return;
        notify(payment, company);
    }
}

void DividendNotifier::notify(const DividendPayment &payment, const std::optional<QString> &company)
{
    const double amount = payment.amount;

    std::optional<QString> name;
    if (company && !company->trimmed().isEmpty())
        name = company->trimmed();

    const QString owner = Config::ownerName();
    const QString greeting = owner.isEmpty() ? L10n::t(u"Ура!!!"_s, u"Hooray!!!"_s)
                                             : L10n::t(owner + u", ура!!!"_s, u"Hooray, "_s + owner + u"!!!"_s);

    const bool hidden = Config::read(Keys::privacyMode);
    const auto amountText = [hidden](const QString &text) { return hidden ? std::nullopt : std::optional(text); };

    qCDebug(lcAnnouncements) << "announcing dividend" << payment.id;
    if (m_sink)
        m_sink->post(u"dividend-"_s + payment.id, L10n::t(u"💸 Дивиденды"_s, u"💸 Dividends"_s),
                     announcement(greeting, amountText(Format::rub(amount)), name));
    if (m_speaker)
        m_speaker->speak(announcement(greeting, amountText(Format::rubSpoken(amount)), name), speechPitch, speechRate);
}
