#include "broker/Decimal.h"

#include <cmath>

namespace {

using Int = __int128;

constexpr Int scale = 1'000'000'000; // 10^places
// |value| below 10^28 in whole units: 10^37 billionths, well inside 128 bits (about 1.7 × 10^38).
constexpr Int limit = Int(10'000'000'000'000'000'000ULL) * Int(1'000'000'000'000'000'000LL); // 10^37

Int absolute(Int v) { return v < 0 ? -v : v; }

bool fits(Int v) { return absolute(v) < limit; }

// `value` / 10^shift, rounded half away from zero.
Int roundedShift(Int value, int shift)
{
    if (shift <= 0)
        return value;
    Int divisor = 1;
    for (int i = 0; i < shift; ++i) {
        if (divisor > limit)
            return 0; // far below the last place
        divisor *= 10;
    }
    const Int magnitude = absolute(value);
    Int quotient = magnitude / divisor;
    if ((magnitude % divisor) * 2 >= divisor)
        ++quotient;
    return value < 0 ? -quotient : quotient;
}

} // namespace

std::optional<Decimal> Decimal::parse(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    bool negative = false;
    if (i < n && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    // The significand's digits, without the point; `fractionDigits` of them after it.
    Int digits = 0;
    int fractionDigits = 0;
    int digitCount = 0;
    int dropped = 0; // integer digits beyond what 128 bits take (the value cannot fit then anyway)
    bool point = false;
    for (; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == u'.' && !point) {
            point = true;
            continue;
        }
        if (c < u'0' || c > u'9')
            break;
        ++digitCount;
        // Fraction digits far past the last place only round; they are kept while 128 bits allow.
        if (digits > limit) {
            if (!point)
                ++dropped;
            continue;
        }
        digits = digits * 10 + (c.unicode() - u'0');
        if (point)
            ++fractionDigits;
    }
    if (digitCount == 0)
        return std::nullopt;
    int exponent = 0;
    if (i < n && (text.at(i) == u'e' || text.at(i) == u'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < n && (text.at(i) == u'+' || text.at(i) == u'-')) {
            negativeExponent = text.at(i) == u'-';
            ++i;
        }
        int exponentDigits = 0;
        for (; i < n && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i) {
            if (exponent < 100000)
                exponent = exponent * 10 + (text.at(i).unicode() - u'0');
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            return std::nullopt;
        if (negativeExponent)
            exponent = -exponent;
    }
    if (i != n || dropped > 0)
        return std::nullopt;

    // value = digits × 10^(exponent − fractionDigits); in billionths: × 10^(exponent − fractionDigits + places).
    const int shift = exponent - fractionDigits + places;
    Int billionths = 0;
    if (digits == 0) {
        billionths = 0;
    } else if (shift >= 0) {
        // The digits may hold up to 10^38; checked before each step, a product stays below
        // 10^38 and so within 128 bits.
        billionths = digits;
        for (int k = 0; k < shift; ++k) {
            if (!fits(billionths))
                return std::nullopt;
            billionths *= 10;
        }
    } else {
        billionths = roundedShift(digits, -shift);
    }
    if (!fits(billionths))
        return std::nullopt;
    return Decimal(negative ? -billionths : billionths);
}

std::optional<Decimal> Decimal::fromUnitsNanos(qint64 units, qint32 nanos)
{
    if (nanos <= -1'000'000'000 || nanos >= 1'000'000'000)
        return std::nullopt;
    const Int value = Int(units) * scale + Int(nanos);
    if (!fits(value))
        return std::nullopt;
    return Decimal(value);
}

std::optional<Decimal> Decimal::plus(const Decimal &other) const
{
    const Int sum = m_billionths + other.m_billionths; // both below 10^37: no overflow
    if (!fits(sum))
        return std::nullopt;
    return Decimal(sum);
}

std::optional<Decimal> Decimal::times(const Decimal &other) const
{
    // (a / 10^9) × (b / 10^9) = a × b / 10^18: in billionths a × b / 10^9, rounded.
    Int product = 0;
    if (__builtin_mul_overflow(m_billionths, other.m_billionths, &product)) {
        // Too large for 128 bits before the rounding: split one factor into whole units and
        // billionths.
        const Int whole = m_billionths / scale;
        const Int part = m_billionths % scale;
        Int wholeProduct = 0;
        if (__builtin_mul_overflow(whole, other.m_billionths, &wholeProduct) || !fits(wholeProduct))
            return std::nullopt;
        const Int rest = roundedShift(part * other.m_billionths, places);
        const Int total = wholeProduct + rest;
        if (!fits(total))
            return std::nullopt;
        return Decimal(total);
    }
    const Int billionths = roundedShift(product, places);
    if (!fits(billionths))
        return std::nullopt;
    return Decimal(billionths);
}

double Decimal::toDouble() const
{
    // Whole units and billionths apart, so the whole part is rounded once.
    const Int whole = m_billionths / scale;
    const Int part = m_billionths % scale;
    return double(whole) + double(part) / double(scale);
}

QString Decimal::toString() const
{
    const Int magnitude = absolute(m_billionths);
    Int whole = magnitude / scale;
    Int part = magnitude % scale;
    QString wholeText;
    do {
        wholeText.prepend(QChar(u'0' + int(whole % 10)));
        whole /= 10;
    } while (whole > 0);
    QString text = (m_billionths < 0 ? QStringLiteral("-") : QString()) + wholeText;
    if (part != 0) {
        QString fraction(places, u'0');
        for (int k = places - 1; k >= 0; --k) {
            fraction[k] = QChar(u'0' + int(part % 10));
            part /= 10;
        }
        while (fraction.endsWith(u'0'))
            fraction.chop(1);
        text += u'.' + fraction;
    }
    return text;
}
