// Decodes any bytes as one gateway reply type (chosen at build time with VANTELO_FUZZ_REPLY) and
// checks that a decode either gives a value and no error text or an error text and no value; every
// amount of a decoded reply is converted to a number, as the load does. The same bytes are also
// read the reference way, through a QJsonDocument, and both readings must give the same value or
// the same error text.

#include "FuzzSupport.h"

#include "broker/Models.h"

#include <QByteArray>
#include <QStringList>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// A running total of what touch() reads, kept across inputs. Nothing compares it, so it may grow
// to infinity or become NaN without failing an input.
double sink = 0;

// The templates below call the record overloads, which are declared first.
void touch(const MoneyValue &m);
void touch(const Quotation &q);
void touch(const QString &text);
void touch(qint64 n);
void touch(const Account &a);
void touch(const BankAccount &b);
void touch(const Position &p);
void touch(const LastPrice &l);
void touch(const Currency &c);
void touch(const Operation &o);
void touch(const Instrument &i);
void touch(const Dividend &d);
// Declared ahead because the optional template below may hold a list. Its call is resolved from
// the overloads visible at its definition and from the namespaces of the argument's type, and this
// unnamed namespace is not among the latter. An overload that first appears after the template
// would not be found.
template<typename T>
void touch(const QList<T> &list);

// The conversion runs on whatever units and nano the input held. A missing currency counts as
// length 0.
void touch(const MoneyValue &m) { sink += m.doubleValue() + (m.currency ? m.currency->size() : 0); }
void touch(const Quotation &q) { sink += q.doubleValue(); }
template<typename T>
void touch(const std::optional<T> &value)
{
    // A field absent from the reply is no failure: it adds nothing.
    if (value)
        touch(*value);
}
void touch(const QString &text) { sink += text.size(); }
void touch(qint64 n) { sink += double(n); }
template<typename T>
void touch(const QList<T> &list)
{
    for (const T &item : list)
        touch(item);
}

void touch(const Account &a) { touch(a.id), touch(a.type), touch(a.name), touch(a.status); }
void touch(const BankAccount &b) { touch(b.id), touch(b.name), touch(b.type), touch(b.money); }
void touch(const Position &p)
{
    // The type of each field picks the overload: an amount is converted to a double, a string adds
    // its length, and a list goes through its items one by one.
    touch(p.figi), touch(p.instrumentType), touch(p.ticker), touch(p.quantity), touch(p.quantityLots),
        touch(p.currentPrice), touch(p.averagePositionPrice), touch(p.expectedYield), touch(p.dailyYield);
}
void touch(const LastPrice &l) { touch(l.figi), touch(l.price); }
void touch(const Currency &c)
{
    touch(c.figi), touch(c.ticker), touch(c.name), touch(c.currency), touch(c.isoCurrencyName), touch(c.lot);
}
void touch(const Operation &o)
{
    touch(o.id), touch(o.operationType), touch(o.date), touch(o.type), touch(o.figi), touch(o.instrumentUid),
        touch(o.instrumentType), touch(o.payment);
}
void touch(const Instrument &i) { touch(i.name), touch(i.ticker), touch(i.figi), touch(i.uid); }
void touch(const Dividend &d)
{
    touch(d.dividendNet), touch(d.paymentDate), touch(d.declaredDate), touch(d.lastBuyDate), touch(d.dividendType),
        touch(d.recordDate), touch(d.regularity), touch(d.closePrice), touch(d.yieldValue), touch(d.createdAt);
}

// Only the overload for the reply type of this build is used.
[[maybe_unused]] void touch(const PortfolioResponse &p)
{
    touch(p.totalAmountShares), touch(p.totalAmountBonds), touch(p.totalAmountEtf), touch(p.totalAmountCurrencies),
        touch(p.totalAmountFutures), touch(p.totalAmountPortfolio), touch(p.expectedYield), touch(p.positions);
}
[[maybe_unused]] void touch(const AccountsResponse &r) { touch(r.accounts); }
[[maybe_unused]] void touch(const BankAccountsResponse &r) { touch(r.bankAccounts); }
[[maybe_unused]] void touch(const OperationsResponse &r) { touch(r.operations); }
[[maybe_unused]] void touch(const CurrenciesResponse &r) { touch(r.instruments); }
[[maybe_unused]] void touch(const LastPricesResponse &r) { touch(r.lastPrices); }
[[maybe_unused]] void touch(const InstrumentResponse &r) { touch(r.instrument); }
// The cast selects the integer overload for the count.
[[maybe_unused]] void touch(const DividendsResponse &r) { touch(r.dividends), touch(qint64(r.dropped)); }

// Every field of a decoded reply as text, to compare two readings of it.
QString text(const QString &v) { return QString::number(v.size()) + u'"' + v + u'"'; }
QString text(qint64 v) { return QString::number(v); }
QString text(const MoneyValue &v);
QString text(const Quotation &v);
QString text(const Account &v);
QString text(const BankAccount &v);
QString text(const Position &v);
QString text(const LastPrice &v);
QString text(const Currency &v);
QString text(const Operation &v);
QString text(const Instrument &v);
QString text(const Dividend &v);
// As with touch(), the templates below find only the text() overloads declared before them, so a
// new record type needs its declaration up here.
template<typename T>
QString text(const QList<T> &list);
template<typename T>
QString text(const std::optional<T> &v)
{
    // Absent and empty stay apart: an absent string is written as -, an empty one as 0"", and one
    // that holds a dash as 1"-". A null and an empty QString both give 0"", so that difference
    // alone is not reported.
    return v ? text(*v) : u"-"_s;
}
template<typename T>
QString text(const QList<T> &list)
{
    QStringList parts;
    for (const T &item : list)
        parts << text(item);
    // The length before each string keeps separators inside it from being misread. One string
    // "a,b" gives [3"a,b"], while the two strings "a" and "b" give [1"a",1"b"]. An empty list is
    // [].
    return u'[' + parts.join(u',') + u']';
}
// Fields are told apart by position alone, with no names in the text. A field left out of a
// record's list below is not compared, so a new one has to be added there for a difference in it
// to be noticed.
QString fields(const QStringList &parts) { return u'{' + parts.join(u';') + u'}'; }

// Units and nano are written separately and not through doubleValue(), since rounding to a double
// could hide a difference in the last digits of a large amount.
QString text(const MoneyValue &v) { return fields({text(v.currency), text(v.units), QString::number(v.nano)}); }
QString text(const Quotation &v) { return fields({text(v.units), QString::number(v.nano)}); }
QString text(const Account &v) { return fields({text(v.id), text(v.type), text(v.name), text(v.status)}); }
QString text(const BankAccount &v) { return fields({text(v.id), text(v.name), text(v.type), text(v.money)}); }
QString text(const Position &v)
{
    return fields({text(v.figi), text(v.instrumentUid), text(v.instrumentType), text(v.ticker), text(v.quantity),
                   text(v.quantityLots), text(v.currentPrice), text(v.averagePositionPrice), text(v.expectedYield),
                   text(v.dailyYield)});
}
QString text(const LastPrice &v) { return fields({text(v.figi), text(v.price)}); }
QString text(const Currency &v)
{
    return fields({text(v.figi), text(v.ticker), text(v.name), text(v.currency), text(v.isoCurrencyName), text(v.lot)});
}
QString text(const Operation &v)
{
    return fields({text(v.id), text(v.operationType), text(v.date), text(v.type), text(v.figi), text(v.instrumentUid),
                   text(v.instrumentType), text(v.payment)});
}
QString text(const Instrument &v) { return fields({text(v.name), text(v.ticker), text(v.figi), text(v.uid)}); }
QString text(const Dividend &v)
{
    return fields({text(v.dividendNet), text(v.paymentDate), text(v.declaredDate), text(v.lastBuyDate),
                   text(v.dividendType), text(v.recordDate), text(v.regularity), text(v.closePrice),
                   text(v.yieldValue), text(v.createdAt)});
}

// Only the overload for the reply type of this build is used.
[[maybe_unused]] QString text(const PortfolioResponse &p)
{
    return fields({text(p.totalAmountShares), text(p.totalAmountBonds), text(p.totalAmountEtf),
                   text(p.totalAmountCurrencies), text(p.totalAmountFutures), text(p.totalAmountPortfolio),
                   text(p.expectedYield), text(p.positions)});
}
[[maybe_unused]] QString text(const AccountsResponse &r) { return text(r.accounts); }
[[maybe_unused]] QString text(const BankAccountsResponse &r) { return text(r.bankAccounts); }
[[maybe_unused]] QString text(const OperationsResponse &r) { return text(r.operations); }
[[maybe_unused]] QString text(const CurrenciesResponse &r) { return text(r.instruments); }
[[maybe_unused]] QString text(const LastPricesResponse &r) { return text(r.lastPrices); }
[[maybe_unused]] QString text(const InstrumentResponse &r) { return text(r.instrument); }
[[maybe_unused]] QString text(const DividendsResponse &r)
{
    // The count is compared along with the list, so two readings that keep the same dividends but
    // count different numbers of dropped ones still fail.
    return fields({text(r.dividends), QString::number(r.dropped)});
}

} // namespace

// Called once for each input; the first property that fails aborts the process. The type named by
// VANTELO_FUZZ_REPLY needs a touch() and a text() overload above. There is no minimum size, so an
// empty input is decoded like the others.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The constructor copies the bytes, so libFuzzer's own buffer stays untouched, and both
    // readings below start from this same array.
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const Decoded<VANTELO_FUZZ_REPLY> decoded = Wire::decode<VANTELO_FUZZ_REPLY>(body);
    if (decoded) {
        FUZZ_CHECK(decoded.error.isEmpty(), "a decoded reply with an error: %s", qPrintable(decoded.error));
        // Reached only with a value present. It runs the amount conversions on numbers that parsed
        // but may be far outside what a real reply holds.
        touch(*decoded.value);
    } else {
        FUZZ_CHECK(!decoded.error.isEmpty(), "a failed decode without an error text");
    }

    const Decoded<VANTELO_FUZZ_REPLY> reference = Wire::decodeThroughDocument<VANTELO_FUZZ_REPLY>(body);
    // This has to come before the comparison of values: once it passes, both readings succeeded or
    // both failed, so the branch below may dereference both values after testing one. On a
    // mismatch the message prints the error of the side that failed.
    FUZZ_CHECK(bool(reference) == bool(decoded), "the reference reading %s where decode %s: %s",
               reference ? "decodes" : "fails", decoded ? "decodes" : "fails",
               qPrintable(reference ? decoded.error : reference.error));
    // On success the full texts must match, on failure the error texts, word for word. Rewording
    // an error in one reading therefore means rewording it in the other. The texts in the message
    // arguments are built again only when the check fails.
    if (reference)
        FUZZ_CHECK(text(*reference.value) == text(*decoded.value), "the two readings differ:\n  %s\n  %s",
                   qPrintable(text(*reference.value)), qPrintable(text(*decoded.value)));
    else
        FUZZ_CHECK(reference.error == decoded.error, "the two readings give different errors:\n  %s\n  %s",
                   qPrintable(reference.error), qPrintable(decoded.error));
    // A rejected reply also returns 0, so libFuzzer may keep malformed inputs in its corpus and
    // mutate them further.
    return 0;
}
