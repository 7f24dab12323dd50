#pragma once

#include "broker/Models.h"
#include "settings/Keys.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class NotificationSink;
class SpeechSpeaker;
class TInvestClient;

// Tells the user when a dividend has been paid into one of the brokerage accounts: after each
// load it looks at the executed operations of the last 30 days, and every dividend payment whose
// operation id it has not seen before is posted as a desktop notification and spoken aloud.
//
// The ids already accounted for live in the preferences, with the accounts whose payments they
// cover. An account's first successful answer only records what is there, so neither a new
// installation nor an account heard from for the first time announces old payments. Runs on the
// main thread; the operations requests of one check go out together, the company lookups of the
// news one after the other.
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

    // `client` is shared with its owner and must outlive the watcher. `sink` and `speaker`: where
    // the news goes (each may be null: then it is not posted, or not spoken); both must outlive
    // the watcher.
    explicit DividendNotifier(TInvestClient *client, NotificationSink *sink = nullptr, SpeechSpeaker *speaker = nullptr,
                              QObject *parent = nullptr);
    ~DividendNotifier() override;

    // Desktop notification services on Linux have no permission model: there is nothing to ask.
    // Kept for the platforms that ask the user once before the first notification.
    void requestAuthorizationIfNeeded();

    // Looks for new dividends in `accounts` (the open ones) and announces each once, even when a
    // reply lists it twice. Only accounts recorded before this check are announced for; one that
    // answers for the first time is recorded silently. Never fails: an account whose operations
    // cannot be fetched is skipped for this check, and its stored ids stay. Everything is stored
    // before the first announcement goes out. `current` (when given) is asked once the answers
    // are in: false means they no longer belong to the accounts the user has now (another token
    // was saved meanwhile), and nothing is stored or announced.
    QCoro::Task<> check(QList<Account> accounts, std::function<bool()> current = {});

    // A dividend operation with a positive payment.
    static bool isQualifyingDividend(const Operation &operation);

private:
    // Posts and speaks the news of one dividend; `company` may be missing.
    void notify(const Operation &operation, const std::optional<QString> &company);

    TInvestClient *m_client;
    NotificationSink *m_sink;
    SpeechSpeaker *m_speaker;
};
