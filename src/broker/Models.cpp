#include "broker/Models.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QVariant>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <locale.h>

using namespace Qt::StringLiterals;

// ---------------------------------------------------------------------------------------------
// Numeric value of units + nano

namespace {

// The "C" locale, made once: strtod must not follow the process's LC_NUMERIC (a decimal comma).
locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

bool isCSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// The whole text as a C strtod number, or 0 when it is empty, starts with white space or does not
// parse completely.
double unitsValue(const QString &units)
{
    if (units.isEmpty() || isCSpace(units.front()))
        return 0;
    const QByteArray bytes = units.toUtf8();
    const char *begin = bytes.constData();
    char *end = nullptr;
    const double value = strtod_l(begin, &end, cLocale());
    // An embedded NUL stops strtod early, so it fails this check too.
    if (end != begin + bytes.size())
        return 0;
    return value;
}

} // namespace

double unitsNanoValue(const QString &units, qint32 nano)
{
    return unitsValue(units) + double(nano) / 1'000'000'000.0;
}

double MoneyValue::doubleValue() const
{
    return unitsNanoValue(units, nano);
}

double Quotation::doubleValue() const
{
    return unitsNanoValue(units, nano);
}

// ---------------------------------------------------------------------------------------------
// Strict decoding

namespace {

// Walks a reply and remembers the first thing that was wrong, with its path.
class Reader
{
public:
    bool failed() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }

    bool fail(const QString &path, const QString &what)
    {
        if (m_error.isEmpty())
            m_error = (path.isEmpty() ? u"reply"_s : path) + u": "_s + what;
        return false;
    }

    static QString member(const QString &path, QLatin1StringView key)
    {
        return path.isEmpty() ? QString(key) : path + u'.' + key;
    }
    static QString element(const QString &path, qsizetype index)
    {
        return path + u'[' + QString::number(index) + u']';
    }

    // A required member: present and not null.
    bool required(const QJsonObject &object, const QString &path, QLatin1StringView key, QJsonValue &value)
    {
        value = object.value(key);
        if (value.isUndefined())
            return fail(member(path, key), u"missing"_s);
        if (value.isNull())
            return fail(member(path, key), u"null where a value is required"_s);
        return true;
    }
    // An optional member: false (and no error) when missing or null.
    static bool optional(const QJsonObject &object, QLatin1StringView key, QJsonValue &value)
    {
        value = object.value(key);
        return !value.isUndefined() && !value.isNull();
    }

    bool string(const QJsonValue &value, const QString &path, QString &out)
    {
        if (!value.isString())
            return fail(path, u"expected a string"_s);
        out = value.toString();
        return true;
    }

    // An integer number in [min, max]; a fraction or a value out of range fails.
    bool integer(const QJsonValue &value, const QString &path, qint64 min, qint64 max, qint64 &out)
    {
        if (!value.isDouble())
            return fail(path, u"expected a number"_s);
        const QVariant variant = value.toVariant();
        if (variant.typeId() == QMetaType::LongLong) {
            out = variant.toLongLong();
        } else {
            const double number = value.toDouble();
            // 2^63 is exactly representable; anything at or above it does not fit.
            constexpr double limit = 9223372036854775808.0;
            if (!std::isfinite(number) || number != std::trunc(number) || number < -limit || number >= limit)
                return fail(path, u"expected an integer"_s);
            out = qint64(number);
        }
        if (out < min || out > max)
            return fail(path, u"integer out of range"_s);
        return true;
    }

    bool object(const QJsonValue &value, const QString &path, QJsonObject &out)
    {
        if (!value.isObject())
            return fail(path, u"expected an object"_s);
        out = value.toObject();
        return true;
    }

    // --- members -----------------------------------------------------------------------------

    bool text(const QJsonObject &o, const QString &path, QLatin1StringView key, QString &out)
    {
        QJsonValue v;
        return required(o, path, key, v) && string(v, member(path, key), out);
    }
    bool text(const QJsonObject &o, const QString &path, QLatin1StringView key, std::optional<QString> &out)
    {
        QJsonValue v;
        out.reset();
        if (!optional(o, key, v))
            return true;
        QString s;
        if (!string(v, member(path, key), s))
            return false;
        out = s;
        return true;
    }
    bool int64(const QJsonObject &o, const QString &path, QLatin1StringView key, std::optional<qint64> &out)
    {
        QJsonValue v;
        out.reset();
        if (!optional(o, key, v))
            return true;
        qint64 n = 0;
        if (!integer(v, member(path, key), std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), n))
            return false;
        out = n;
        return true;
    }
    bool int32(const QJsonObject &o, const QString &path, QLatin1StringView key, qint32 &out)
    {
        QJsonValue v;
        qint64 n = 0;
        if (!required(o, path, key, v)
            || !integer(v, member(path, key), std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max(), n))
            return false;
        out = qint32(n);
        return true;
    }

    // A record member decoded by `parse(reader, object, path, out)`.
    template<typename T, typename Parse>
    bool record(const QJsonObject &o, const QString &path, QLatin1StringView key, T &out, Parse parse)
    {
        QJsonValue v;
        QJsonObject inner;
        const QString at = member(path, key);
        return required(o, path, key, v) && object(v, at, inner) && parse(*this, inner, at, out);
    }
    template<typename T, typename Parse>
    bool record(const QJsonObject &o, const QString &path, QLatin1StringView key, std::optional<T> &out, Parse parse)
    {
        QJsonValue v;
        out.reset();
        if (!optional(o, key, v))
            return true;
        QJsonObject inner;
        const QString at = member(path, key);
        T value{};
        if (!object(v, at, inner) || !parse(*this, inner, at, value))
            return false;
        out = std::move(value);
        return true;
    }

    // A list of records: every element must decode.
    template<typename T, typename Parse>
    bool list(const QJsonValue &v, const QString &at, QList<T> &out, Parse parse)
    {
        if (!v.isArray())
            return fail(at, u"expected an array"_s);
        const QJsonArray array = v.toArray();
        out.clear();
        out.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) {
            const QString elementPath = element(at, i);
            QJsonObject inner;
            T value{};
            if (!object(array.at(i), elementPath, inner) || !parse(*this, inner, elementPath, value))
                return false;
            out.append(std::move(value));
        }
        return true;
    }
    template<typename T, typename Parse>
    bool list(const QJsonObject &o, const QString &path, QLatin1StringView key, QList<T> &out, Parse parse)
    {
        QJsonValue v;
        return required(o, path, key, v) && list(v, member(path, key), out, parse);
    }
    template<typename T, typename Parse>
    bool list(const QJsonObject &o, const QString &path, QLatin1StringView key, std::optional<QList<T>> &out, Parse parse)
    {
        QJsonValue v;
        out.reset();
        if (!optional(o, key, v))
            return true;
        QList<T> values;
        if (!list(v, member(path, key), values, parse))
            return false;
        out = std::move(values);
        return true;
    }

private:
    QString m_error;
};

// --- records ----------------------------------------------------------------------------------
// Each parser reads every listed member in declaration order and stops at the first fault.

bool parseMoney(Reader &r, const QJsonObject &o, const QString &p, MoneyValue &out)
{
    return r.text(o, p, "currency"_L1, out.currency)
        && r.text(o, p, "units"_L1, out.units)
        && r.int32(o, p, "nano"_L1, out.nano);
}

bool parseQuotation(Reader &r, const QJsonObject &o, const QString &p, Quotation &out)
{
    return r.text(o, p, "units"_L1, out.units)
        && r.int32(o, p, "nano"_L1, out.nano);
}

bool parseAccount(Reader &r, const QJsonObject &o, const QString &p, Account &out)
{
    return r.text(o, p, "id"_L1, out.id)
        && r.text(o, p, "type"_L1, out.type)
        && r.text(o, p, "name"_L1, out.name)
        && r.text(o, p, "status"_L1, out.status);
}

bool parseBankAccount(Reader &r, const QJsonObject &o, const QString &p, BankAccount &out)
{
    return r.text(o, p, "id"_L1, out.id)
        && r.text(o, p, "name"_L1, out.name)
        && r.text(o, p, "type"_L1, out.type)
        && r.list(o, p, "money"_L1, out.money, parseMoney);
}

bool parsePosition(Reader &r, const QJsonObject &o, const QString &p, Position &out)
{
    return r.text(o, p, "figi"_L1, out.figi)
        && r.text(o, p, "instrumentType"_L1, out.instrumentType)
        && r.text(o, p, "ticker"_L1, out.ticker)
        && r.record(o, p, "quantity"_L1, out.quantity, parseQuotation)
        && r.record(o, p, "quantityLots"_L1, out.quantityLots, parseQuotation)
        && r.record(o, p, "currentPrice"_L1, out.currentPrice, parseMoney)
        && r.record(o, p, "averagePositionPrice"_L1, out.averagePositionPrice, parseMoney)
        && r.record(o, p, "expectedYield"_L1, out.expectedYield, parseQuotation)
        && r.record(o, p, "dailyYield"_L1, out.dailyYield, parseMoney);
}

bool parsePortfolio(Reader &r, const QJsonObject &o, const QString &p, PortfolioResponse &out)
{
    return r.record(o, p, "totalAmountShares"_L1, out.totalAmountShares, parseMoney)
        && r.record(o, p, "totalAmountBonds"_L1, out.totalAmountBonds, parseMoney)
        && r.record(o, p, "totalAmountEtf"_L1, out.totalAmountEtf, parseMoney)
        && r.record(o, p, "totalAmountCurrencies"_L1, out.totalAmountCurrencies, parseMoney)
        && r.record(o, p, "totalAmountFutures"_L1, out.totalAmountFutures, parseMoney)
        && r.record(o, p, "totalAmountPortfolio"_L1, out.totalAmountPortfolio, parseMoney)
        && r.record(o, p, "expectedYield"_L1, out.expectedYield, parseQuotation)
        && r.list(o, p, "positions"_L1, out.positions, parsePosition);
}

bool parseLastPrice(Reader &r, const QJsonObject &o, const QString &p, LastPrice &out)
{
    return r.text(o, p, "figi"_L1, out.figi)
        && r.record(o, p, "price"_L1, out.price, parseQuotation);
}

bool parseCurrency(Reader &r, const QJsonObject &o, const QString &p, Currency &out)
{
    return r.text(o, p, "figi"_L1, out.figi)
        && r.text(o, p, "ticker"_L1, out.ticker)
        && r.text(o, p, "name"_L1, out.name)
        && r.text(o, p, "currency"_L1, out.currency)
        && r.text(o, p, "isoCurrencyName"_L1, out.isoCurrencyName)
        && r.int64(o, p, "lot"_L1, out.lot);
}

bool parseOperation(Reader &r, const QJsonObject &o, const QString &p, Operation &out)
{
    return r.text(o, p, "id"_L1, out.id)
        && r.text(o, p, "operationType"_L1, out.operationType)
        && r.text(o, p, "date"_L1, out.date)
        && r.text(o, p, "type"_L1, out.type)
        && r.text(o, p, "figi"_L1, out.figi)
        && r.text(o, p, "instrumentUid"_L1, out.instrumentUid)
        && r.text(o, p, "instrumentType"_L1, out.instrumentType)
        && r.record(o, p, "payment"_L1, out.payment, parseMoney);
}

bool parseInstrument(Reader &r, const QJsonObject &o, const QString &p, Instrument &out)
{
    return r.text(o, p, "name"_L1, out.name)
        && r.text(o, p, "ticker"_L1, out.ticker)
        && r.text(o, p, "figi"_L1, out.figi)
        && r.text(o, p, "uid"_L1, out.uid);
}

// --- envelopes --------------------------------------------------------------------------------

bool parseEnvelope(Reader &r, const QJsonObject &o, AccountsResponse &out)
{
    return r.list(o, QString(), "accounts"_L1, out.accounts, parseAccount);
}
bool parseEnvelope(Reader &r, const QJsonObject &o, BankAccountsResponse &out)
{
    return r.list(o, QString(), "bankAccounts"_L1, out.bankAccounts, parseBankAccount);
}
bool parseEnvelope(Reader &r, const QJsonObject &o, OperationsResponse &out)
{
    return r.list(o, QString(), "operations"_L1, out.operations, parseOperation);
}
bool parseEnvelope(Reader &r, const QJsonObject &o, CurrenciesResponse &out)
{
    return r.list(o, QString(), "instruments"_L1, out.instruments, parseCurrency);
}
bool parseEnvelope(Reader &r, const QJsonObject &o, LastPricesResponse &out)
{
    return r.list(o, QString(), "lastPrices"_L1, out.lastPrices, parseLastPrice);
}
bool parseEnvelope(Reader &r, const QJsonObject &o, InstrumentResponse &out)
{
    return r.record(o, QString(), "instrument"_L1, out.instrument, parseInstrument);
}
bool parseEnvelope(Reader &r, const QJsonObject &o, PortfolioResponse &out)
{
    return parsePortfolio(r, o, QString(), out);
}

} // namespace

namespace Wire {

template<typename T>
Decoded<T> decode(const QByteArray &json)
{
    Decoded<T> result;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        result.error = json.isEmpty()
            ? u"the reply is empty, not JSON"_s
            : u"the reply is not valid JSON: "_s + parseError.errorString() + u" at offset "_s
                + QString::number(parseError.offset);
        return result;
    }
    if (!document.isObject()) {
        result.error = u"reply: expected an object"_s;
        return result;
    }
    Reader reader;
    T value{};
    if (!parseEnvelope(reader, document.object(), value)) {
        result.error = reader.error();
        return result;
    }
    result.value = std::move(value);
    return result;
}

template Decoded<AccountsResponse> decode<AccountsResponse>(const QByteArray &);
template Decoded<BankAccountsResponse> decode<BankAccountsResponse>(const QByteArray &);
template Decoded<PortfolioResponse> decode<PortfolioResponse>(const QByteArray &);
template Decoded<OperationsResponse> decode<OperationsResponse>(const QByteArray &);
template Decoded<CurrenciesResponse> decode<CurrenciesResponse>(const QByteArray &);
template Decoded<LastPricesResponse> decode<LastPricesResponse>(const QByteArray &);
template Decoded<InstrumentResponse> decode<InstrumentResponse>(const QByteArray &);

} // namespace Wire
