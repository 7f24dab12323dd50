/*
 * Turns one reading of a portfolio (its total, its change for the day, the change of each
 * position) into announcements by checking it against a list of saved rules. Control enters at
 * AlertWatcher::judge, which loads the rules, lets Alerts::judge change them in place, writes them
 * back if their state moved, and then posts and speaks the results. Small helpers decide whether a
 * rule may speak, and the sentence builders word the outcome in Russian or English. The waiting
 * state lives in the rules themselves, so it lasts between runs through their JSON form. A rule
 * may have no kind, so check that before using *rule.kind.
 */
#include "announcements/Alerts.h"

#include "core/Format.h"
#include "core/Localization.h"
#include "core/Logging.h"
#include "core/NotificationSink.h"
#include "settings/Config.h"
#include "voice/SpeechSpeaker.h"

#include <QLocale>
#include <QTimeZone>
#include <QUuid>

#include <cmath>

using namespace Qt::StringLiterals;

namespace Alerts {

namespace {

struct KindName {
    Kind kind;
    QLatin1StringView raw;
};

// These texts are the stored form of the kinds and serve both directions, rawValue and
// kindFromRaw. Changing one turns saved rules of that kind into unknown entries, and an enumerator
// without a row here is written with an empty kind.
constexpr KindName kindNames[] = {
    {Kind::totalAbove, "totalAbove"_L1},
    {Kind::totalBelow, "totalBelow"_L1},
    {Kind::dayAbove, "dayAbove"_L1},
    {Kind::dayBelow, "dayBelow"_L1},
    {Kind::positionDayAbove, "positionDayAbove"_L1},
    {Kind::positionDayBelow, "positionDayBelow"_L1},
};

bool isAbove(Kind kind)
{
    return kind == Kind::totalAbove || kind == Kind::dayAbove || kind == Kind::positionDayAbove;
}

// The rules that watch a figure of the day, which starts afresh every day.
bool isDayKind(Kind kind)
{
    // Written as an exclusion, like isPercentKind, so a kind added to the enum counts as a day
    // kind and a percent kind until both tests are changed.
    return kind != Kind::totalAbove && kind != Kind::totalBelow;
}

// The threshold on the watched figure's own scale: "below X %" watches for −X %.
double threshold(const Rule &rule)
{
    // A dayBelow rule of 2 gives −2, while a totalBelow rule of 100 000 stays 100 000.
    return isPercentKind(*rule.kind) && !isAbove(*rule.kind) ? -rule.value : rule.value;
}

// A total rule's margin grows with its value, a percent rule's is fixed: 1 000 000 gives 5 000
// roubles, while 2 % and 50 % both give 0.2 points. The fabs keeps the margin from turning
// negative, which would let holds and clearlyFalse be true together.
double margin(const Rule &rule)
{
    return isPercentKind(*rule.kind) ? percentMarginPoints : std::fabs(rule.value) * totalMarginFraction;
}

bool holds(const Rule &rule, double figure)
{
    // Both comparisons are strict, so a figure exactly on the threshold does not fire: a dayAbove
    // rule of 2 ignores 2.00 and fires at 2.01.
    return isAbove(*rule.kind) ? figure > threshold(rule) : figure < threshold(rule);
}

// False again, by the margin.
bool clearlyFalse(const Rule &rule, double figure)
{
    // A dayBelow rule of 2 is clearly false from −1.8 upwards, and a totalAbove rule of 1 000 000
    // at 995 000 or less. In the gap, say at −1.9, neither this nor holds is true, which is what
    // keeps a wobble from re-arming the rule.
    return isAbove(*rule.kind) ? figure <= threshold(rule) - margin(rule) : figure >= threshold(rule) + margin(rule);
}

// {"day": "yyyy-MM-dd", "figure": number}; none when either is missing or wrong.
std::optional<Fired> firedFromJson(const QJsonValue &json)
{
    // A value of another type becomes an empty object here, so a wrong shape ends at the date
    // check below and yields none. A date that does not exist, such as 2024-02-30, ends there too.
    const QJsonObject object = json.toObject();
    const QDate day = QDate::fromString(object.value(u"day"_s).toString(), Qt::ISODate);
    const QJsonValue figure = object.value(u"figure"_s);
    if (!day.isValid() || !figure.isDouble() || !std::isfinite(figure.toDouble()))
        return std::nullopt;
    return Fired{day, figure.toDouble()};
}

QJsonObject firedToJson(const Fired &fired)
{
    return {{u"day"_s, fired.day.toString(Qt::ISODate)}, {u"figure"_s, fired.figure}};
}

// The same figure as far as an announcement tells (to the hundredth of a per cent).
bool sameFigure(double a, double b)
{
    // Counts in whole hundredths, with the sign kept: 3.101 and 3.104 both round to 310 and are
    // the same figure, while 3.104 and 3.106 give 310 and 311 and are not.
    return std::llround(a * 100) == std::llround(b * 100);
}

// Whether a day rule (or one position of it) that fired on `fired` may fire again on `reading`'s
// `figure`: false again by the margin, or a move of the broker's next day. Without a record of
// what it fired on (an earlier version's state), the broker's next day alone.
bool rearms(const Rule &rule, const std::optional<Fired> &fired, const QDate &day, double figure, bool newDay)
{
    // Tested first and without looking at the date, so a move that recedes by the margin and comes
    // back can be announced again within one day.
    if (clearlyFalse(rule, figure))
        return true;
    if (!fired)
        return newDay;
    // Both parts are needed. A dayAbove rule of 2 fired on Friday at 3.10: Saturday's reading
    // still shows 3.10, so it keeps waiting; Monday's 2.60 is a new figure on a new day, so it
    // re-arms and, being above 2, fires again.
    return day != fired->day && !sameFigure(figure, fired->figure);
}

// "2.10 %": the size of a change, its direction told by the words around it. `space` goes
// between the number and the sign.
QString writtenPercent(double value, QChar space = u' ')
{
    return QString::asprintf("%.2f", std::fabs(value)) + space + u'%';
}

// The owner's name and a comma before a sentence; a sentence that starts with one of our own
// words then goes on in lower case ("Ведан, портфель ..."), a ticker stays as it is.
QString addressed(const QString &owner, const QString &sentence, bool ownWordFirst)
{
    if (owner.isEmpty())
        return sentence;
    QString rest = sentence;
    // The empty check guards rest[0], and only that first character changes.
    if (ownWordFirst && !rest.isEmpty())
        rest[0] = rest[0].toLower();
    return owner + u", "_s + rest;
}

// `limit` in the case its verb asks for (accusative after "превысил", genitive after "ниже"),
// `now` in the nominative.
QString totalSentence(bool above, const QString &limit, const QString &now)
{
    return above ? L10n::t(u"Портфель превысил "_s + limit + u": сейчас "_s + now + u'.',
                           u"Your portfolio rose above "_s + limit + u": now "_s + now + u'.')
                 : L10n::t(u"Портфель опустился ниже "_s + limit + u": сейчас "_s + now + u'.',
                           u"Your portfolio fell below "_s + limit + u": now "_s + now + u'.');
}

QString hiddenTotalSentence(bool above)
{
    return above ? L10n::t(u"Портфель превысил заданный порог."_s, u"Your portfolio rose above your threshold."_s)
                 : L10n::t(u"Портфель опустился ниже заданного порога."_s,
                           u"Your portfolio fell below your threshold."_s);
}

// `change`: the size of the change as it follows the verb, "на" included in Russian ("на 2.10 %",
// "на две целых одну десятую процента"; "2.10 %" in English).
QString daySentence(bool up, const QString &change)
{
    return up ? L10n::t(u"Портфель за день вырос "_s + change + u'.', u"Your portfolio is up "_s + change + u" today."_s)
              : L10n::t(u"Портфель за день упал "_s + change + u'.', u"Your portfolio is down "_s + change + u" today."_s);
}

QString positionSentence(const QString &label, bool up, const QString &change)
{
    return up ? L10n::t(label + u" за день вырос "_s + change + u'.', label + u" is up "_s + change + u" today."_s)
              : L10n::t(label + u" за день упал "_s + change + u'.', label + u" is down "_s + change + u" today."_s);
}

// The written size of a change after its verb: "на 2.10 %" / "2.10 %".
QString writtenChange(double percent)
{
    const QString written = writtenPercent(percent);
    return L10n::t(u"на "_s + written, written);
}

Announcement totalAnnouncement(const Rule &rule, double total, bool hideAmounts, const QString &owner)
{
    // With hidden amounts the function returns before either amount is formatted, so neither the
    // written nor the spoken text can carry the limit or the total.
    const bool above = rule.kind == Kind::totalAbove;
    if (hideAmounts) {
        const QString text = addressed(owner, hiddenTotalSentence(above), true);
        return {rule.id, text, text};
    }
    // The grammatical case must follow the same `above` that selects the verb in totalSentence;
    // changing one without the other breaks the spoken Russian sentence.
    const QString spokenLimit = above ? Format::rubSpokenAccusative(rule.value) : Format::rubSpokenGenitive(rule.value);
    return {rule.id, addressed(owner, totalSentence(above, Format::rub(rule.value), Format::rub(total)), true),
            addressed(owner, totalSentence(above, spokenLimit, Format::rubSpoken(total)), true)};
}

Announcement dayAnnouncement(const Rule &rule, double percent, const QString &owner)
{
    // The size is printed without its sign, so this flag alone carries the direction. It comes
    // from the figure; for a rule with a non-negative value it agrees with the kind, because holds
    // needs a figure above the value or below its negative.
    const bool up = percent >= 0;
    return {rule.id, addressed(owner, daySentence(up, writtenChange(percent)), true),
            addressed(owner, daySentence(up, Format::pctSpokenChange(percent)), true)};
}

Announcement positionAnnouncement(const Rule &rule, const PositionDay &position, const QString &owner)
{
    const bool up = position.percent >= 0;
    // The label opens the sentence, so addressed gets false and leaves its capitals alone.
    return {rule.id, addressed(owner, positionSentence(position.label, up, writtenChange(position.percent)), false),
            addressed(owner, positionSentence(position.label, up, Format::pctSpokenChange(position.percent)), false)};
}

} // namespace

QString rawValue(Kind kind)
{
    for (const KindName &name : kindNames) {
        if (name.kind == kind)
            return QString(name.raw);
    }
    return {};
}

// The match is exact and case-sensitive. Rule::fromJson passes a none on as a rule without a kind.
std::optional<Kind> kindFromRaw(const QString &raw)
{
    for (const KindName &name : kindNames) {
        if (raw == name.raw)
            return name.kind;
    }
    return std::nullopt;
}

bool isPositionKind(Kind kind)
{
    return kind == Kind::positionDayAbove || kind == Kind::positionDayBelow;
}

// Decides more than the unit: the sign of the threshold, the kind of margin, which figure judge
// reads and how typed text is parsed all follow from it.
bool isPercentKind(Kind kind)
{
    return kind != Kind::totalAbove && kind != Kind::totalBelow;
}

// `on` and `armed` keep their default of true, so a rule whose condition already holds fires at
// the first reading judged after it is stored.
Rule Rule::make(Kind kind, double value)
{
    Rule rule;
    rule.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    rule.kind = kind;
    rule.value = value;
    return rule;
}

// Reads leniently: a missing "on" or "armed" counts as true, and entries of "disarmed" that are
// not text are skipped. An unknown kind or an unusable value only leaves the kind unset, which
// makes judge pass the rule over and toJson return the entry untouched.
std::optional<Rule> Rule::fromJson(const QJsonValue &json)
{
    if (!json.isObject())
        return std::nullopt;
    Rule rule;
    rule.stored = json.toObject();
    rule.id = rule.stored.value(u"id"_s).toString();
    rule.kind = kindFromRaw(rule.stored.value(u"kind"_s).toString());
    const QJsonValue value = rule.stored.value(u"value"_s);
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        rule.kind.reset(); // nothing to judge against: kept, never judged
    // A missing or non-numeric value reads as 0; the reset above keeps that 0 from being taken for
    // a real threshold.
    rule.value = value.toDouble();
    rule.on = rule.stored.value(u"on"_s).toBool(true);
    rule.armed = rule.stored.value(u"armed"_s).toBool(true);
    for (const QJsonValue &key : rule.stored.value(u"disarmed"_s).toArray()) {
        if (key.isString())
            rule.disarmed.append(key.toString());
    }
    const QJsonObject fired = rule.stored.value(u"fired"_s).toObject();
    // The kind has to be settled before this point, because it decides which shape "fired" has. A
    // position record that does not parse is dropped while its key stays in `disarmed`, so that
    // position re-arms on the margin or on newDay.
    if (rule.kind && isPositionKind(*rule.kind)) {
        for (auto it = fired.begin(); it != fired.end(); ++it) {
            if (const auto one = firedFromJson(it.value()))
                rule.firedPositions.insert(it.key(), *one);
        }
    } else if (rule.kind && isDayKind(*rule.kind)) {
        rule.fired = firedFromJson(fired);
    }
    return rule;
}

QJsonObject Rule::toJson() const
{
    // Building on the stored entry carries unknown fields through, but old keys come along too.
    // That is why "disarmed" and "fired" are removed explicitly below: otherwise a re-armed rule
    // would write its finished record back.
    QJsonObject object = stored;
    if (!kind)
        return object; // not ours to rewrite
    object.insert(u"id"_s, id);
    object.insert(u"kind"_s, rawValue(*kind));
    object.insert(u"value"_s, value);
    object.insert(u"on"_s, on);
    object.insert(u"armed"_s, armed);
    if (isPositionKind(*kind))
        object.insert(u"disarmed"_s, QJsonArray::fromStringList(disarmed));
    else
        object.remove(u"disarmed"_s);
    QJsonObject firedObject;
    if (isPositionKind(*kind)) {
        for (auto it = firedPositions.begin(); it != firedPositions.end(); ++it)
            firedObject.insert(it.key(), firedToJson(it.value()));
    } else if (fired) {
        firedObject = firedToJson(*fired);
    }
    if (firedObject.isEmpty())
        object.remove(u"fired"_s);
    else
        object.insert(u"fired"_s, firedObject);
    return object;
}

QList<Rule> fromJson(const QJsonArray &array)
{
    QList<Rule> rules;
    for (const QJsonValue &entry : array) {
        // Entries that are not objects are left out, so the next store of this list drops them
        // from the preferences.
        if (auto rule = Rule::fromJson(entry))
            rules.append(*rule);
    }
    return rules;
}

QJsonArray toJson(const QList<Rule> &rules)
{
    QJsonArray array;
    for (const Rule &rule : rules)
        array.append(rule.toJson());
    return array;
}

QList<Rule> stored()
{
    return fromJson(Config::read(Keys::alerts).value_or(QJsonArray()));
}

// Replaces the whole array, so pass the full list, including the rules without a kind that
// stored() returned.
void store(const QList<Rule> &rules)
{
    Config::write(Keys::alerts, toJson(rules));
}

// For a dayBelow rule "−2,5 %" becomes "−2,5%", then "−2.5%", then "-2.5%", then "-2.5", and with
// the agreeing sign dropped "2.5". The order matters: the typographic minus must be a plain one
// before the sign test.
Input parseValue(Kind kind, const QString &text)
{
    QString cleaned = text.trimmed();
    cleaned.remove(u' ').remove(QChar(0x00A0)).remove(QChar(0x202F));
    cleaned.replace(u',', u'.');
    cleaned.replace(QChar(0x2212), u'-'); // the typographic minus
    if (isPercentKind(kind)) {
        cleaned.remove(u'%');
        // The direction is the kind's; a sign that agrees with it may be typed.
        if (cleaned.startsWith(u'+') || (!isAbove(kind) && cleaned.startsWith(u'-')))
            cleaned.remove(0, 1);
    } else {
        cleaned.remove(u"₽"_s);
    }
    if (cleaned.isEmpty())
        return {std::nullopt, L10n::t(u"Введите значение."_s, u"Enter a value."_s)};
    bool ok = false;
    // The C locale expects a point whatever the system's language, which is why commas were
    // replaced above: "1 900 000,50" gives 1900000.5. Commas used between digit groups fail, since
    // "1.900.000" is not a number.
    const double value = QLocale::c().toDouble(cleaned, &ok);
    if (!ok || !std::isfinite(value))
        return {std::nullopt, L10n::t(u"Это не число."_s, u"This is not a number."_s)};
    // For a percentage, a single minus gets this far only on a rise rule, such as "-2" for
    // dayAbove; on a fall rule it was stripped above.
    if (value < 0) {
        return {std::nullopt, isPercentKind(kind)
                                  ? L10n::t(u"Процент не может быть отрицательным."_s, u"The percentage cannot be negative."_s)
                                  : L10n::t(u"Сумма не может быть отрицательной."_s, u"The amount cannot be negative."_s)};
    }
    // Exactly 1 000 is accepted and so is 0; amounts in roubles have no upper limit here.
    if (isPercentKind(kind) && value > maxPercent)
        return {std::nullopt, L10n::t(u"Не больше 1 000 %."_s, u"At most 1 000 %."_s)};
    return {value, QString()};
}

QString kindTitle(Kind kind)
{
    switch (kind) {
    case Kind::totalAbove: return L10n::t(u"Портфель выше, ₽"_s, u"Total above, ₽"_s);
    case Kind::totalBelow: return L10n::t(u"Портфель ниже, ₽"_s, u"Total below, ₽"_s);
    case Kind::dayAbove: return L10n::t(u"Рост за день, %"_s, u"Day's rise, %"_s);
    case Kind::dayBelow: return L10n::t(u"Падение за день, %"_s, u"Day's fall, %"_s);
    case Kind::positionDayAbove: return L10n::t(u"Рост позиции за день, %"_s, u"A position's day rise, %"_s);
    case Kind::positionDayBelow: return L10n::t(u"Падение позиции за день, %"_s, u"A position's day fall, %"_s);
    }
    return {};
}

QString title(const Rule &rule, bool hideAmounts)
{
    // Has to come before the switch, which reads the kind without checking it.
    if (!rule.kind)
        return L10n::t(u"Правило другой версии программы"_s, u"A rule of another version"_s);
    const QString amount = hideAmounts ? Format::hiddenRub() : Format::rub(rule.value);
    // The number and its sign never part at a line's end.
    const QString percent = writtenPercent(rule.value, QChar(0x00A0));
    switch (*rule.kind) {
    case Kind::totalAbove: return L10n::t(u"Портфель выше "_s + amount, u"Total above "_s + amount);
    case Kind::totalBelow: return L10n::t(u"Портфель ниже "_s + amount, u"Total below "_s + amount);
    case Kind::dayAbove: return L10n::t(u"Рост за день более "_s + percent, u"Day's rise over "_s + percent);
    case Kind::dayBelow: return L10n::t(u"Падение за день более "_s + percent, u"Day's fall over "_s + percent);
    case Kind::positionDayAbove:
        return L10n::t(u"Рост любой позиции за день более "_s + percent, u"Any position's day rise over "_s + percent);
    case Kind::positionDayBelow:
        return L10n::t(u"Падение любой позиции за день более "_s + percent,
                       u"Any position's day fall over "_s + percent);
    }
    return {};
}

QList<Announcement> judge(QList<Rule> &rules, const Reading &reading, bool newDay, bool hideAmounts,
                          const QString &owner)
{
    QList<Announcement> fired;
    for (Rule &rule : rules) {
        if (!rule.kind)
            continue;

        if (isPositionKind(*rule.kind)) {
            // Both collections are built afresh from this reading and replace the rule's own at
            // the end. A key that is not added again is thereby re-armed, and so is a position
            // missing from the reading.
            QStringList waiting;
            QHash<QString, Fired> firedOn;
            for (const PositionDay &position : reading.positions) {
                if (rule.disarmed.contains(position.key)) {
                    const auto it = rule.firedPositions.constFind(position.key);
                    // Stays none when the position waits without a usable record; rearms then
                    // relies on the margin or on newDay.
                    const std::optional<Fired> before =
                        it != rule.firedPositions.constEnd() ? std::optional(*it) : std::nullopt;
                    if (!rearms(rule, before, reading.day, position.percent, newDay)) {
                        // The record follows the figure only during the day it fired, then
                        // freezes. If a position fires at 3.10 and climbs to 3.60 that day, the
                        // record ends at 3.60, so the same 3.60 shown the next day is not
                        // announced as a new move.
                        waiting.append(position.key);
                        // The move goes on: the figure it shows on the day it fired.
                        if (before)
                            firedOn.insert(position.key, before->day == reading.day
                                                             ? Fired{before->day, position.percent}
                                                             : *before);
                        continue;
                    }
                }
                // Reached by positions that were armed already and by those just re-armed, so a
                // re-armed one can fire again in the same pass. If the rule is off or the
                // condition fails, the key stays out of `waiting` and the position is left armed.
                if (rule.on && holds(rule, position.percent)) {
                    fired.append(positionAnnouncement(rule, position, owner));
                    waiting.append(position.key);
                    firedOn.insert(position.key, Fired{reading.day, position.percent});
                }
            }
            // A position that is gone has nothing left to wait for.
            rule.disarmed = waiting;
            rule.firedPositions = firedOn;
            continue;
        }

        std::optional<double> figure;
        if (isPercentKind(*rule.kind))
            figure = reading.dayPercent;
        else
            figure = reading.total;
        // Without a day's change there is nothing to compare, so the rule keeps its state, waiting
        // or armed, for the next reading.
        if (!figure)
            continue;
        // `on` is not consulted here, so a rule that is switched off while waiting can still
        // re-arm.
        if (!rule.armed) {
            // Total rules go by the margin alone: after a totalAbove rule of 1 000 000 fires, 996
            // 000 keeps it waiting and 995 000 re-arms it, whatever the date.
            const bool again = isDayKind(*rule.kind) ? rearms(rule, rule.fired, reading.day, *figure, newDay)
                                                     : clearlyFalse(rule, *figure);
            if (again) {
                rule.armed = true;
                // Cleared together with re-arming, because toJson writes any record that is still
                // set.
                rule.fired.reset();
            } else if (rule.fired && rule.fired->day == reading.day) {
                rule.fired->figure = *figure; // the move goes on
            }
        }
        // A day rule re-armed just above by a new day's figure can fire at once. A total rule
        // cannot, since it re-arms only where clearlyFalse is true, and there holds is false.
        if (rule.armed && rule.on && holds(rule, *figure)) {
            rule.armed = false;
            if (isDayKind(*rule.kind))
                rule.fired = Fired{reading.day, *figure};
            fired.append(isPercentKind(*rule.kind) ? dayAnnouncement(rule, *figure, owner)
                                                   : totalAnnouncement(rule, *figure, hideAmounts, owner));
        }
    }
    return fired;
}

QDate brokerDate(const QDateTime &moment)
{
    // Moscow has kept UTC+3 all year since 2014; the zone's rules when the system has them.
    static const QTimeZone moscow = [] {
        // The zone is looked up once and kept for later calls; the fallback is a fixed offset
        // given in seconds.
        const QTimeZone zone("Europe/Moscow");
        return zone.isValid() ? zone : QTimeZone(3 * 3600);
    }();
    // Converting before taking the date matters near midnight: 22:30 UTC on 10 May is 01:30 on 11
    // May in Moscow, so the result is 11 May.
    return moment.toTimeZone(moscow).date();
}

} // namespace Alerts

AlertWatcher::AlertWatcher(NotificationSink *sink, SpeechSpeaker *speaker, QObject *parent)
    : QObject(parent)
    , m_sink(sink)
    , m_speaker(speaker)
{
}

// With no rules stored it returns before touching the saved day, so that day is the one of the
// last judgement that had rules to judge.
void AlertWatcher::judge(const Alerts::Reading &reading)
{
    const std::optional<QJsonArray> array = Config::read(Keys::alerts);
    if (!array || array->isEmpty())
        return;
    QList<Alerts::Rule> rules = Alerts::fromJson(*array);
    const QString day = reading.day.toString(Qt::ISODate);
    const std::optional<QString> lastDay = Config::read(Keys::alertsDay);
    // Without a saved day this is false: a first judgement does not count as a change of day.
    const bool newDay = lastDay && *lastDay != day;

    // The copy lets the preferences be written only when something changed. A waiting day rule
    // whose recorded figure moved counts as changed, even if nothing fired.
    const QList<Alerts::Rule> before = rules;
    const QList<Alerts::Announcement> fired =
        Alerts::judge(rules, reading, newDay, Config::read(Keys::privacyMode), Config::ownerName());

    // Stored before anything is announced: a program stopped in the middle never repeats one.
    if (rules != before)
        Alerts::store(rules);
    // A missing saved day compares as different, so the first judgement writes it.
    if (lastDay != day)
        Config::write(Keys::alertsDay, day);

    for (const Alerts::Announcement &announcement : fired) {
        // Logs the rule's id rather than the sentence, which may hold amounts and the owner's
        // name.
        qCDebug(lcAnnouncements) << "alert fired:" << announcement.ruleId;
        if (m_sink)
            m_sink->post(u"alert-"_s + announcement.ruleId, L10n::t(u"Оповещение"_s, u"Alert"_s), announcement.written);
        if (m_speaker)
            m_speaker->speak(announcement.spoken, speechPitch, speechRate);
    }
}
