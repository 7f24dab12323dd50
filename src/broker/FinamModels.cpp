// Finam's wire records, read by the generic reader (broker/JsonReader.h).
#include "broker/FinamModels.h"

#include "broker/JsonReader.h"

using namespace Qt::StringLiterals;

namespace Finam {

// Absent or empty units count as 0, so a record with only nanos = 500000000 still gives 0.5. A
// Money filled by parseMoney has had its units and nanos checked already; the check here also
// covers one built by other code.
std::optional<Decimal> Money::amount() const
{
    // Starts true because toLongLong, which sets it, is not called when units is absent or empty.
    bool ok = true;
    const qint64 whole = units && !units->isEmpty() ? units->toLongLong(&ok) : 0;
    if (!ok)
        return std::nullopt;
    return Decimal::fromUnitsNanos(whole, nanos.value_or(0));
}

// A number without a case comes back as its digits, 3 as "3", so a category the list does not know
// is kept as text and does not fail the reply.
QString categoryName(qint64 number)
{
    switch (number) {
    case 0: return u"OTHERS"_s;
    case 1: return u"DEPOSIT"_s;
    case 2: return u"WITHDRAW"_s;
    case 5: return u"INCOME"_s;
    case 7: return u"COMMISSION"_s;
    case 8: return u"TAX"_s;
    case 9: return u"INHERITANCE"_s;
    case 11: return u"TRANSFER"_s;
    case 12: return u"CONTRACT_TERMINATION"_s;
    case 13: return u"OUTCOMES"_s;
    case 15: return u"FINE"_s;
    case 19: return u"LOAN"_s;
    }
    return QString::number(number);
}

namespace {

using JsonReading::Path;
using JsonReading::Reader;

// Carries no data: a std::optional<Empty> records only whether a member was there.
struct Empty {};

// Accepts the object without looking inside, so nothing within it can fail the reply.
template<typename J>
bool parseEmpty(Reader<J> &, const typename J::Object &, const Path &, Empty &)
{
    return true;
}

// A Decimal: {"value": "12.5"}; an absent or empty value is 0.
template<typename J>
bool parseDecimal(Reader<J> &r, const typename J::Object &o, const Path &p, Decimal &out)
{
    std::optional<QString> text;
    if (!r.text(o, p, "value"_L1, text))
        return false;
    if (!text || text->isEmpty()) {
        out = Decimal();
        return true;
    }
    const std::optional<Decimal> value = Decimal::parse(*text);
    // The path is extended by "value" so that the failure points at the text itself and not at the
    // record around it.
    if (!value)
        return r.fail(Path(p, "value"_L1), u"not a decimal number"_s);
    out = *value;
    return true;
}

// Keeps a missing member apart from an empty one: without the key `out` has no value, while {}
// under the key gives 0 through parseDecimal.
template<typename J>
bool decimal(Reader<J> &r, const typename J::Object &o, const Path &p, QLatin1StringView key, std::optional<Decimal> &out)
{
    return r.record(o, p, key, out, parseDecimal<J>);
}

template<typename J>
bool parseMoney(Reader<J> &r, const typename J::Object &o, const Path &p, Money &out)
{
    // Read as 64 bits first, so the range check below sees the real number before it is narrowed
    // to qint32.
    std::optional<qint64> nanos;
    if (!(r.text(o, p, "currency_code"_L1, out.currencyCode) && r.text(o, p, "units"_L1, out.units)
          && r.int64(o, p, "nanos"_L1, nanos)))
        return false;
    // Billionths must stay below one whole unit in either direction: 999999999 and -999999999
    // pass, 1000000000 fails.
    if (nanos && (*nanos <= -1'000'000'000 || *nanos >= 1'000'000'000))
        return r.fail(Path(p, "nanos"_L1), u"integer out of range"_s);
    if (nanos)
        out.nanos = qint32(*nanos);
    // The conversion only validates; units stays text, and amount() converts it again. An empty
    // text passes because amount() reads it as 0.
    if (out.units) {
        bool ok = false;
        out.units->toLongLong(&ok);
        if (!ok && !out.units->isEmpty())
            return r.fail(Path(p, "units"_L1), u"not a whole number"_s);
    }
    return true;
}

// The chain stops at the first member that fails, and its false makes the whole reply fail, so a
// half-filled position is not handed out.
template<typename J>
bool parsePosition(Reader<J> &r, const typename J::Object &o, const Path &p, Position &out)
{
    return r.text(o, p, "symbol"_L1, out.symbol)
        && decimal(r, o, p, "quantity"_L1, out.quantity)
        && decimal(r, o, p, "average_price"_L1, out.averagePrice)
        && decimal(r, o, p, "current_price"_L1, out.currentPrice)
        && decimal(r, o, p, "daily_pnl"_L1, out.dailyPnl)
        && decimal(r, o, p, "unrealized_pnl"_L1, out.unrealizedPnl);
}

// The parseEnvelope overloads differ in their last parameter, by which envelope() picks one. The
// empty Path stands for the root of the reply.
template<typename J>
bool parseEnvelope(Reader<J> &r, const typename J::Object &o, SessionReply &out)
{
    return r.text(o, Path(), "token"_L1, out.token);
}

template<typename J>
bool parseEnvelope(Reader<J> &r, const typename J::Object &o, SessionDetails &out)
{
    const Path p;
    return r.text(o, p, "created_at"_L1, out.createdAt)
        && r.text(o, p, "expires_at"_L1, out.expiresAt)
        && r.texts(o, p, "account_ids"_L1, out.accountIds)
        && r.flag(o, p, "readonly"_L1, out.readonly);
}

template<typename J>
bool parseEnvelope(Reader<J> &r, const typename J::Object &o, AccountReply &out)
{
    const Path p;
    std::optional<Empty> mc, mct, forts;
    if (!(r.text(o, p, "account_id"_L1, out.accountId)
          && r.text(o, p, "type"_L1, out.type)
          && r.text(o, p, "status"_L1, out.status)
          && decimal(r, o, p, "equity"_L1, out.equity)
          && decimal(r, o, p, "unrealized_profit"_L1, out.unrealizedProfit)
          && r.list(o, p, "positions"_L1, out.positions, parsePosition<J>)
          && r.list(o, p, "cash"_L1, out.cash, parseMoney<J>)
          && r.record(o, p, "portfolio_mc"_L1, mc, parseEmpty<J>)
          && r.record(o, p, "portfolio_mct"_L1, mct, parseEmpty<J>)
          && r.record(o, p, "portfolio_forts"_L1, forts, parseEmpty<J>)))
        return false;
    // The order matters when several portfolios are present: MC wins over FORTS, and FORTS over
    // MCT. A reply with both portfolio_mct and portfolio_forts becomes FORTS.
    out.kind = mc ? AccountReply::Kind::MC
        : forts   ? AccountReply::Kind::FORTS
        : mct     ? AccountReply::Kind::MCT
                  : AccountReply::Kind::Unknown;
    return true;
}

template<typename J>
bool parseEnvelope(Reader<J> &r, const typename J::Object &o, AssetReply &out)
{
    const Path p;
    std::optional<Empty> bond;
    if (!(r.text(o, p, "ticker"_L1, out.ticker)
          && r.text(o, p, "name"_L1, out.name)
          && r.text(o, p, "type"_L1, out.type)
          && r.text(o, p, "quote_currency"_L1, out.quoteCurrency)
          && r.record(o, p, "bond_details"_L1, bond, parseEmpty<J>)))
        return false;
    out.bond = bond.has_value();
    return true;
}

// The category: its name, or its number.
template<typename J>
bool category(Reader<J> &r, const typename J::Object &o, const Path &p, std::optional<QString> &out)
{
    typename J::Value v;
    out.reset();
    if (!Reader<J>::optional(o, "transaction_category"_L1, v))
        return true;
    const Path at(p, "transaction_category"_L1);
    // Both spellings end as the same text: the number 5 and the name "INCOME" each give "INCOME".
    // A negative number, or one above the qint32 maximum, fails the reply.
    if (J::isNumber(v)) {
        qint64 number = 0;
        if (!r.integer(v, at, 0, std::numeric_limits<qint32>::max(), number))
            return false;
        out = categoryName(number);
        return true;
    }
    QString name;
    if (!r.string(v, at, name))
        return false;
    out = std::move(name);
    return true;
}

template<typename J>
bool parseTransaction(Reader<J> &r, const typename J::Object &o, const Path &p, Transaction &out)
{
    return r.text(o, p, "id"_L1, out.id)
        && r.text(o, p, "timestamp"_L1, out.timestamp)
        && r.text(o, p, "symbol"_L1, out.symbol)
        && r.record(o, p, "change"_L1, out.change, parseMoney<J>)
        && category(r, o, p, out.category)
        && r.text(o, p, "transaction_name"_L1, out.name);
}

template<typename J>
bool parseEnvelope(Reader<J> &r, const typename J::Object &o, TransactionsReply &out)
{
    return r.list(o, Path(), "transactions"_L1, out.transactions, parseTransaction<J>);
}

// The lambda is generic because decode() and decodeThroughDocument() may hand it different reader
// types; sharing it keeps the member rules identical for both.
template<typename T>
auto envelope()
{
    return [](auto &reader, const auto &object, T &out) { return parseEnvelope(reader, object, out); };
}

} // namespace

template<typename T>
Decoded<T> decode(const QByteArray &json)
{
    return JsonReading::decode<T>(json, envelope<T>());
}

template<typename T>
Decoded<T> decodeThroughDocument(const QByteArray &json)
{
    return JsonReading::decodeThroughDocument<T>(json, envelope<T>());
}

// The template bodies are visible only here, so other sources can link decode() just for the types
// instantiated below. A new reply type needs its own parseEnvelope overload and a line in this
// list.
#define VANTELO_FINAM_DECODE(T)                                                                    \
    template Decoded<T> decode<T>(const QByteArray &);                                             \
    template Decoded<T> decodeThroughDocument<T>(const QByteArray &);
VANTELO_FINAM_DECODE(SessionReply)
VANTELO_FINAM_DECODE(SessionDetails)
VANTELO_FINAM_DECODE(AccountReply)
VANTELO_FINAM_DECODE(AssetReply)
VANTELO_FINAM_DECODE(TransactionsReply)
#undef VANTELO_FINAM_DECODE

} // namespace Finam
