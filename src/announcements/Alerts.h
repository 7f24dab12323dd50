#pragma once

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class NotificationSink;
class SpeechSpeaker;

// Alerts: rules the user sets on the portfolio's total, its change for the day and the day's
// change of any position, judged after every complete load and announced like a dividend (a
// desktop notification and the same sentence spoken).
//
// A rule fires when it is armed and its condition holds; it then disarms and re-arms once the
// condition has been false again by a margin (0.5 % of a total threshold, 0.2 percentage points
// of a percent threshold), so a value wobbling around its threshold is announced once. The rules
// on the day's change announce one move of one trading day once: they also re-arm when the
// broker's day (the date in Moscow) has changed since they fired and the day's figure is no
// longer the one they last saw on that day (after the date changes the broker shows the last
// session's figure until the next session moves it, over a weekend too), never by the local
// clock. A position rule keeps this state per position (account id + "/" + FIGI): the positions
// that announced and are waiting to re-arm. A rule that is switched off announces nothing, but
// still re-arms.
//
// Stored under the preference "alerts" as a JSON array of
//   {"id": text, "kind": text, "value": number, "on": bool, "armed": bool, "disarmed": [text],
//    "fired": {"day": "yyyy-MM-dd", "figure": number}}
// with the kinds below; "disarmed" only for the position kinds. "fired" only while a day rule
// waits to re-arm: the broker's day it fired on and the figure it last saw on that day (for the
// position kinds an object of those per position key). A day rule without it (stored by an
// earlier version) re-arms on the broker's next day alone. An entry this version cannot read
// (another kind, a field it does not know) is kept as it is.
namespace Alerts {

enum class Kind { totalAbove, totalBelow, dayAbove, dayBelow, positionDayAbove, positionDayBelow };

inline constexpr Kind allKinds[] = {Kind::totalAbove,       Kind::totalBelow,      Kind::dayAbove,
                                    Kind::dayBelow,         Kind::positionDayAbove, Kind::positionDayBelow};

QString rawValue(Kind kind);
std::optional<Kind> kindFromRaw(const QString &raw);
// The rules on the position's change for the day.
bool isPositionKind(Kind kind);
// Rules whose value is a percentage (else roubles).
bool isPercentKind(Kind kind);

// The largest percentage a rule takes.
inline constexpr double maxPercent = 1000;
// The re-arming margins.
inline constexpr double totalMarginFraction = 0.005;
inline constexpr double percentMarginPoints = 0.2;

// What a day rule fired on: the broker's day, and the day's figure as last seen on that day.
struct Fired {
    QDate day;
    double figure = 0;
    bool operator==(const Fired &) const = default;
};

struct Rule {
    QString id;
    std::optional<Kind> kind; // none: a kind this version does not know (kept, never judged)
    double value = 0;         // roubles, or percent (unsigned: "below" means below −value)
    bool on = true;
    bool armed = true;
    QStringList disarmed;
    std::optional<Fired> fired;         // the day kinds, while disarmed
    QHash<QString, Fired> firedPositions; // the position kinds: per position waiting to re-arm
    QJsonObject stored; // the entry as read, so what this version does not know survives

    // A new rule: armed, with a fresh id.
    static Rule make(Kind kind, double value);
    // None when `json` is not an object.
    static std::optional<Rule> fromJson(const QJsonValue &json);
    QJsonObject toJson() const;
    bool operator==(const Rule &) const = default;
};

QList<Rule> fromJson(const QJsonArray &array);
QJsonArray toJson(const QList<Rule> &rules);

// The rules in the preferences, and storing them.
QList<Rule> stored();
void store(const QList<Rule> &rules);

// The value typed for a rule of `kind`, or why it cannot be taken (in the current language):
// empty, not a number, a negative amount, a percentage over maxPercent. A comma may stand for the
// decimal point; spaces between digit groups are ignored; a percentage may carry its sign.
struct Input {
    std::optional<double> value;
    QString error;
};
Input parseValue(Kind kind, const QString &text);

// What a rule says in the panel: "Портфель выше 1 900 000 ₽", "Any position's day rise over 5.00 %";
// with `hideAmounts` the amount is masked.
QString title(const Rule &rule, bool hideAmounts);
// The kinds' names for the panel's picker.
QString kindTitle(Kind kind);

// A position as a complete load sees it.
struct PositionDay {
    QString key;   // account id + "/" + FIGI
    QString label; // the ticker, or the FIGI without one
    double percent = 0;
};

// What one complete load shows.
struct Reading {
    double total = 0;
    // The day's change in percent of the value before it (the metal on neither side); none when
    // that value is 0.
    std::optional<double> dayPercent;
    QList<PositionDay> positions;
    QDate day; // the broker's date of the load (brokerDate)
};

// The broker's day at `moment`: the date in Moscow, where the exchange keeps its sessions.
QDate brokerDate(const QDateTime &moment);

struct Announcement {
    QString ruleId;
    QString written; // the notification's body
    QString spoken;
};

// Judges `rules` against `reading`, changing their states; what fires, in rule order (and
// position order within a rule). `newDay`: the broker's day has changed since the last
// judgement; only a day rule that does not know what it fired on (stored by an earlier version)
// re-arms on that alone. `hideAmounts`: the total sentences leave the amounts out. `owner`: the
// name the sentences begin with ("" for none).
QList<Announcement> judge(QList<Rule> &rules, const Reading &reading, bool newDay, bool hideAmounts,
                          const QString &owner);

} // namespace Alerts

// Judges the stored rules after each complete load of the running program, stores their new
// states before anything is announced, and posts and speaks what fired. Runs on the main thread.
class AlertWatcher : public QObject
{
    Q_OBJECT
public:
    static constexpr float speechPitch = 1.15f;
    static constexpr float speechRate = 0.36f;

    // `sink` and `speaker` may be null (then nothing is posted, or spoken); both must outlive it.
    AlertWatcher(NotificationSink *sink, SpeechSpeaker *speaker, QObject *parent = nullptr);

    void judge(const Alerts::Reading &reading);

private:
    NotificationSink *m_sink;
    SpeechSpeaker *m_speaker;
};
