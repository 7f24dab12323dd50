#pragma once

#include "broker/Broker.h"
#include "settings/Keys.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class NotificationSink;
class SpeechSpeaker;

// Tells the user when a dividend has been paid into one of the brokerage accounts: after each
// load it asks the broker for the dividends of the last 30 days, and every payment whose id it has
// not seen before is posted as a desktop notification and spoken aloud.
//
// The ids already accounted for live in the preferences, with the accounts whose payments they
// cover. An account's first successful answer only records what is there, so neither a new
// installation nor an account heard from for the first time announces old payments. Runs on the
// main thread; the broker is asked once for the dividends of every account, and then for the
// company of each piece of news, one after the other.
class DividendNotifier : public QObject
{
    Q_OBJECT
public:
    // Preference keys: the ids (array of texts), whether the first check that heard from any
    // account has run (boolean), and the accounts whose ids have been recorded (array of texts).
    // Without `seeded` the other two are not read: the next check starts over. With `seeded` but
    // no list of accounts (written before there was one), every account checked counts as
    // recorded.
    static constexpr auto seenKey = Keys::dividendSeenIds.name.data();
    static constexpr auto seededKey = Keys::dividendSeeded.name.data();
    static constexpr auto seededAccountsKey = Keys::dividendSeededAccounts.name.data();
    // How far back a check looks: 30 days.
    static constexpr qint64 windowSeconds = 2'592'000;
    // How the news is spoken: a little higher and slower than normal speech.
    static constexpr float speechPitch = 1.15f;
    static constexpr float speechRate = 0.36f;

    // `sink` and `speaker`: where the news goes (each may be null: then it is not posted, or not
    // spoken); both must outlive the watcher.
    explicit DividendNotifier(NotificationSink *sink = nullptr, SpeechSpeaker *speaker = nullptr,
                              QObject *parent = nullptr);
    ~DividendNotifier() override;

    // Desktop notification services on Linux have no permission model: there is nothing to ask.
    // Kept for the platforms that ask the user once before the first notification.
    void requestAuthorizationIfNeeded();

    // Looks for new dividends of `accountIds` (the open accounts) at `broker` and announces each
    // once, even when an answer lists it twice. Only accounts recorded before this check are
    // announced for; one that answers for the first time is recorded silently. Never fails: an
    // account whose dividends cannot be fetched is skipped for this check, and its stored ids stay.
    // Everything is stored before the first announcement goes out. `current` (when given) is asked
    // once the answers are in: false means they no longer belong to the accounts the user has now
    // (another token was saved meanwhile), and nothing is stored or announced.
    QCoro::Task<> check(QPointer<Broker> broker, QStringList accountIds, std::function<bool()> current = {});

private:
    // Posts and speaks the news of one dividend; `company` may be missing.
    void notify(const DividendPayment &payment, const std::optional<QString> &company);

    NotificationSink *m_sink;
    SpeechSpeaker *m_speaker;
};
