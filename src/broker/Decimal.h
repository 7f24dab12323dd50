#pragma once

#include <QString>

#include <optional>

// An exact decimal amount: a whole number of billionths (nine decimal places, as a gateway's
// units-and-nanos amounts have) in 128 bits. Read from a decimal text without going through a
// binary float, added and multiplied exactly (a product is rounded to nine places, half away from
// zero), and made a double only at the end, for display. Anything past nine places in a text is
// rounded the same way; a value beyond ±10^28 does not fit and is refused.
class Decimal
{
public:
    static constexpr int places = 9;

    Decimal() = default;

    // A decimal text: an optional sign, digits with an optional point and fraction, an optional
    // exponent ("e-3", "E+2"); at least one digit. None for anything else, surrounding spaces too,
    // and for a value that does not fit.
    static std::optional<Decimal> parse(const QString &text);
    // units + nanos / 10^9 (a Money value), exactly; none when it does not fit.
    static std::optional<Decimal> fromUnitsNanos(qint64 units, qint32 nanos);

    // None when the result does not fit.
    std::optional<Decimal> plus(const Decimal &other) const;
    std::optional<Decimal> times(const Decimal &other) const;

    bool isZero() const { return m_billionths == 0; }
    bool isPositive() const { return m_billionths > 0; }
    double toDouble() const;
    // The value in plain notation with its significant places: "-12.5", "0.000000001", "3".
    QString toString() const;

    bool operator==(const Decimal &) const = default;

private:
    explicit Decimal(__int128 billionths) : m_billionths(billionths) {}
    __int128 m_billionths = 0;
};

// Adds up amounts exactly; the sum is none once an addend made it overflow.
class DecimalSum
{
public:
    void add(const Decimal &value)
    {
        if (m_sum)
            m_sum = m_sum->plus(value);
    }
    std::optional<Decimal> value() const { return m_sum; }
    double toDouble() const { return m_sum ? m_sum->toDouble() : 0.0; }

private:
    std::optional<Decimal> m_sum = Decimal();
};
