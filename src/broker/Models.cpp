// The gateway's wire records: their numeric values, and how each is read from a reply (the reading
// itself is the generic one of broker/JsonReader.h). A new endpoint adds its records here.
#include "broker/Models.h"

#include "broker/JsonReader.h"

#include <clocale>
#include <cstdlib>
#include <optional>

#include <locale.h>

using namespace Qt::StringLiterals;

// ---------------------------------------------------------------------------------------------
// Numeric value of units + nano

namespace {

// The "C" locale, made once: strtod must not follow the process's LC_NUMERIC (a decimal comma).
locale_t cLocale()
{
    // The initialiser of a function static runs once even when several threads arrive together, so
    // no lock is needed. The null base asks newlocale for a new object instead of changing an
    // existing one, and it is kept until the process ends.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

// The six characters strtod skips as leading white space in the C locale. Other Unicode spaces,
// such as the no-break space, need no test here: strtod stops at them and the full-length check in
// unitsValue() gives 0.
bool isCSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// The whole text as a C strtod number, or 0 when it is empty, starts with white space or does not
// parse completely.
// A whole number of up to 15 digits (an optional minus, no leading zero, as the gateway writes
// them), read directly: its double is exact, as strtod's would be.
std::optional<double> plainWholeNumber(const QString &units)
{
    const qsizetype size = units.size();
    // constData() reads the characters in place, without copying shared text. They are not
    // terminated for this loop, so every access below is bounded by size.
    const QChar *p = units.constData();
    const bool negative = size > 0 && p[0] == u'-';
    const qsizetype first = negative ? 1 : 0;
    const qsizetype digits = size - first;
    // A lone minus leaves no digits and is refused. The 15-digit limit keeps the value below 2^53,
    // so the conversion to double is exact, and far from overflowing qint64. A single 0 passes,
    // while 007 or 0x10 is left to strtod. A refusal here means only that the slower path decides,
    // not that the text is bad.
    if (digits < 1 || digits > 15 || (digits > 1 && p[first] == u'0'))
        return std::nullopt;
    qint64 value = 0;
    for (qsizetype i = first; i < size; ++i) {
        const char16_t c = p[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // For -120 the loop starts after the minus and value goes 1, 12, 120; the sign is applied
        // at the end.
        value = value * 10 + (c - u'0');
    }
    // The sign is applied after the conversion, so -0 gives the negative zero that strtod gives;
    // an integer could not hold it.
    return negative ? -double(value) : double(value);
}

// Tries the direct reading first and falls back to strtod for everything else, such as fractions,
// exponents or longer numbers. Bad text is not reported: the caller gets 0, the same as for a real
// zero.
double unitsValue(const QString &units)
{
    // strtod would skip leading white space and accept the rest, so " 5" has to be turned away
    // before it. Trailing white space needs no such test, because the end check below catches it.
    if (units.isEmpty() || isCSpace(units.front()))
        return 0;
    // This tests whether a value is present, not whether it is nonzero, so the text 0 returns from
    // here as well.
    if (const std::optional<double> whole = plainWholeNumber(units))
        return *whole;
    // The array must stay alive while begin and end point into it.
    const QByteArray bytes = units.toUtf8();
    const char *begin = bytes.constData();
    char *end = nullptr;
    // With 12.5 all four bytes are consumed and the value stands. With 12,5 parsing stops at the
    // comma after two bytes, so the result becomes 0 and not 12.
    const double value = strtod_l(begin, &end, cLocale());
    // An embedded NUL stops strtod early, so it fails this check too.
    if (end != begin + bytes.size())
        return 0;
    return value;
}

} // namespace

double unitsNanoValue(const QString &units, qint32 nano)
{
    // nano carries its own sign and is simply added: 114 with 250000000 gives 114.25, and -1 with
    // -500000000 gives -1.5. Units that cannot be read count as 0, but the nano part still counts.
    return unitsValue(units) + double(nano) / 1'000'000'000.0;
}

double MoneyValue::doubleValue() const
{
    // The currency plays no part in the number, so code that adds or compares amounts has to check
    // it separately.
    return unitsNanoValue(units, nano);
}

double Quotation::doubleValue() const
{
    return unitsNanoValue(units, nano);
}

// ---------------------------------------------------------------------------------------------
// The records, read by the generic reader (broker/JsonReader.h)

namespace {

using JsonReading::Path;
using JsonReading::Reader;
// Each parser reads every listed member in declaration order and stops at the first fault. The
// texts that recur from record to record (currencies, types) are read as recurring: equal values
// share one string.

template<typename J>
bool parseMoney(Reader<J> &r, const typename J::Object &o, const Path &p, MoneyValue &out)
{
    // The type of the field decides whether the member is required: currency is std::optional and
    // may be absent, while a missing units or nano fails the amount and whatever record contains
    // it. On failure out may be partly filled and must not be used.
    return r.recurring(o, p, "currency"_L1, out.currency)
        && r.text(o, p, "units"_L1, out.units)
        && r.int32(o, p, "nano"_L1, out.nano);
}

template<typename J>
bool parseQuotation(Reader<J> &r, const typename J::Object &o, const Path &p, Quotation &out)
{
    return r.text(o, p, "units"_L1, out.units)
        && r.int32(o, p, "nano"_L1, out.nano);
}

template<typename J>
bool parseAccount(Reader<J> &r, const typename J::Object &o, const Path &p, Account &out)
{
    return r.text(o, p, "id"_L1, out.id)
        && r.text(o, p, "type"_L1, out.type)
        && r.text(o, p, "name"_L1, out.name)
        && r.text(o, p, "status"_L1, out.status);
}

template<typename J>
bool parseBankAccount(Reader<J> &r, const typename J::Object &o, const Path &p, BankAccount &out)
{
    // An account may come without money, which leaves the list unset; that differs from an empty
    // list.
    return r.text(o, p, "id"_L1, out.id)
        && r.text(o, p, "name"_L1, out.name)
        && r.text(o, p, "type"_L1, out.type)
        && r.list(o, p, "money"_L1, out.money, parseMoney<J>);
}

template<typename J>
bool parsePosition(Reader<J> &r, const typename J::Object &o, const Path &p, Position &out)
{
    // Every field is optional, so even an empty object is a valid position and users must test
    // each field before reading it. The parser named in each line has to match the field's type:
    // expectedYield is a plain number here, dailyYield an amount with a currency.
    return r.text(o, p, "figi"_L1, out.figi)
        && r.text(o, p, "instrumentUid"_L1, out.instrumentUid)
        && r.recurring(o, p, "instrumentType"_L1, out.instrumentType)
        && r.text(o, p, "ticker"_L1, out.ticker)
        && r.record(o, p, "quantity"_L1, out.quantity, parseQuotation<J>)
        && r.record(o, p, "quantityLots"_L1, out.quantityLots, parseQuotation<J>)
        && r.record(o, p, "currentPrice"_L1, out.currentPrice, parseMoney<J>)
        && r.record(o, p, "averagePositionPrice"_L1, out.averagePositionPrice, parseMoney<J>)
        && r.record(o, p, "expectedYield"_L1, out.expectedYield, parseQuotation<J>)
        && r.record(o, p, "dailyYield"_L1, out.dailyYield, parseMoney<J>);
}

template<typename J>
bool parsePortfolio(Reader<J> &r, const typename J::Object &o, const Path &p, PortfolioResponse &out)
{
    // A fault deep inside travels up through the && chains: a nano of the wrong type in one
    // position's price fails that price, the position, the list and so the whole portfolio.
    return r.record(o, p, "totalAmountShares"_L1, out.totalAmountShares, parseMoney<J>)
        && r.record(o, p, "totalAmountBonds"_L1, out.totalAmountBonds, parseMoney<J>)
        && r.record(o, p, "totalAmountEtf"_L1, out.totalAmountEtf, parseMoney<J>)
        && r.record(o, p, "totalAmountCurrencies"_L1, out.totalAmountCurrencies, parseMoney<J>)
        && r.record(o, p, "totalAmountFutures"_L1, out.totalAmountFutures, parseMoney<J>)
        && r.record(o, p, "totalAmountPortfolio"_L1, out.totalAmountPortfolio, parseMoney<J>)
        && r.record(o, p, "expectedYield"_L1, out.expectedYield, parseQuotation<J>)
        && r.list(o, p, "positions"_L1, out.positions, parsePosition<J>);
}

template<typename J>
bool parseLastPrice(Reader<J> &r, const typename J::Object &o, const Path &p, LastPrice &out)
{
    // A missing price stays unset, so it can be told from a price of 0.
    return r.text(o, p, "figi"_L1, out.figi)
        && r.record(o, p, "price"_L1, out.price, parseQuotation<J>);
}

template<typename J>
bool parseCurrency(Reader<J> &r, const typename J::Object &o, const Path &p, Currency &out)
{
    return r.text(o, p, "figi"_L1, out.figi)
        && r.text(o, p, "ticker"_L1, out.ticker)
        && r.text(o, p, "name"_L1, out.name)
        && r.text(o, p, "currency"_L1, out.currency)
        && r.text(o, p, "isoCurrencyName"_L1, out.isoCurrencyName)
        && r.int64(o, p, "lot"_L1, out.lot);
}

template<typename J>
bool parseOperation(Reader<J> &r, const typename J::Object &o, const Path &p, Operation &out)
{
    // Only id, operationType and date are required; an operation tied to no instrument still
    // decodes.
    return r.text(o, p, "id"_L1, out.id)
        && r.recurring(o, p, "operationType"_L1, out.operationType)
        && r.text(o, p, "date"_L1, out.date)
        && r.recurring(o, p, "type"_L1, out.type)
        && r.text(o, p, "figi"_L1, out.figi)
        && r.text(o, p, "instrumentUid"_L1, out.instrumentUid)
        && r.recurring(o, p, "instrumentType"_L1, out.instrumentType)
        && r.record(o, p, "payment"_L1, out.payment, parseMoney<J>);
}

template<typename J>
bool parseInstrument(Reader<J> &r, const typename J::Object &o, const Path &p, Instrument &out)
{
    return r.text(o, p, "name"_L1, out.name)
        && r.text(o, p, "ticker"_L1, out.ticker)
        && r.text(o, p, "figi"_L1, out.figi)
        && r.text(o, p, "uid"_L1, out.uid);
}

template<typename J>
bool parseDividend(Reader<J> &r, const typename J::Object &o, const Path &p, Dividend &out)
{
    // With every field optional, an item fails only when a member that is present cannot be read,
    // for example a number where text is expected.
    return r.record(o, p, "dividendNet"_L1, out.dividendNet, parseMoney<J>)
        && r.text(o, p, "paymentDate"_L1, out.paymentDate)
        && r.text(o, p, "declaredDate"_L1, out.declaredDate)
        && r.text(o, p, "lastBuyDate"_L1, out.lastBuyDate)
        && r.text(o, p, "dividendType"_L1, out.dividendType)
        && r.text(o, p, "recordDate"_L1, out.recordDate)
        && r.text(o, p, "regularity"_L1, out.regularity)
        && r.record(o, p, "closePrice"_L1, out.closePrice, parseQuotation<J>)
        && r.record(o, p, "yieldValue"_L1, out.yieldValue, parseQuotation<J>)
        && r.text(o, p, "createdAt"_L1, out.createdAt);
}

// --- envelopes --------------------------------------------------------------------------------

template<typename J>
bool parseEnvelope(Reader<J> &r, const typename J::Object &o, AccountsResponse &out)
{
    // The parseEnvelope overloads are told apart by the type of out alone. The empty Path marks
    // the root of the reply, from which the nested records' paths start.
    return r.list(o, Path(), "accounts"_L1, out.accounts, parseAccount<J>);
}
template<typename J>
bool parseEnvelope(Reader<J> &r, const typename J::Object &o, BankAccountsResponse &out)
{
    return r.list(o, Path(), "bankAccounts"_L1, out.bankAccounts, parseBankAccount<J>);
}
template<typename J>
bool parseEnvelope(Reader<J> &r, const typename J::Object &o, OperationsResponse &out)
{
    return r.list(o, Path(), "operations"_L1, out.operations, parseOperation<J>);
}
template<typename J>
bool parseEnvelope(Reader<J> &r, const typename J::Object &o, CurrenciesResponse &out)
{
    // The reply names this list instruments, although its elements are read as currencies.
    return r.list(o, Path(), "instruments"_L1, out.instruments, parseCurrency<J>);
}
template<typename J>
bool parseEnvelope(Reader<J> &r, const typename J::Object &o, LastPricesResponse &out)
{
    return r.list(o, Path(), "lastPrices"_L1, out.lastPrices, parseLastPrice<J>);
}
template<typename J>
bool parseEnvelope(Reader<J> &r, const typename J::Object &o, InstrumentResponse &out)
{
    return r.record(o, Path(), "instrument"_L1, out.instrument, parseInstrument<J>);
}
template<typename J>
bool parseEnvelope(Reader<J> &r, const typename J::Object &o, DividendsResponse &out)
{
    // listOfGood, unlike list, leaves out elements that do not decode and counts them in dropped,
    // so one bad dividend does not cost the others.
    return r.listOfGood(o, Path(), "dividends"_L1, out.dividends, out.dropped, parseDividend<J>);
}
template<typename J>
bool parseEnvelope(Reader<J> &r, const typename J::Object &o, PortfolioResponse &out)
{
    // A portfolio has no wrapping member: its fields stand at the root, so the record's own parser
    // reads the reply directly.
    return parsePortfolio(r, o, Path(), out);
}

} // namespace

namespace Wire {

namespace {

// The reply's envelope, for the generic reader.
template<typename T>
auto envelope()
{
    // A set of overloads cannot be passed as an argument, so this lambda stands in for it and T
    // picks the overload. Its auto parameters let the same lambda serve both ways of reading the
    // JSON.
    return [](auto &reader, const auto &object, T &out) { return parseEnvelope(reader, object, out); };
}

} // namespace

template<typename T>
Decoded<T> decodeThroughDocument(const QByteArray &json)
{
    // Uses the same envelope as decode(), so the two share every record parser and a change to a
    // record reaches both.
    return JsonReading::decodeThroughDocument<T>(json, envelope<T>());
}

template<typename T>
Decoded<T> decode(const QByteArray &json)
{
    return JsonReading::decode<T>(json, envelope<T>());
}

// The header only declares the templates, so each reply type must be instantiated here, after the
// definitions. A new envelope left out of this list compiles where it is used but fails to link.
#define VANTELO_DECODE(T)                                                                          \
    template Decoded<T> decode<T>(const QByteArray &);                                             \
    template Decoded<T> decodeThroughDocument<T>(const QByteArray &);
VANTELO_DECODE(AccountsResponse)
VANTELO_DECODE(BankAccountsResponse)
VANTELO_DECODE(PortfolioResponse)
VANTELO_DECODE(OperationsResponse)
VANTELO_DECODE(CurrenciesResponse)
VANTELO_DECODE(LastPricesResponse)
VANTELO_DECODE(InstrumentResponse)
VANTELO_DECODE(DividendsResponse)
#undef VANTELO_DECODE

} // namespace Wire
