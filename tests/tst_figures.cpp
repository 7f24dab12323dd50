// The summary figures: header, metric cards, accounts, gold and top positions.
#include "support/FollowLanguage.h"
#include "settings/Config.h"
#include "core/Format.h"
#include "core/Localization.h"
#include "settings/Preferences.h"
#include "ui/SummaryFigures.h"
#include "ui/Theme.h"
#include "ui/Widgets.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

using namespace Qt::StringLiterals;
using Theme::Role;

// Builds the summary panel's pieces from fixed sample data, without showing them on screen, and
// checks their texts, colours, fonts, tooltips and positions. The data starts in sampleSummary(),
// goes through a SummaryFigures builder, and reaches built(), which colours the widget tree and
// then lays it out at 308 pixels; label() and textColor() then read the results back by object
// name. The tests share one palette, m_colors, used both for colouring and for the expected
// colours. The language and the preference file are set up again by init() before each test, so a
// test that needs English must switch before it builds its piece.
Q_DECLARE_METATYPE(Theme::Role)
Q_DECLARE_METATYPE(AppLanguage)

namespace {

// The numbers agree with each other: 1234567.89 + 345678 gives the total 1580245.89, and 120000 -
// 9000 gives the yield 111000. Tests take a copy and change only the fields they are about.
Summary sampleSummary()
{
    Summary s;
    s.accounts = {{u"A1"_s, u"Брокерский счёт"_s, 1234567.89, 120000, 12.34},
                  {u"A2"_s, u"ИИС"_s, 345678, -9000, -2.5}};
    s.totalValue = 1580245.89;
    s.absYield = 111000;
    s.yieldPct = 7.55;
    // Today falls while the 24-hour change rises, so a card wired to the wrong field shows a wrong
    // colour as well as a wrong number.
    s.todayChange = -3210.5;
    s.change24hAmount = 12000;
    s.change24hPercent = 0.87;
    // The yields cover a gain, a loss and exactly 0. positions() relies on this order and on the
    // last row being 0.
    s.topPositions = {{u"F1"_s, u"SBER"_s, 412000, 18.2},
                      {u"F2"_s, u"GAZP"_s, 250000, -7.45},
                      {u"F3"_s, u"LKOH"_s, 180500, 4.1},
                      {u"F4"_s, u"YDEX"_s, 95300, 0}};
    Summary::GoldAccount gold;
    gold.id = u"G1"_s;
    gold.grams = 12.5;
    gold.valueRub = 98765;
    gold.change24hPct = 0.42;
    s.goldAccount = gold;
    return s;
}

// Returns null when a step finds nothing or when the last object is not a QLabel. Each step
// searches the whole subtree, so names that repeat, such as "title" and "value", need a parent in
// the path or a narrower root to pick the right one.
QLabel *label(QWidget *root, const QString &path)
{
    // "card.yield/value": children by object name, one level after the other.
    QObject *node = root;
    // Only the slash separates steps; the dot in "card.yield" belongs to the object name. For
    // "card.yield/value" the first pass finds the card and the second searches inside it.
    for (const QString &name : path.split(u'/')) {
        // Once a step fails, node stays null for the remaining names instead of being
        // dereferenced.
        node = node ? node->findChild<QObject *>(name) : nullptr;
    }
    return qobject_cast<QLabel *>(node);
}

// Reads the colour from the palette, not from painted pixels, so it works on a widget that was
// never shown. The Active group is named outright to keep the answer independent of window focus.
QColor textColor(QWidget *widget)
{
    return widget->palette().color(QPalette::Active, QPalette::WindowText);
}

// Lays `widget` out at the panel's content width, as the root view does.
void layOut(QWidget *widget, int width = 308)
{
    // Polishing comes first because the style can still change fonts and margins, and the size
    // hints read below depend on them. The piece must have a layout of its own, since it is used
    // further down without a check.
    widget->ensurePolished();
    // Where wrapping text makes the height depend on the width, the plain size hint could be wrong
    // for this width, so heightForWidth() is preferred when the widget supports it.
    const int height = widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
    widget->resize(width, height);
    // Hidden widgets get no resize events: lay out each level at the size its parent gave it.
    widget->layout()->invalidate();
    // activate() places the children at once. Otherwise the work would wait for an event that
    // these tests never process.
    widget->layout()->activate();
    // The order matters: a child's layout divides the size its parent has just given it, so
    // running the child first would use an outdated size.
    const auto children = widget->findChildren<QWidget *>(); // parents before their children
    for (QWidget *child : children) {
        // Plain labels and similar leaves have no layout and nothing to arrange.
        if (child->layout()) {
            child->layout()->invalidate();
            child->layout()->activate();
        }
    }
}

} // namespace

// Qt Test runs the private slots in order on a single object, calling init() and cleanup() around
// each test function and around each row of a data table. Slots ending in _data fill the table for
// the slot of the same name. Members therefore outlive a single test, and init() does not reset
// m_colors.
class FiguresTest : public QObject
{
    Q_OBJECT

private:
    // Holds the preference files of the run; the directory is removed together with this object.
    QTemporaryDir m_dir;
    // built() colours with this palette and the tests compare against it, so both sides change
    // together when a test assigns another one.
    Theme::Colors m_colors = Theme::lightColors();

    // Call this before building a piece. Tests that cover both languages build the piece again
    // after each switch.
    void useLanguage(AppLanguage language) { Config::setLanguage(language); }

    // A built piece, coloured as the panel colours it.
    std::unique_ptr<QWidget> built(QWidget *piece)
    {
        // Ownership is taken before anything else happens, so the tree is freed even when a failed
        // check returns early from the test. Pointers found inside the piece are valid only while
        // the returned owner lives.
        std::unique_ptr<QWidget> owner(piece);
        // Colouring goes before the layout so that the sizes are measured on the themed widgets.
        Theme::apply(piece, m_colors);
        layOut(piece);
        return owner;
    }

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the test functions, which would otherwise run without
        // a place for their preference files.
        QVERIFY(m_dir.isValid());
        Theme::setUseThemeIcons(false);
    }

    void init()
    {
        // The pattern matches any text, so every Qt warning becomes a test failure. Qt Test drops
        // such patterns when a test function ends, which is why this is set in init() and not once
        // at the start.
        QTest::failOnWarning(QRegularExpression(u".*"_s));
        // The counter survives between calls, giving preferences-1.json, preferences-2.json and so
        // on. Each test and each data row gets its own file, so settings stored by one cannot
        // reach the next.
        static int run = 0;
        Preferences::setSharedFilePath(m_dir.filePath(u"preferences-%1.json"_s.arg(++run)));
        Fixtures::followLanguage();
        // Stands in for the system's language list, so the results do not depend on the machine
        // running the tests.
        AppLanguages::setPreferredLanguagesFunction([] { return QStringList{u"ru-RU"_s}; });
        useLanguage(AppLanguage::ru);
    }

    void cleanup()
    {
        // Undoes the replacement from init(). Qt Test calls cleanup() after a failed test too.
        AppLanguages::setPreferredLanguagesFunction({});
    }

    void hoursMissing_data()
    {
        QTest::addColumn<double>("remaining");
        QTest::addColumn<int>("shown");
        // Rounding to the nearest hour would give 0 for this row and the next, and 2 for 2.01;
        // rounding up gives 1, 1 and 3.
        QTest::newRow("0.2") << 0.2 << 1;
        QTest::newRow("0.3") << 0.3 << 1;
        // Whole values must stay as they are. A shortcut such as "floor plus one" would pass the
        // fractional rows but turn 1 into 2 and 5 into 6.
        QTest::newRow("1 exactly") << 1.0 << 1;
        QTest::newRow("2.01") << 2.01 << 3;
        QTest::newRow("5") << 5.0 << 5;
        QTest::newRow("23.5") << 23.5 << 24;
        QTest::newRow("tiny") << 1e-9 << 1;
        // Rounding up alone leaves 0 at 0, so this is the row that needs the lower limit of 1.
        QTest::newRow("0 (at least 1)") << 0.0 << 1;
    }

    // Remaining hours are rounded up, and never below 1.
    void hoursMissing()
    {
        // QFETCH looks the column up by the variable's name and type, so both must match the
        // addColumn() call in the data slot.
        QFETCH(double, remaining);
        QFETCH(int, shown);
        QCOMPARE(SummaryFigures::hoursMissing(remaining), shown);
    }

    void gainColour_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<Role>("role");
        QTest::newRow("zero is green") << 0.0 << Role::green;
        // Negative zero compares equal to zero, so a plain comparison treats it as no loss.
        // Testing the sign bit would make it red.
        QTest::newRow("negative zero is green") << -0.0 << Role::green;
        QTest::newRow("positive") << 3.5 << Role::green;
        // The colour follows the raw value, not the displayed one: with two decimals this would
        // round to zero, yet it still counts as a loss.
        QTest::newRow("slightly negative") << -0.001 << Role::red;
        QTest::newRow("negative") << -1.234 << Role::red;
        // Every ordered comparison with NaN is false. "value >= 0" being false leads to red, while
        // a test written as "value < 0" would let NaN through as green, so this row fixes the
        // direction of the comparison.
        QTest::newRow("not a number counts as below 0") << std::numeric_limits<double>::quiet_NaN() << Role::red;
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << Role::green;
    }

    void gainColour()
    {
        QFETCH(double, value);
        QFETCH(Role, role);
        QCOMPARE(SummaryFigures::gainRole(value), role);
    }

    // The header: the title with its tooltip, the 30-point total with tabular digits, and the
    // four cards in row-major order (Yield, All time / Today, 24h).
    void headerLayout()
    {
        const auto header = built(SummaryFigures::header(sampleSummary()));
        QLabel *title = label(header.get(), u"portfolioTitle"_s);
        QVERIFY(title);
        QCOMPARE(title->text(), u"Портфель"_s);
        QCOMPARE(title->toolTip(), u"Общая стоимость всех ваших активов у брокера."_s);
        QCOMPARE(textColor(title), m_colors.secondary);

        QLabel *total = label(header.get(), u"total"_s);
        QVERIFY(total);
        QCOMPARE(total->text(), Format::rub(1580245.89));
        // pixelSize() returns -1 for a font sized in points, so this also checks that the size was
        // set in pixels.
        QCOMPARE(total->font().pixelSize(), 30);
        // A lower bound, so a heavier weight passes as well.
        QVERIFY(total->font().weight() >= QFont::DemiBold);
        QVERIFY(Theme::hasTabularDigits(total->font()));
        QCOMPARE(textColor(total), m_colors.text);

        QWidget *yield = header->findChild<QWidget *>(u"card.yield"_s);
        QWidget *allTime = header->findChild<QWidget *>(u"card.allTime"_s);
        QWidget *today = header->findChild<QWidget *>(u"card.today"_s);
        QWidget *day = header->findChild<QWidget *>(u"card.24h"_s);
        // The positions below are read through these pointers, so a missing card has to stop the
        // test here.
        QVERIFY(yield && allTime && today && day);
        // Two equal columns, 8 apart; two rows, 8 apart.
        QCOMPARE(yield->y(), allTime->y());
        QCOMPARE(today->y(), day->y());
        QCOMPARE(yield->x(), today->x());
        QCOMPARE(allTime->x(), day->x());
        // With a width of 308 and a gap of 8, the columns share 300 pixels, 150 each. The
        // tolerance of 1 allows for an uneven split of an odd remainder.
        QVERIFY(qAbs(yield->width() - allTime->width()) <= 1);
        QCOMPARE(allTime->x() - (yield->x() + yield->width()), 8);
        QCOMPARE(today->y() - (yield->y() + yield->height()), 8);
        QCOMPARE(yield->x(), 0);
        // Together with x = 0 for the first column, this shows that the cards fill the full width
        // with no outer margin: 158 + 150 = 308.
        QCOMPARE(allTime->x() + allTime->width(), 308);
    }

    void cards_data()
    {
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("titleRu");
        QTest::addColumn<QString>("titleEn");
        QTest::addColumn<QString>("value");
        QTest::addColumn<Role>("role");
        QTest::addColumn<QString>("helpRu");
        QTest::addColumn<QString>("helpEn");

        // Percentages are written out, while ruble amounts come from Format::rub(). For amounts
        // the table thus checks which field a card shows, not how the number is formatted.
        QTest::newRow("yield") << u"card.yield"_s << u"Доходность"_s << u"Yield"_s << u"+7.55 %"_s << Role::green
                               << u"Доходность всего портфеля в процентах с момента покупки."_s
                               << u"Portfolio yield in percent since purchase."_s;
        QTest::newRow("all time") << u"card.allTime"_s << u"За всё время"_s << u"All time"_s << Format::rub(111000)
                                  << Role::green << u"Накопленная прибыль или убыток за всё время в рублях."_s
                                  << u"Cumulative profit or loss in rubles."_s;
        QTest::newRow("today, negative") << u"card.today"_s << u"Сегодня"_s << u"Today"_s << Format::rub(-3210.5)
                                         << Role::red << u"Изменение стоимости портфеля за текущий торговый день."_s
                                         << u"Portfolio change for the current trading day."_s;
        QTest::newRow("24h with a value") << u"card.24h"_s << u"Сутки"_s << u"24h"_s << u"+0.87 %"_s << Role::green
                                          << u"Изменение портфеля за последние 24 часа в процентах."_s
                                          << u"Portfolio change over the last 24 hours."_s;
    }

    // Each card's title, value, colour and tooltip, in both languages.
    void cards()
    {
        QFETCH(QString, card);
        QFETCH(QString, titleRu);
        QFETCH(QString, titleEn);
        QFETCH(QString, value);
        QFETCH(Role, role);
        QFETCH(QString, helpRu);
        QFETCH(QString, helpEn);

        for (AppLanguage language : {AppLanguage::ru, AppLanguage::en}) {
            useLanguage(language);
            const bool en = language == AppLanguage::en;
            // The header is built inside the loop, after the language switch, so each pass reads
            // texts made for its own language.
            const auto header = built(SummaryFigures::header(sampleSummary()));
            QWidget *cardWidget = header->findChild<QWidget *>(card);
            QVERIFY(cardWidget);
            QCOMPARE(label(cardWidget, u"title"_s)->text(), en ? titleEn : titleRu);
            QCOMPARE(textColor(label(cardWidget, u"title"_s)), m_colors.secondary);
            QLabel *valueLabel = label(cardWidget, u"value"_s);
            QCOMPARE(valueLabel->text(), value);
            QCOMPARE(textColor(valueLabel), m_colors.color(role));
            // The theme's "point" sizes are applied as pixels, hence the comparison with
            // pixelSize().
            QCOMPARE(valueLabel->font().pixelSize(), Theme::pointSize(Theme::TextStyle::subheadline));
            QVERIFY(Theme::hasTabularDigits(valueLabel->font()));
            // The tooltip covers the whole card: it is the card's, and the labels have none.
            QCOMPARE(cardWidget->toolTip(), en ? helpEn : helpRu);
            QVERIFY(valueLabel->toolTip().isEmpty());
        }
    }

    void dayCard_data()
    {
        QTest::addColumn<std::optional<double>>("percent");
        QTest::addColumn<std::optional<double>>("remaining");
        QTest::addColumn<QString>("valueRu");
        QTest::addColumn<QString>("valueEn");
        QTest::addColumn<Role>("role");
        QTest::addColumn<QString>("helpRu");
        QTest::addColumn<QString>("helpEn");

        // With both values present the remaining hours are ignored, in the text as well as in the
        // tooltip. The value also shows padding to two decimals: -0.5 becomes -0.50.
        QTest::newRow("percent wins over hours")
            << std::optional<double>(-0.5) << std::optional<double>(3.0) << u"-0.50 %"_s << u"-0.50 %"_s << Role::red
            << u"Изменение портфеля за последние 24 часа в процентах."_s << u"Portfolio change over the last 24 hours."_s;
        // The same rounding as in hoursMissing() has to appear twice, in the card and in its
        // tooltip: 0.3 reads as 1 in both.
        QTest::newRow("0.3 hours read as 1")
            << std::optional<double>() << std::optional<double>(0.3) << u"≈ 1 ч"_s << u"~ 1 h"_s << Role::secondary
            << u"Копим историю стоимости: примерно через 1 ч появится изменение за сутки."_s
            << u"Building up price history: the 24h change will appear in about 1 hours."_s;
        QTest::newRow("2.01 hours read as 3")
            << std::optional<double>() << std::optional<double>(2.01) << u"≈ 3 ч"_s << u"~ 3 h"_s << Role::secondary
            << u"Копим историю стоимости: примерно через 3 ч появится изменение за сутки."_s
            << u"Building up price history: the 24h change will appear in about 3 hours."_s;
        // Without a percentage or an hour count the card shows a dash, but still explains itself
        // in the tooltip.
        QTest::newRow("neither")
            << std::optional<double>() << std::optional<double>() << u"—"_s << u"—"_s << Role::secondary
            << u"Данных ещё нет — виджет накапливает историю стоимости."_s
            << u"No data yet — the widget is accumulating price history."_s;
    }

    // The 24h card's three forms.
    void dayCard()
    {
        QFETCH(std::optional<double>, percent);
        QFETCH(std::optional<double>, remaining);
        QFETCH(QString, valueRu);
        QFETCH(QString, valueEn);
        QFETCH(Role, role);
        QFETCH(QString, helpRu);
        QFETCH(QString, helpEn);

        Summary s = sampleSummary();
        // The sample already carries 0.87 here. An empty optional must overwrite it, or the
        // percentage would win and the hour and dash forms would never appear.
        s.change24hPercent = percent;
        s.historyRemainingHours = remaining;
        for (AppLanguage language : {AppLanguage::ru, AppLanguage::en}) {
            useLanguage(language);
            const bool en = language == AppLanguage::en;
            const auto header = built(SummaryFigures::header(s));
            QWidget *card = header->findChild<QWidget *>(u"card.24h"_s);
            QVERIFY(card);
            QCOMPARE(label(card, u"title"_s)->text(), en ? u"24h"_s : u"Сутки"_s);
            QCOMPARE(label(card, u"value"_s)->text(), en ? valueEn : valueRu);
            QCOMPARE(textColor(label(card, u"value"_s)), m_colors.color(role));
            QCOMPARE(card->toolTip(), en ? helpEn : helpRu);
        }
    }

    // Card 1 at exactly 0 reads +0.00 % in green; a negative all-time yield keeps its minus sign in red.
    void zeroAndNegativeYield()
    {
        Summary s = sampleSummary();
        s.yieldPct = 0;
        s.absYield = -25000;
        const auto header = built(SummaryFigures::header(s));
        QLabel *yield = label(header.get(), u"card.yield/value"_s);
        // Zero takes a plus sign, in line with its green colour.
        QCOMPARE(yield->text(), u"+0.00 %"_s);
        QCOMPARE(textColor(yield), m_colors.green);
        QLabel *allTime = label(header.get(), u"card.allTime/value"_s);
        // Spelled out instead of calling Format::rub(), so this line also checks the sign, the
        // digit grouping and the currency mark.
        QCOMPARE(allTime->text(), u"-25 000 ₽"_s);
        QCOMPARE(textColor(allTime), m_colors.red);
    }

    // One row per account in order: name, amount (medium), percent in a 72-wide trailing cell.
    void accounts()
    {
        const Summary s = sampleSummary();
        const auto section = built(SummaryFigures::accountsSection(s));
        QLabel *title = label(section.get(), u"title"_s);
        QCOMPARE(title->text(), u"Счета"_s);
        QCOMPARE(title->toolTip(), u"Ваши счета у брокера: стоимость и доходность каждого."_s);

        const auto rows = section->findChildren<QWidget *>(u"accountRow"_s);
        // Checked before the loop, which uses the same index for the rows and for the sample's
        // accounts.
        QCOMPARE(rows.size(), 2);
        for (int i = 0; i < rows.size(); ++i) {
            const auto &account = s.accounts[i];
            QCOMPARE(rows[i]->property("accountId").toString(), account.id);
            auto *name = rows[i]->findChild<Ui::ElidingLabel *>(u"name"_s);
            QCOMPARE(name->text(), account.name);
            // The drawn text equals the full name, so nothing was cut; for that reason no tooltip
            // is offered either.
            QCOMPARE(name->displayedLines(), QStringList{account.name});
            QVERIFY(name->effectiveToolTip().isEmpty());
            QLabel *amount = label(rows[i], u"amount"_s);
            QCOMPARE(amount->text(), Format::rub(account.totalValue));
            QCOMPARE(textColor(amount), m_colors.text);
            QLabel *percent = label(rows[i], u"percent"_s);
            QCOMPARE(percent->text(), Format::pct(account.yieldPct));
            QCOMPARE(percent->width(), SummaryFigures::trailingCellWidth);
            // The cell ends at the panel's right edge, so it starts at 308 - 72 = 236 whatever the
            // length of its text.
            QCOMPARE(percent->x() + percent->width(), 308);
            QVERIFY(percent->alignment() & Qt::AlignRight);
            // The expected role comes from gainRole(), whose own results are covered by
            // gainColour(). Here 12.34 gives green and -2.5 gives red.
            QCOMPARE(textColor(percent), m_colors.color(SummaryFigures::gainRole(account.yieldPct)));
        }
        // The amounts end at the same place in every row.
        QCOMPARE(label(rows[0], u"amount"_s)->geometry().right(), label(rows[1], u"amount"_s)->geometry().right());
    }

    void noAccountsLeavesTheTitle()
    {
        // An empty account list is valid input: the heading stays and no rows are made.
        Summary s = sampleSummary();
        s.accounts.clear();
        const auto section = built(SummaryFigures::accountsSection(s));
        QVERIFY(label(section.get(), u"title"_s));
        QVERIFY(section->findChildren<QWidget *>(u"accountRow"_s).isEmpty());
    }

    // A long name is cut to one line; the amount and the percent keep their places and widths.
    void longAccountNameIsElided()
    {
        Summary s = sampleSummary();
        // Copied before the name is changed, so the two sections differ in that one text and any
        // shift in the other cells must come from it.
        const Summary plain = s;
        s.accounts[0].name = u"Очень длинное название брокерского счёта, которое никак не помещается в одну строку"_s;
        const auto longSection = built(SummaryFigures::accountsSection(s));
        const auto plainSection = built(SummaryFigures::accountsSection(plain));
        QWidget *longRow = longSection->findChildren<QWidget *>(u"accountRow"_s).at(0);
        QWidget *plainRow = plainSection->findChildren<QWidget *>(u"accountRow"_s).at(0);

        auto *name = longRow->findChild<Ui::ElidingLabel *>(u"name"_s);
        const QStringList lines = name->displayedLines();
        QCOMPARE(lines.size(), 1);
        // U+2026 is the single ellipsis character, not three dots.
        QVERIFY(lines[0].endsWith(QChar(0x2026)));
        QVERIFY(name->isElided());
        // Measures the shortened text with the label's own font, to show that it really fits the
        // width the label received.
        QVERIFY(QFontMetrics(name->font()).horizontalAdvance(lines[0]) <= name->width());
        QCOMPARE(name->height(), QFontMetrics(name->font()).height());
        // The whole name is still there for the tooltip and screen readers.
        QCOMPARE(name->effectiveToolTip(), s.accounts[0].name);
        QCOMPARE(name->accessibleName(), s.accounts[0].name);

        QCOMPARE(label(longRow, u"amount"_s)->geometry(), label(plainRow, u"amount"_s)->geometry());
        QCOMPARE(label(longRow, u"percent"_s)->geometry(), label(plainRow, u"percent"_s)->geometry());
        // QRect::right() is the last pixel inside the rectangle, so the strict comparison means no
        // overlap but would accept cells that touch.
        QVERIFY(name->geometry().right() < label(longRow, u"amount"_s)->x());
        QCOMPARE(longRow->height(), plainRow->height());
    }

    void gold_data()
    {
        QTest::addColumn<double>("valueRub");
        QTest::addColumn<std::optional<double>>("change");
        QTest::addColumn<std::optional<double>>("remaining");
        QTest::addColumn<bool>("hasAmount");
        QTest::addColumn<QString>("cell");
        QTest::addColumn<Role>("role");
        QTest::addColumn<bool>("hasHelp");

        QTest::newRow("value and change") << 98765.0 << std::optional<double>(0.42) << std::optional<double>()
                                          << true << u"+0.42 %"_s << Role::green << true;
        // The change wins over the remaining hours here too: 2.0 is set but must not show.
        QTest::newRow("falling") << 98765.0 << std::optional<double>(-1.5) << std::optional<double>(2.0)
                                 << true << u"-1.50 %"_s << Role::red << true;
        // A value of 0 removes the amount while the hour count stays, so the two cells are decided
        // independently.
        QTest::newRow("no price: no amount") << 0.0 << std::optional<double>() << std::optional<double>(5.0)
                                             << false << u"≈ 5 ч"_s << Role::secondary << true;
        // Unlike the 24-hour card in the header, the dash in the gold row has no tooltip.
        QTest::newRow("nothing yet") << 1200.0 << std::optional<double>() << std::optional<double>() << true
                                     << u"—"_s << Role::secondary << false;
    }

    // The gold row: weight, the amount only when valueRub > 0, the 24-hour cell in three forms.
    void gold()
    {
        QFETCH(double, valueRub);
        QFETCH(std::optional<double>, change);
        QFETCH(std::optional<double>, remaining);
        QFETCH(bool, hasAmount);
        QFETCH(QString, cell);
        QFETCH(Role, role);
        QFETCH(bool, hasHelp);

        Summary::GoldAccount g;
        g.grams = 12.5;
        g.valueRub = valueRub;
        g.change24hPct = change;
        g.historyRemainingHours = remaining;
        const auto section = built(SummaryFigures::goldSection(g));
        QCOMPARE(label(section.get(), u"title"_s)->text(), u"Золото (ОМС)"_s);
        QCOMPARE(label(section.get(), u"title"_s)->toolTip(),
                 u"Обезличенный металлический счёт: золото по текущему курсу."_s);
        QWidget *row = section->findChild<QWidget *>(u"goldRow"_s);
        QCOMPARE(label(row, u"grams"_s)->text(), Format::grams(12.5));
        QLabel *amount = label(row, u"amount"_s);
        // Without a price the label must not exist at all; an empty label would fail this check.
        QCOMPARE(amount != nullptr, hasAmount);
        if (amount) {
            QCOMPARE(amount->text(), Format::rub(valueRub));
            QCOMPARE(textColor(amount), m_colors.secondary);
        }
        QLabel *changeCell = label(row, u"change"_s);
        QCOMPARE(changeCell->text(), cell);
        QCOMPARE(textColor(changeCell), m_colors.color(role));
        QCOMPARE(changeCell->width(), SummaryFigures::trailingCellWidth);
        QCOMPARE(changeCell->x() + changeCell->width(), 308);
        // Only the presence of a tooltip is compared here. goldHoursInEnglish() checks the wording
        // of the hour form.
        QCOMPARE(!changeCell->toolTip().isEmpty(), hasHelp);
    }

    void goldHoursInEnglish()
    {
        useLanguage(AppLanguage::en);
        Summary::GoldAccount g;
        g.grams = 3;
        // Less than an hour left, so the cell and its tooltip both have to show 1.
        g.historyRemainingHours = 0.3;
        const auto section = built(SummaryFigures::goldSection(g));
        QLabel *changeCell = label(section.get(), u"goldRow/change"_s);
        QCOMPARE(changeCell->text(), u"~ 1 h"_s);
        QCOMPARE(changeCell->toolTip(), u"Building up history: the gold 24h change will appear in about 1 hours."_s);
        QCOMPARE(label(section.get(), u"title"_s)->text(), u"Gold (metal account)"_s);
    }

    // Positions: ticker, amount (secondary), percent; -1.234 reads -1.23 % in red.
    void positions()
    {
        Summary s = sampleSummary();
        // Replaces the sample's -7.45 with a value that has a third decimal, to show the rounding:
        // -1.234 becomes -1.23.
        s.topPositions[1].yieldPct = -1.234;
        const auto section = built(SummaryFigures::positionsSection(s));
        QCOMPARE(label(section.get(), u"title"_s)->text(), u"Крупнейшие позиции"_s);
        QCOMPARE(label(section.get(), u"title"_s)->toolTip(),
                 u"Акции из вашего портфеля: рыночная стоимость и доходность."_s);
        const auto rows = section->findChildren<QWidget *>(u"positionRow"_s);
        QCOMPARE(rows.size(), 4);
        QStringList tickers;
        for (QWidget *row : rows)
            tickers << row->findChild<Ui::ElidingLabel *>(u"ticker"_s)->text();
        // The rows keep the order of topPositions, which the row indexes used below depend on.
        QCOMPARE(tickers, (QStringList{u"SBER"_s, u"GAZP"_s, u"LKOH"_s, u"YDEX"_s}));
        QLabel *percent = label(rows[1], u"percent"_s);
        QCOMPARE(percent->text(), u"-1.23 %"_s);
        QCOMPARE(textColor(percent), m_colors.red);
        QCOMPARE(textColor(label(rows[3], u"percent"_s)), m_colors.green); // 0 is green
        QCOMPARE(label(rows[0], u"amount"_s)->text(), Format::rub(412000));
        QCOMPARE(textColor(label(rows[0], u"amount"_s)), m_colors.secondary);
        QCOMPARE(percent->width(), SummaryFigures::trailingCellWidth);
    }

    // The summary content: header, divider, accounts, then gold and positions only when present.
    void contentPieces()
    {
        Summary s = sampleSummary();
        auto full = built(SummaryFigures::summaryContent(s));
        QVERIFY(full->findChild<QWidget *>(u"goldSection"_s));
        QVERIFY(full->findChild<QWidget *>(u"positionsSection"_s));

        // The two optional parts are emptied in the same summary, so the second build has only the
        // pieces that are always there.
        s.goldAccount.reset();
        s.topPositions.clear();
        auto bare = built(SummaryFigures::summaryContent(s));
        QVERIFY(bare->findChild<QWidget *>(u"header"_s));
        QVERIFY(bare->findChild<QWidget *>(u"accountsSection"_s));
        QVERIFY(!bare->findChild<QWidget *>(u"goldSection"_s));
        QVERIFY(!bare->findChild<QWidget *>(u"positionsSection"_s));
        // Pieces are 14 apart.
        QWidget *header = bare->findChild<QWidget *>(u"header"_s);
        QWidget *divider = bare->findChild<QWidget *>(u"divider"_s);
        // The gap runs from the header's bottom edge to the divider's top, so the header's own
        // height does not affect it.
        QCOMPARE(divider->y() - (header->y() + header->height()), 14);
    }

    // Digits of equal width, so amounts in consecutive refreshes don't jitter.
    void monospacedDigits()
    {
        for (Theme::TextStyle style : {Theme::TextStyle::caption, Theme::TextStyle::callout,
                                       Theme::TextStyle::subheadline, Theme::TextStyle::total}) {
            const QFont font = Theme::font(style, QFont::Normal, true);
            const QFontMetricsF metrics(font);
            // In fonts with proportional figures the 1 is usually narrower than the 0, so this
            // pair reveals a font without equal-width digits.
            QCOMPARE(metrics.horizontalAdvance(u'0'), metrics.horizontalAdvance(u'1'));
            QVERIFY(Theme::hasTabularDigits(font));
        }
        // The text-style table keeps its order.
        QVERIFY(Theme::pointSize(Theme::TextStyle::caption2) < Theme::pointSize(Theme::TextStyle::caption));
        QVERIFY(Theme::pointSize(Theme::TextStyle::caption) < Theme::pointSize(Theme::TextStyle::callout));
        // The checks form a chain: caption2 < caption < callout = subheadline < body = headline.
        // Changing one size can break its neighbours' relations.
        QCOMPARE(Theme::pointSize(Theme::TextStyle::callout), Theme::pointSize(Theme::TextStyle::subheadline));
        QVERIFY(Theme::pointSize(Theme::TextStyle::subheadline) < Theme::pointSize(Theme::TextStyle::body));
        QCOMPARE(Theme::pointSize(Theme::TextStyle::body), Theme::pointSize(Theme::TextStyle::headline));
        QCOMPARE(Theme::pointSize(Theme::TextStyle::total), 30);
    }

    // The dark palette colours the same pieces in its own colours.
    void darkColours()
    {
        // Must be set before built(), which reads the palette when it colours the piece.
        m_colors = Theme::darkColors();
        Summary s = sampleSummary();
        // A loss today beside the sample's positive yield lets one header show the palette's red,
        // green and plain text colours.
        s.todayChange = -1;
        const auto header = built(SummaryFigures::header(s));
        QCOMPARE(textColor(label(header.get(), u"card.today/value"_s)), Theme::darkColors().red);
        QCOMPARE(textColor(label(header.get(), u"card.yield/value"_s)), Theme::darkColors().green);
        QCOMPARE(textColor(label(header.get(), u"total"_s)), Theme::darkColors().text);
        // The same object runs any later test, and init() leaves the palette alone, so it is put
        // back here.
        m_colors = Theme::lightColors();
    }
};

// Creates the QApplication that widgets need and runs the slots. The generated moc code is
// included after the class because Q_OBJECT is used in a .cpp file and that code needs the full
// class definition.
QTEST_MAIN(FiguresTest)
#include "tst_figures.moc"
