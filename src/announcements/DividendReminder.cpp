/*
 * Words one sentence about a dividend's last buy day and hands it to the notification sink and the
 * speaker. announce() reads the owner's name and the privacy setting once and calls text() for
 * each channel, so both agree on these and differ only in how the amount is worded. Nothing here
 * remembers earlier reminders: a second call for the same subject posts and speaks again.
 */
#include "announcements/DividendReminder.h"

#include "announcements/DividendNotifier.h"
#include "core/Format.h"
#include "core/Localization.h"
#include "core/Logging.h"
#include "core/NotificationSink.h"
#include "settings/Config.h"
#include "voice/SpeechSpeaker.h"

using namespace Qt::StringLiterals;

DividendReminder::DividendReminder(NotificationSink *sink, SpeechSpeaker *speaker, QObject *parent)
    : QObject(parent)
    , m_sink(sink)
    , m_speaker(speaker)
{
}

QString DividendReminder::text(const Subject &subject, const QString &owner, bool hidden, bool spoken)
{
    QString sentence = L10n::t(u"Завтра последний день купить "_s + subject.ticker + u", чтобы получить дивиденды"_s,
                               u"Tomorrow is the last day to buy "_s + subject.ticker + u" for its dividend"_s);
    // Hiding amounts drops the number of shares too, not just the money.
    if (!hidden) {
        QString amount;
        // Roubles win when known; otherwise the spoken text also gets the plain number and
        // `currency` as written.
        if (subject.roubles)
            amount = spoken ? Format::rubSpoken(*subject.roubles) : Format::rub(*subject.roubles);
        else
            amount = Format::grouped(subject.amount, 2) + u' ' + subject.currency;
        const QString pieces = Format::grouped(subject.pieces, 2);
        if (spoken)
            sentence += L10n::t(u": примерно "_s + amount + u" за "_s + pieces + u" штук"_s,
                                u": about "_s + amount + u" for "_s + pieces + u" shares"_s);
        else
            sentence += L10n::t(u": ≈ "_s + amount + u" за "_s + pieces + u" шт."_s,
                                u": ≈ "_s + amount + u" for "_s + pieces + u" shares"_s);
    }
    // The Russian written form already ends in "шт.", so a full stop added blindly would double
    // it.
    if (!sentence.endsWith(u'.'))
        sentence += u'.';
    // The sentence starts with a fixed word, so it has a first character to lower.
    if (owner.isEmpty())
        return sentence;
    // The owner's name first, as the alerts address the owner; our own first word then goes on
    // in lower case.
    sentence[0] = sentence[0].toLower();
    return owner + u", "_s + sentence;
}

void DividendReminder::announce(const Subject &subject)
{
    const QString owner = Config::ownerName();
    const bool hidden = Config::read(Keys::privacyMode);
    qCDebug(lcAnnouncements) << "reminding of the last buy day of" << subject.ticker;
    // The prefix keeps this identifier apart from the "dividend-" one of the payment news with the
    // same id.
    if (m_sink)
        m_sink->post(u"dividend-reminder-"_s + subject.id, L10n::t(u"💸 Дивиденды"_s, u"💸 Dividends"_s),
                     text(subject, owner, hidden, false));
    if (m_speaker)
        m_speaker->speak(text(subject, owner, hidden, true), DividendNotifier::speechPitch, DividendNotifier::speechRate);
}
