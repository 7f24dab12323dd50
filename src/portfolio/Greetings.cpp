// The store's side of the spoken greetings: the scheduler owned by the store sets the timers;
// the store applies the 120-second rule, composes the text from its summary and speaks it.
#include "portfolio/PortfolioStore.h"

#include "core/Clock.h"
#include "voice/SpeechSpeaker.h"

void PortfolioStore::scheduleGreetings()
{
    m_greetings->schedule();
}

QList<PortfolioStore::ScheduledGreeting> PortfolioStore::scheduledGreetings() const
{
    return m_greetings->scheduled();
}

std::optional<QDateTime> PortfolioStore::nextGreetingMoment(int hour, int minute, const QDateTime &now)
{
    return GreetingScheduler::nextMoment(hour, minute, now);
}

void PortfolioStore::greetingTimerFired(bool morning, const QDateTime &due)
{
    m_greetings->timerFired(morning, due);
}

// The repeat rule is kept per kind, so one greeting never holds back the other.
void PortfolioStore::speakGreeting(bool morning)
{
    const double now = Clock::nowSeconds();
    const QString key = GreetingScheduler::kindKey(morning);
    const auto last = m_lastGreetingSpeakAt.constFind(key);
    if (last != m_lastGreetingSpeakAt.cend() && now - *last < greetingRepeatSeconds)
        return;
    // Noted before the text is composed: that may wait for a load, and a second call in the
    // meantime must already find the time. A greeting that ends up without text uses up its turn
    // as well.
    m_lastGreetingSpeakAt.insert(key, now);
    QPointer<SpeechSpeaker> speaker(m_services.speaker);
    QCoro::connect(composeGreeting(morning), this, [speaker](const std::optional<QString> &text) {
        if (text && speaker)
            speaker->speak(*text, greetingPitch, greetingRate);
    });
}

QCoro::Task<std::optional<QString>> PortfolioStore::composeGreeting(bool morning)
{
    // The store may be destroyed while the load is awaited, so no member is touched after it until
    // this pointer has been checked.
    QPointer<PortfolioStore> self(this);
    if (!m_summary) {
        co_await load();
        if (!self)
            co_return std::nullopt;
    }
    // A load can end without a summary, for one when there is no token; then nothing is spoken.
    if (!m_summary)
        co_return std::nullopt;
    co_return greetingText(morning, *m_summary);
}

QString PortfolioStore::greetingText(bool morning, const Summary &summary)
{
    return GreetingScheduler::text(morning, summary.totalValue, summary.change24hAmount, summary.change24hPercent);
}
