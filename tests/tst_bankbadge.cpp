// The broker catalogue and its badge.
#include "support/FollowLanguage.h"
#include "core/Bank.h"
#include "settings/Config.h"
#include "core/Localization.h"
#include "settings/Preferences.h"
#include "ui/BankBadge.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The data tables below use both enums as column types, and QTest stores column values through
// Qt's meta-type system.
Q_DECLARE_METATYPE(Bank)
Q_DECLARE_METATYPE(AppLanguage)

namespace {

// Draws at ratio pixels per point: a badge of 28 points at the default 4 gives an image of 112 ×
// 112 pixels, and the pixel positions in the tests count in those units.
QImage render(BankBadge &badge, qreal ratio = 4)
{
    QImage image(badge.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels. Without this fill the checks for empty corners would
    // read whatever was in memory.
    image.fill(Qt::transparent);
    badge.render(&image, QPoint(), QRegion(), QWidget::DrawChildren); // the badge alone, no window background
    return image;
}

// Alpha counts like the colour channels, so an empty or half-covered pixel does not match an
// opaque colour: alpha 251 against 255 differs by 4 and fails at the default tolerance of 3.
bool near(const QColor &a, const QColor &b, int tolerance = 3)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance && qAbs(a.alpha() - b.alpha()) <= tolerance;
}

} // namespace

class BankBadgeTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
    }

    // Runs before each data row as well as each plain test. The counter gives every run its own
    // preferences file, so a language stored by one row is not in the file the next one starts
    // with.
    void init()
    {
        // The pattern matches any text, so a single warning fails the running test. Qt drops the
        // pattern after each test function, which is why it is set here and not once in
        // initTestCase().
        QTest::failOnWarning(QRegularExpression(u".*"_s));
        static int run = 0;
        Preferences::setSharedFilePath(m_dir.filePath(u"preferences-%1.json"_s.arg(++run)));
        Fixtures::followLanguage();
        // Fixes what AppLanguage::system resolves to. The "system (ru preferred)" row would
        // otherwise depend on the machine's own languages.
        AppLanguages::setPreferredLanguagesFunction([] { return QStringList{u"ru-RU"_s}; });
    }

    void cleanup()
    {
        AppLanguages::setPreferredLanguagesFunction({});
    }

    void catalogueOrder()
    {
        // The order is checked by index, so inserting or moving a broker fails here. A broker can
        // be in the list without being integrated, as bcs is.
        QCOMPARE(Banks::allCases.size(), 3u);
        QCOMPARE(Banks::allCases[0], Bank::tbank);
        QCOMPARE(Banks::allCases[1], Bank::bcs);
        QCOMPARE(Banks::allCases[2], Bank::finam);
        QVERIFY(Banks::isIntegrated(Bank::tbank));
        QVERIFY(!Banks::isIntegrated(Bank::bcs));
        QVERIFY(Banks::isIntegrated(Bank::finam));
    }

    void titles_data()
    {
        QTest::addColumn<Bank>("bank");
        QTest::addColumn<AppLanguage>("language");
        QTest::addColumn<QString>("title");
        QTest::newRow("tbank ru") << Bank::tbank << AppLanguage::ru << u"Т-Инвестиции"_s;
        QTest::newRow("tbank en") << Bank::tbank << AppLanguage::en << u"T-Invest"_s;
        QTest::newRow("bcs ru") << Bank::bcs << AppLanguage::ru << u"БКС"_s;
        QTest::newRow("bcs en") << Bank::bcs << AppLanguage::en << u"БКС"_s;
        QTest::newRow("finam ru") << Bank::finam << AppLanguage::ru << u"Финам"_s;
        QTest::newRow("finam en") << Bank::finam << AppLanguage::en << u"Финам"_s;
        QTest::newRow("tbank system (ru preferred)") << Bank::tbank << AppLanguage::system << u"Т-Инвестиции"_s;
    }

    // The title in the interface language, and the badge's accessible name is that title.
    void titles()
    {
        QFETCH(Bank, bank);
        QFETCH(AppLanguage, language);
        QFETCH(QString, title);
        Config::setLanguage(language);
        QCOMPARE(Banks::title(bank), title);
        BankBadge badge(bank, 18);
        QCOMPARE(badge.accessibleName(), title);
    }

    void colours_data()
    {
        QTest::addColumn<Bank>("bank");
        QTest::addColumn<QString>("letter");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("letterColour");
        // colours() compares these with QColor's exact equality, so the catalogue has to yield the
        // same channel values; the tolerance applies to drawn pixels alone.
        QTest::newRow("tbank: dark grey on yellow")
            << Bank::tbank << u"T"_s << QColor::fromRgbF(1.0f, 0.84f, 0.0f) << QColor::fromRgbF(0.15f, 0.15f, 0.15f);
        QTest::newRow("bcs: white on green")
            << Bank::bcs << u"B"_s << QColor::fromRgbF(0.04f, 0.48f, 0.33f) << QColor(Qt::white);
        QTest::newRow("finam: white on blue")
            << Bank::finam << u"F"_s << QColor::fromRgbF(0.0f, 0.29f, 0.55f) << QColor(Qt::white);
    }

    // The catalogue's letter and colours, and the badge draws them: the square in the badge
    // colour with rounded (empty) corners, the letter in the letter colour in the middle.
    void colours()
    {
        QFETCH(Bank, bank);
        QFETCH(QString, letter);
        QFETCH(QColor, background);
        QFETCH(QColor, letterColour);
        QCOMPARE(Banks::badgeLetter(bank), letter);
        QCOMPARE(Banks::badgeColor(bank), background);
        QCOMPARE(Banks::badgeLetterColor(bank), letterColour);

        BankBadge badge(bank, 28);
        const QImage image = render(badge);
        QCOMPARE(image.size(), QSize(112, 112));
        // Corners are cut off by the radius (7.84 points), the edges' middles are filled.
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(image.pixelColor(111, 111).alpha(), 0);
        // The samples lie one pixel inside the border, halfway along the top, left and right
        // edges. The corner radius is 7.84 × 4 = 31.36 pixels, so position 56 is well past the
        // curve.
        QVERIFY(near(image.pixelColor(56, 1), background));
        QVERIFY(near(image.pixelColor(1, 56), background));
        QVERIFY(near(image.pixelColor(110, 56), background));
        // The letter: pixels of the letter colour only in the middle part.
        int letterPixels = 0;
        // With integer division the bounds are 22 and 89, so each matching pixel must have x and y
        // from 23 to 88. The wider tolerance of 8 also accepts pixels that are slightly blended at
        // the letter's edge.
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (near(image.pixelColor(x, y), letterColour, 8)) {
                    ++letterPixels;
                    QVERIFY(x > 112 / 5 && x < 112 * 4 / 5 && y > 112 / 5 && y < 112 * 4 / 5);
                }
            }
        }
        // The loop above would pass with no letter drawn at all. More than 200 pixels, or 12.5
        // square points at 16 pixels each, shows that there is one.
        QVERIFY(letterPixels > 200);
    }

    void sizes_data()
    {
        QTest::addColumn<qreal>("size");
        QTest::addColumn<qreal>("radius");
        QTest::addColumn<qreal>("letterSize");
        QTest::addColumn<int>("edge");
        // 18 × 0.28 = 5.04 and 18 × 0.56 = 10.08; the row below gives 7.84 and 15.68 in the same
        // way.
        QTest::newRow("header 18") << 18.0 << 5.04 << 10.08 << 18;
        QTest::newRow("picker row 28") << 28.0 << 7.84 << 15.68 << 28;
    }

    // Corner radius 0.28 × size, letter 0.56 × size, framed to exactly size × size.
    void sizes()
    {
        QFETCH(qreal, size);
        QFETCH(qreal, radius);
        QFETCH(qreal, letterSize);
        QFETCH(int, edge);
        BankBadge badge(Bank::tbank, size);
        QCOMPARE(badge.badgeSize(), size);
        // The factors are not exact in binary, so the products are compared with a relative
        // tolerance.
        QVERIFY(qFuzzyCompare(badge.cornerRadius(), radius));
        QVERIFY(qFuzzyCompare(badge.letterSize(), letterSize));
        QVERIFY(qFuzzyCompare(BankBadge::cornerRadius(size), radius));
        QCOMPARE(badge.size(), QSize(edge, edge));
        QCOMPARE(badge.sizeHint(), QSize(edge, edge));
        // Equal minimum and maximum sizes keep a layout from stretching or squeezing the badge.
        QCOMPARE(badge.minimumSize(), QSize(edge, edge));
        QCOMPARE(badge.maximumSize(), QSize(edge, edge));
    }

    // Another broker or another language: the name follows.
    void followsBankAndLanguage()
    {
        Config::setLanguage(AppLanguage::ru);
        BankBadge badge(Bank::tbank, 18);
        QCOMPARE(badge.accessibleName(), u"Т-Инвестиции"_s);
        Config::setLanguage(AppLanguage::en);
        // After the language switch the test asks the badge to read its title again; setBank()
        // further down updates the name without such a call.
        badge.retranslate();
        QCOMPARE(badge.accessibleName(), u"T-Invest"_s);
        badge.setBank(Bank::finam);
        QCOMPARE(badge.bank(), Bank::finam);
        QCOMPARE(badge.accessibleName(), u"Финам"_s);
        const QImage image = render(badge);
        // 18 points at ratio 4 are 72 pixels, so x = 36 is the middle of the top edge. It shows
        // that the drawing follows the new broker as well as the name.
        QVERIFY(near(image.pixelColor(36, 1), Banks::badgeColor(Bank::finam)));
    }
};

// The badge is a widget, so this needs the main function that creates a full application object.
QTEST_MAIN(BankBadgeTest)
#include "tst_bankbadge.moc"
