#include "ui/BankBadge.h"

#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

BankBadge::BankBadge(Bank bank, qreal size, QWidget *parent)
    : QWidget(parent)
    , m_bank(bank)
    , m_size(size)
{
    const int edge = qCeil(size);
    setFixedSize(edge, edge);
    setAccessibleName(Banks::title(bank));
}

void BankBadge::setBank(Bank bank)
{
    m_bank = bank;
    retranslate();
    update();
}

void BankBadge::retranslate()
{
    setAccessibleName(Banks::title(m_bank));
}

QSize BankBadge::sizeHint() const
{
    const int edge = qCeil(m_size);
    return QSize(edge, edge);
}

void BankBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // Centred in the widget, exactly size × size.
    const QRectF square((width() - m_size) / 2.0, (height() - m_size) / 2.0, m_size, m_size);
    QPainterPath path;
    path.addRoundedRect(square, cornerRadius(), cornerRadius());
    painter.fillPath(path, Banks::badgeColor(m_bank));

    // The letter in the system font, bold, at 0.56 × size (a point size in device-independent
    // pixels, as the text styles of Theme). The glyph's own box is centred, not the line box,
    // so the capital sits in the optical middle.
    QFont font = QGuiApplication::font();
    font.setPointSizeF(letterSize() * 72.0 / qMax(1, logicalDpiY()));
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.setPen(Banks::badgeLetterColor(m_bank));
    const QString letter = Banks::badgeLetter(m_bank);
    QPainterPath glyph;
    glyph.addText(0, 0, font, letter);
    const QRectF box = glyph.boundingRect();
    const QPointF offset = square.center() - box.center();
    painter.fillPath(glyph.translated(offset), Banks::badgeLetterColor(m_bank));
}

namespace Banks {

QColor badgeColor(Bank bank)
{
    switch (bank) {
    case Bank::tbank: return QColor::fromRgbF(1.0f, 0.84f, 0.0f);
    case Bank::bcs: return QColor::fromRgbF(0.04f, 0.48f, 0.33f);
    case Bank::finam: return QColor::fromRgbF(0.0f, 0.29f, 0.55f);
    }
    return QColor::fromRgbF(1.0f, 0.84f, 0.0f);
}

QColor badgeLetterColor(Bank bank)
{
    if (bank == Bank::tbank)
        return QColor::fromRgbF(0.15f, 0.15f, 0.15f);
    return QColor(Qt::white);
}

} // namespace Banks
