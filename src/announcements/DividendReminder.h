#pragma once

#include <QObject>
#include <QString>

#include <optional>

class NotificationSink;
class SpeechSpeaker;

// The reminder on the eve of a dividend's last buy date: "Завтра последний день купить SBER, чтобы
// получить дивиденды: ≈ 315 ₽ за 30 шт." / "Tomorrow is the last day to buy SBER for its
// dividend: ≈ 315 ₽ for 30 shares.", with the owner's name first when it is set; without the
// amount while amounts are hidden. Posted and spoken as the dividend news is. Whether and when
// it goes out is its caller's (the dividend calendar).
class DividendReminder : public QObject
{
    Q_OBJECT
public:
    // Each may be null (nothing posted, nothing spoken); both must outlive it.
    DividendReminder(NotificationSink *sink, SpeechSpeaker *speaker, QObject *parent = nullptr);

    struct Subject {
        QString id;      // the notification's identifier follows from it
        QString ticker;
        double pieces = 0;
        // The expected amount in roubles; none when it is only known in `currency`.
        std::optional<double> roubles;
        double amount = 0;
        QString currency;
    };

    // The written and the spoken text, in the current language, with `owner` (may be empty).
    static QString text(const Subject &subject, const QString &owner, bool hidden, bool spoken);

    // Posts and speaks it now (the owner's name and privacy read now).
    void announce(const Subject &subject);

private:
    NotificationSink *m_sink;
    SpeechSpeaker *m_speaker;
};
