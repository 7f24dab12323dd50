// Decodes any bytes as one gateway reply type (chosen at build time with VANTELO_FUZZ_REPLY) and
// checks that a decode either gives a value and no error text or an error text and no value; every
// amount of a decoded reply is converted to a number, as the load does. A portfolio reply is also
// read the general way, and the two readings must agree.

#include "FuzzSupport.h"

#include "broker/Models.h"

#include <QByteArray>
#include <QStringList>

#include <cmath>
#include <type_traits>

using namespace Qt::StringLiterals;

namespace {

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
template<typename T>
void touch(const QList<T> &list);

void touch(const MoneyValue &m) { sink += m.doubleValue() + (m.currency ? m.currency->size() : 0); }
void touch(const Quotation &q) { sink += q.doubleValue(); }
template<typename T>
void touch(const std::optional<T> &value)
{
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

// Every field of a portfolio reply as text, to compare two decodes of it.
QString text(const std::optional<QString> &v) { return v ? u'"' + *v + u'"' : u"-"_s; }
QString text(const std::optional<MoneyValue> &v)
{
    return v ? u"money("_s + text(v->currency) + u',' + v->units + u',' + QString::number(v->nano) + u')' : u"-"_s;
}
QString text(const std::optional<Quotation> &v)
{
    return v ? u"q("_s + v->units + u',' + QString::number(v->nano) + u')' : u"-"_s;
}
[[maybe_unused]] QString text(const PortfolioResponse &p)
{
    QStringList parts{text(p.totalAmountShares), text(p.totalAmountBonds), text(p.totalAmountEtf),
                      text(p.totalAmountCurrencies), text(p.totalAmountFutures), text(p.totalAmountPortfolio),
                      text(p.expectedYield)};
    if (!p.positions)
        parts << u"no positions"_s;
    else
        for (const Position &x : *p.positions)
            parts << u"["_s + QStringList{text(x.figi), text(x.instrumentType), text(x.ticker), text(x.quantity),
                                          text(x.quantityLots), text(x.currentPrice), text(x.averagePositionPrice),
                                          text(x.expectedYield), text(x.dailyYield)}
                                   .join(u';') + u']';
    return parts.join(u'|');
}

// The quick path for plain portfolio replies must read exactly what the general one reads.
template<typename Reply>
void compareWithTheGeneralReading(const QByteArray &body, const Decoded<Reply> &decoded)
{
    if constexpr (std::is_same_v<Reply, PortfolioResponse>) {
        const Decoded<PortfolioResponse> general = Wire::decodePortfolioThroughDocument(body);
        FUZZ_CHECK(bool(general) == bool(decoded), "the two portfolio decoders disagree on success");
        if (general && decoded)
            FUZZ_CHECK(text(*general.value) == text(*decoded.value), "the two portfolio decoders read different values");
        else
            FUZZ_CHECK(general.error == decoded.error, "the two portfolio decoders give different errors");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const Decoded<VANTELO_FUZZ_REPLY> decoded = Wire::decode<VANTELO_FUZZ_REPLY>(body);
    if (decoded) {
        FUZZ_CHECK(decoded.error.isEmpty(), "a decoded reply with an error: %s", qPrintable(decoded.error));
        touch(*decoded.value);
    } else {
        FUZZ_CHECK(!decoded.error.isEmpty(), "a failed decode without an error text");
    }
    compareWithTheGeneralReading(body, decoded);
    return 0;
}
