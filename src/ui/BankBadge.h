#pragma once

#include "core/Bank.h"

#include <QColor>
#include <QWidget>

// The small square logo-like badge that stands for a broker: a rounded square in the
// broker's colour with its letter, bold, in the letter colour. No state, no actions; its
// accessible name is the broker's title in the current interface language.
class BankBadge : public QWidget
{
    Q_OBJECT
public:
    explicit BankBadge(Bank bank, qreal size, QWidget *parent = nullptr);

    Bank bank() const { return m_bank; }
    // Shows another broker (and renames the badge for accessibility).
    void setBank(Bank bank);
    qreal badgeSize() const { return m_size; }

    // 0.28 × size and 0.56 × size: 5.04 and 10.08 points at size 18.
    qreal cornerRadius() const { return cornerRadius(m_size); }
    qreal letterSize() const { return letterSize(m_size); }
    static qreal cornerRadius(qreal size) { return 0.28 * size; }
    static qreal letterSize(qreal size) { return 0.56 * size; }

    // Re-reads the title (after a language change).
    void retranslate();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Bank m_bank;
    qreal m_size;
};

namespace Banks {
// The badge's colours: sRGB 1.0/0.84/0.0, 0.04/0.48/0.33, 0.0/0.29/0.55 for the square, and dark
// grey (0.15) on tbank's yellow, white otherwise, for the letter.
QColor badgeColor(Bank bank);
QColor badgeLetterColor(Bank bank);
} // namespace Banks
