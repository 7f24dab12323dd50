#include "broker/Models.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QVariant>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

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
// A whole number of up to 15 digits (an optional minus, no leading zero, as the gateway writes
// them), read directly: its double is exact, as strtod's would be.
std::optional<double> plainWholeNumber(const QString &units)
{
    const qsizetype size = units.size();
    const QChar *p = units.constData();
    const bool negative = size > 0 && p[0] == u'-';
    const qsizetype first = negative ? 1 : 0;
    const qsizetype digits = size - first;
    if (digits < 1 || digits > 15 || (digits > 1 && p[first] == u'0'))
        return std::nullopt;
    qint64 value = 0;
    for (qsizetype i = first; i < size; ++i) {
        const char16_t c = p[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return negative ? -double(value) : double(value);
}

double unitsValue(const QString &units)
{
    if (units.isEmpty() || isCSpace(units.front()))
        return 0;
    if (const std::optional<double> whole = plainWholeNumber(units))
        return *whole;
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

// ---------------------------------------------------------------------------------------------
// The quick path for portfolio replies
//
// A portfolio of many positions is the one large reply, and building a whole QJsonDocument of it
// only to read a few members of each position costs far more than the reading. So a portfolio
// reply in its plain form (ASCII only, no escaped keys, numbers without exponents, each member
// the program reads given once) is read straight from the bytes, members the program does not
// read being checked and skipped. Anything else, and every reply that is wrong in any way, goes
// the general way above, which then gives the same value or the error with its path.

namespace {
namespace quick {

class Scanner
{
public:
    explicit Scanner(const QByteArray &json)
        : m_p(json.constData())
        , m_end(json.constData() + json.size())
    {
    }

    void skipSpace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }
    bool atEnd() const { return m_p == m_end; }
    // The next significant byte (0 at the end), white space skipped.
    char peek()
    {
        skipSpace();
        return m_p < m_end ? *m_p : '\0';
    }
    bool take(char c)
    {
        if (peek() != c)
            return false;
        ++m_p;
        return true;
    }
    bool takeLiteral(const char *word, qsizetype size)
    {
        if (m_end - m_p < size || std::memcmp(m_p, word, size_t(size)) != 0)
            return false;
        m_p += size;
        return true;
    }
    bool takeNull()
    {
        return peek() == 'n' && takeLiteral("null", 4);
    }

    // A string whose raw bytes need no decoding: the text between the quotes, or false for an
    // escape, a control character or a byte beyond ASCII.
    bool plainString(const char *&begin, qsizetype &size)
    {
        if (!take('"'))
            return false;
        begin = m_p;
        while (m_p < m_end) {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                size = m_p - begin;
                ++m_p;
                return true;
            }
            if (c == '\\' || c < 0x20 || c >= 0x80)
                return false;
            ++m_p;
        }
        return false;
    }

    // A string as text; escapes are decoded (an escaped surrogate or NUL is not taken).
    bool string(QString &out)
    {
        if (!take('"'))
            return false;
        const char *begin = m_p;
        bool escaped = false;
        while (m_p < m_end && *m_p != '"') {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c < 0x20 || c >= 0x80)
                return false;
            if (c == '\\') {
                escaped = true;
                if (!skipEscape())
                    return false;
            } else {
                ++m_p;
            }
        }
        if (m_p == m_end)
            return false;
        const char *stop = m_p++;
        if (!escaped) {
            out = QString::fromLatin1(begin, stop - begin);
            return true;
        }
        out = QString();
        out.reserve(stop - begin);
        for (const char *q = begin; q < stop; ++q) {
            if (*q != '\\') {
                out.append(QLatin1Char(*q));
                continue;
            }
            ++q;
            switch (*q) {
            case 'b': out.append(u'\b'); break;
            case 'f': out.append(u'\f'); break;
            case 'n': out.append(u'\n'); break;
            case 'r': out.append(u'\r'); break;
            case 't': out.append(u'\t'); break;
            case 'u':
                out.append(QChar(char16_t(hex4(q + 1))));
                q += 4;
                break;
            default: out.append(QLatin1Char(*q)); break; // " \ /
            }
        }
        return true;
    }

    // An integer written plainly: an optional minus and at most 18 digits, no leading zero.
    bool plainInteger(qint64 &out)
    {
        skipSpace();
        const char *q = m_p;
        const bool negative = q < m_end && *q == '-';
        if (negative)
            ++q;
        const char *digits = q;
        qint64 value = 0;
        // 18 digits at most fit without overflow; a 19th digit sends the reply the general way.
        while (q < m_end && *q >= '0' && *q <= '9' && q - digits < 18) {
            value = value * 10 + (*q - '0');
            ++q;
        }
        const qsizetype count = q - digits;
        if (count == 0 || count > 18 || (count > 1 && *digits == '0'))
            return false;
        if (q < m_end && (*q == '.' || *q == 'e' || *q == 'E' || (*q >= '0' && *q <= '9')))
            return false;
        m_p = q;
        out = negative ? -value : value;
        return true;
    }

    // Any value, checked and passed over.
    bool skipValue(int depth = 0)
    {
        if (depth > maxDepth)
            return false;
        switch (peek()) {
        case '"':
            return skipString();
        case '{': {
            ++m_p;
            if (take('}'))
                return true;
            do {
                if (!skipString() || !take(':') || !skipValue(depth + 1))
                    return false;
            } while (take(','));
            return take('}');
        }
        case '[': {
            ++m_p;
            if (take(']'))
                return true;
            do {
                if (!skipValue(depth + 1))
                    return false;
            } while (take(','));
            return take(']');
        }
        case 't': return takeLiteral("true", 4);
        case 'f': return takeLiteral("false", 5);
        case 'n': return takeLiteral("null", 4);
        default: return skipNumber();
        }
    }

private:
    static constexpr int maxDepth = 64;

    static int hexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }
    static int hex4(const char *q)
    {
        int value = 0;
        for (int i = 0; i < 4; ++i)
            value = value * 16 + hexDigit(q[i]);
        return value;
    }

    // At a backslash: passes over one escape sequence that needs no surrogate pairing.
    bool skipEscape()
    {
        if (m_end - m_p < 2)
            return false;
        switch (m_p[1]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            m_p += 2;
            return true;
        case 'u': {
            if (m_end - m_p < 6)
                return false;
            for (int i = 2; i < 6; ++i) {
                if (hexDigit(m_p[i]) < 0)
                    return false;
            }
            const int unit = hex4(m_p + 2);
            if (unit == 0 || (unit >= 0xD800 && unit <= 0xDFFF))
                return false;
            m_p += 6;
            return true;
        }
        default:
            return false;
        }
    }

    bool skipString()
    {
        if (!take('"'))
            return false;
        while (m_p < m_end) {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                ++m_p;
                return true;
            }
            if (c < 0x20 || c >= 0x80)
                return false;
            if (c == '\\') {
                if (!skipEscape())
                    return false;
            } else {
                ++m_p;
            }
        }
        return false;
    }

    // A number in JSON's grammar without an exponent and of modest length, so that its value
    // is an ordinary finite one.
    bool skipNumber()
    {
        const char *start = m_p;
        const char *q = m_p;
        if (q < m_end && *q == '-')
            ++q;
        const char *digits = q;
        while (q < m_end && *q >= '0' && *q <= '9')
            ++q;
        if (q == digits || (q - digits > 1 && *digits == '0'))
            return false;
        if (q < m_end && *q == '.') {
            const char *fraction = ++q;
            while (q < m_end && *q >= '0' && *q <= '9')
                ++q;
            if (q == fraction)
                return false;
        }
        if (q < m_end && (*q == 'e' || *q == 'E'))
            return false;
        if (q - start > 40)
            return false;
        m_p = q;
        return true;
    }

    const char *m_p;
    const char *m_end;
};

// The members of one object in turn: `member(key)` reads the value of each (or skips it) and
// returns false to give up.
template<typename Member>
bool members(Scanner &s, Member member)
{
    if (!s.take('{'))
        return false;
    if (s.take('}'))
        return true;
    do {
        const char *key = nullptr;
        qsizetype size = 0;
        if (!s.plainString(key, size) || !s.take(':') || !member(QLatin1StringView(key, size)))
            return false;
    } while (s.take(','));
    return s.take('}');
}

// Each member the program reads is taken once: a repeated one is left to the general reader.
struct Seen {
    quint32 bits = 0;
    bool first(int index)
    {
        const quint32 bit = 1u << index;
        if (bits & bit)
            return false;
        bits |= bit;
        return true;
    }
    bool has(int index) const { return bits & (1u << index); }
};

bool text(Scanner &s, QString &out)
{
    return s.string(out);
}
bool text(Scanner &s, std::optional<QString> &out)
{
    if (s.takeNull()) {
        out.reset();
        return true;
    }
    QString value;
    if (!s.string(value))
        return false;
    out = std::move(value);
    return true;
}

bool int32(Scanner &s, qint32 &out)
{
    qint64 value = 0;
    if (!s.plainInteger(value) || value < std::numeric_limits<qint32>::min()
        || value > std::numeric_limits<qint32>::max())
        return false;
    out = qint32(value);
    return true;
}

bool money(Scanner &s, MoneyValue &out)
{
    Seen seen;
    const bool read = members(s, [&](QLatin1StringView key) {
        if (key == "currency"_L1)
            return seen.first(0) && text(s, out.currency);
        if (key == "units"_L1)
            return seen.first(1) && text(s, out.units);
        if (key == "nano"_L1)
            return seen.first(2) && int32(s, out.nano);
        return s.skipValue(1);
    });
    return read && seen.has(1) && seen.has(2);
}

bool quotation(Scanner &s, Quotation &out)
{
    Seen seen;
    const bool read = members(s, [&](QLatin1StringView key) {
        if (key == "units"_L1)
            return seen.first(0) && text(s, out.units);
        if (key == "nano"_L1)
            return seen.first(1) && int32(s, out.nano);
        return s.skipValue(1);
    });
    return read && seen.has(0) && seen.has(1);
}

template<typename T, typename Read>
bool record(Scanner &s, std::optional<T> &out, Read read)
{
    if (s.takeNull()) {
        out.reset();
        return true;
    }
    T value{};
    if (!read(s, value))
        return false;
    out = std::move(value);
    return true;
}

bool position(Scanner &s, Position &out)
{
    Seen seen;
    return members(s, [&](QLatin1StringView key) {
        if (key == "figi"_L1)
            return seen.first(0) && text(s, out.figi);
        if (key == "instrumentType"_L1)
            return seen.first(1) && text(s, out.instrumentType);
        if (key == "ticker"_L1)
            return seen.first(2) && text(s, out.ticker);
        if (key == "quantity"_L1)
            return seen.first(3) && record(s, out.quantity, quotation);
        if (key == "quantityLots"_L1)
            return seen.first(4) && record(s, out.quantityLots, quotation);
        if (key == "currentPrice"_L1)
            return seen.first(5) && record(s, out.currentPrice, money);
        if (key == "averagePositionPrice"_L1)
            return seen.first(6) && record(s, out.averagePositionPrice, money);
        if (key == "expectedYield"_L1)
            return seen.first(7) && record(s, out.expectedYield, quotation);
        if (key == "dailyYield"_L1)
            return seen.first(8) && record(s, out.dailyYield, money);
        return s.skipValue(1);
    });
}

bool positions(Scanner &s, std::optional<QList<Position>> &out)
{
    if (s.takeNull()) {
        out.reset();
        return true;
    }
    if (!s.take('['))
        return false;
    QList<Position> list;
    if (!s.take(']')) {
        do {
            Position value;
            if (!position(s, value))
                return false;
            list.append(std::move(value));
        } while (s.take(','));
        if (!s.take(']'))
            return false;
    }
    out = std::move(list);
    return true;
}

std::optional<PortfolioResponse> portfolio(const QByteArray &json)
{
    Scanner s(json);
    PortfolioResponse out;
    Seen seen;
    const bool read = members(s, [&](QLatin1StringView key) {
        if (key == "totalAmountShares"_L1)
            return seen.first(0) && record(s, out.totalAmountShares, money);
        if (key == "totalAmountBonds"_L1)
            return seen.first(1) && record(s, out.totalAmountBonds, money);
        if (key == "totalAmountEtf"_L1)
            return seen.first(2) && record(s, out.totalAmountEtf, money);
        if (key == "totalAmountCurrencies"_L1)
            return seen.first(3) && record(s, out.totalAmountCurrencies, money);
        if (key == "totalAmountFutures"_L1)
            return seen.first(4) && record(s, out.totalAmountFutures, money);
        if (key == "totalAmountPortfolio"_L1)
            return seen.first(5) && record(s, out.totalAmountPortfolio, money);
        if (key == "expectedYield"_L1)
            return seen.first(6) && record(s, out.expectedYield, quotation);
        if (key == "positions"_L1)
            return seen.first(7) && positions(s, out.positions);
        return s.skipValue(0);
    });
    s.skipSpace();
    if (!read || !s.atEnd())
        return std::nullopt;
    return out;
}

} // namespace quick
} // namespace

namespace Wire {

namespace {

template<typename T>
Decoded<T> decodeThroughDocument(const QByteArray &json)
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

} // namespace

template<typename T>
Decoded<T> decode(const QByteArray &json)
{
    if constexpr (std::is_same_v<T, PortfolioResponse>) {
        if (std::optional<PortfolioResponse> read = quick::portfolio(json)) {
            Decoded<T> result;
            result.value = std::move(*read);
            return result;
        }
    }
    return decodeThroughDocument<T>(json);
}

Decoded<PortfolioResponse> decodePortfolioThroughDocument(const QByteArray &json)
{
    return decodeThroughDocument<PortfolioResponse>(json);
}

template Decoded<AccountsResponse> decode<AccountsResponse>(const QByteArray &);
template Decoded<BankAccountsResponse> decode<BankAccountsResponse>(const QByteArray &);
template Decoded<PortfolioResponse> decode<PortfolioResponse>(const QByteArray &);
template Decoded<OperationsResponse> decode<OperationsResponse>(const QByteArray &);
template Decoded<CurrenciesResponse> decode<CurrenciesResponse>(const QByteArray &);
template Decoded<LastPricesResponse> decode<LastPricesResponse>(const QByteArray &);
template Decoded<InstrumentResponse> decode<InstrumentResponse>(const QByteArray &);

} // namespace Wire
