// Decodes any bytes as one of Finam's reply types (chosen at build time with VANTELO_FUZZ_REPLY):
// a decode gives a value and no error text or an error text and no value, both readings (the fast
// one and the reference one through a QJsonDocument) agree, and every decimal read prints back to
// the same value.

#include "FuzzSupport.h"

#include "broker/FinamModels.h"

#include <QByteArray>

using namespace Qt::StringLiterals;

namespace {

void check(const Decimal &value)
{
    const std::optional<Decimal> again = Decimal::parse(value.toString());
    FUZZ_CHECK(again && *again == value, "%s does not read back", qPrintable(value.toString()));
}
void check(const std::optional<Decimal> &value)
{
    if (value)
        check(*value);
}
void check(const Finam::Position &p)
{
    check(p.quantity), check(p.averagePrice), check(p.currentPrice), check(p.dailyPnl), check(p.unrealizedPnl);
}
[[maybe_unused]] void check(const Finam::AccountReply &r)
{
    check(r.equity), check(r.unrealizedProfit);
    for (const Finam::Position &p : r.positions.value_or(QList<Finam::Position>{}))
        check(p);
    for (const Finam::Money &m : r.cash.value_or(QList<Finam::Money>{}))
        (void)m.amount();
}
[[maybe_unused]] void check(const Finam::TransactionsReply &r)
{
    for (const Finam::Transaction &t : r.transactions.value_or(QList<Finam::Transaction>{})) {
        if (t.change)
            (void)t.change->amount();
    }
}
[[maybe_unused]] void check(const Finam::SessionReply &) {}
[[maybe_unused]] void check(const Finam::SessionDetails &) {}
[[maybe_unused]] void check(const Finam::AssetReply &) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    using Reply = Finam::VANTELO_FUZZ_REPLY;
    const Decoded<Reply> fast = Finam::decode<Reply>(bytes);
    const Decoded<Reply> reference = Finam::decodeThroughDocument<Reply>(bytes);
    FUZZ_CHECK(fast.value.has_value() == fast.error.isEmpty(), "value and error: %s", qPrintable(fast.error));
    FUZZ_CHECK(fast.value.has_value() == reference.value.has_value() && fast.error == reference.error,
               "readings differ: \"%s\" / \"%s\"", qPrintable(fast.error), qPrintable(reference.error));
    if (fast.value)
        check(*fast.value);
    return 0;
}
