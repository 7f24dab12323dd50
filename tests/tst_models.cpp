/*
 * Feeds JSON reply bodies to Wire::decode and checks either the decoded fields or the exact error
 * text, then checks how an amount written as units and nano becomes a double. Most tests come in
 * pairs: a _data slot lays out rows, and the slot of the same name fetches one row and runs the
 * check. Malformed and boundary bodies are judged by their error, realistic bodies by their
 * values, and odd JSON spellings by comparison with Qt's own JSON reader. The rows share no state,
 * except that the locale test switches the numeric locale of the whole process and must put it
 * back before it checks anything.
 */
#include "broker/Models.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Decodes `json` as the named reply; "" on success, else the decoder's error text.
QString decodeError(const QString &reply, const QByteArray &json)
{
    // The kind is matched by its literal name and picks the type that decode is instantiated with.
    // Only the error text leaves this function, so it serves rows that care about acceptance or
    // the message, not about the decoded values.
    if (reply == "accounts"_L1)
        return Wire::decode<AccountsResponse>(json).error;
    if (reply == "bankAccounts"_L1)
        return Wire::decode<BankAccountsResponse>(json).error;
    if (reply == "portfolio"_L1)
        return Wire::decode<PortfolioResponse>(json).error;
    if (reply == "operations"_L1)
        return Wire::decode<OperationsResponse>(json).error;
    if (reply == "currencies"_L1)
        return Wire::decode<CurrenciesResponse>(json).error;
    if (reply == "lastPrices"_L1)
        return Wire::decode<LastPricesResponse>(json).error;
    if (reply == "instrument"_L1)
        return Wire::decode<InstrumentResponse>(json).error;
    // Ends the process, so a misspelled kind in a row cannot come back as an empty error and pass
    // for a successful decode. qFatal does not return, which is why no return statement follows.
    qFatal("unknown reply kind");
}

// A complete account without the list around it. Rows splice it in as the first element and put a
// broken one behind it, so that the error has to name index 1.
const QByteArray account = R"({"id":"1","type":"ACCOUNT_TYPE_TINKOFF","name":"Брокерский","status":"ACCOUNT_STATUS_OPEN"})";

// Pastes the position as it stands behind two good ones, so it has index 2 and its errors read
// "positions[2]…". An index that was stuck at 0 would show. The text is not checked or escaped
// here; the caller must pass valid JSON.
QByteArray portfolioWithPosition(const QByteArray &position)
{
    return R"({"positions":[{"figi":"A"},{"figi":"B"},)" + position + "]}";
}

} // namespace

// Qt Test finds the slots through the meta-object and pairs them by name: strictDecoding_data
// fills the table, then strictDecoding runs once for each row. Renaming one of a pair without the
// other leaves the test without its data.
class ModelsTest : public QObject
{
    Q_OBJECT

private slots:
    // The pattern matches any warning text, so a decode that gives the right answer but logs a
    // warning still fails. Qt Test drops such patterns after each test function, so they are set
    // again here before each one.
    void init() { QTest::failOnWarning(QRegularExpression(u".*"_s)); }

    void strictDecoding_data();
    void strictDecoding();
    void realisticPortfolio();
    void portfolioAsQtReadsIt_data();
    void portfolioAsQtReadsIt();
    void recurringTexts_data();
    void recurringTexts();
    void unitsAsWritten_data();
    void unitsAsWritten();
    void realisticAccountsAndOperations();
    void optionalMembersAbsent();
    void integerLimits_data();
    void integerLimits();
    void doubleValue_data();
    void doubleValue();
    void doubleValueIgnoresProcessLocale();
};

// Each row: the reply kind, the body, and "" when it must decode or the exact error text.
void ModelsTest::strictDecoding_data()
{
    // The column types must be the ones that strictDecoding names in QFETCH, and each row must
    // stream its cells in this order. That is why the bodies are wrapped in QByteArray and the
    // texts carry the _s suffix.
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");

    // Whole documents.
    QTest::newRow("empty body") << u"accounts"_s << QByteArray() << u"the reply is empty, not JSON"_s;
    // The top level has no member name, so the message calls it "reply"; one level down the path
    // begins with the member itself, as in "accounts: missing".
    QTest::newRow("array at top") << u"accounts"_s << QByteArray("[]") << u"reply: expected an object"_s;
    QTest::newRow("envelope missing") << u"accounts"_s << QByteArray("{}") << u"accounts: missing"_s;
    QTest::newRow("envelope null") << u"accounts"_s << QByteArray(R"({"accounts":null})")
                                   << u"accounts: null where a value is required"_s;
    QTest::newRow("envelope not a list") << u"accounts"_s << QByteArray(R"({"accounts":{}})")
                                         << u"accounts: expected an array"_s;
    QTest::newRow("empty list") << u"accounts"_s << QByteArray(R"({"accounts":[]})") << QString();
    QTest::newRow("element not an object") << u"accounts"_s << QByteArray(R"({"accounts":["x"]})")
                                           << u"accounts[0]: expected an object"_s;

    // Required members.
    QTest::newRow("account ok") << u"accounts"_s << QByteArray(R"({"accounts":[)" + account + "]}") << QString();
    // The first account is good and the second lacks its name. One bad element fails the whole
    // reply; the good account is not returned alone.
    QTest::newRow("account without name")
        << u"accounts"_s << QByteArray(R"({"accounts":[)" + account + R"(,{"id":"2","type":"t","status":"s"}]})")
        << u"accounts[1].name: missing"_s;
    QTest::newRow("account name null")
        << u"accounts"_s << QByteArray(R"({"accounts":[{"id":"2","type":"t","name":null,"status":"s"}]})")
        << u"accounts[0].name: null where a value is required"_s;
    // A number is not turned into text: an id of 2 is refused although "2" would be accepted.
    QTest::newRow("account id a number")
        << u"accounts"_s << QByteArray(R"({"accounts":[{"id":2,"type":"t","name":"n","status":"s"}]})")
        << u"accounts[0].id: expected a string"_s;
    QTest::newRow("operation without date")
        << u"operations"_s << QByteArray(R"({"operations":[{"id":"1","operationType":"OPERATION_TYPE_DIVIDEND"}]})")
        << u"operations[0].date: missing"_s;
    QTest::newRow("bank account without id")
        << u"bankAccounts"_s << QByteArray(R"({"bankAccounts":[{"name":"Gold"}]})") << u"bankAccounts[0].id: missing"_s;
    QTest::newRow("instrument missing") << u"instrument"_s << QByteArray("{}") << u"instrument: missing"_s;
    // The envelope is required but nothing inside it is: {} fails with "instrument: missing",
    // while an empty instrument object decodes.
    QTest::newRow("instrument all absent") << u"instrument"_s << QByteArray(R"({"instrument":{}})") << QString();

    // Optional members: absent or null is fine, the wrong type is not.
    QTest::newRow("position without ticker") << u"portfolio"_s << portfolioWithPosition(R"({"figi":"C"})") << QString();
    // A null member is treated like a missing one here, while the number in the next row is an
    // error. Being optional excuses absence, not a wrong type.
    QTest::newRow("position ticker null") << u"portfolio"_s << portfolioWithPosition(R"({"ticker":null})") << QString();
    QTest::newRow("position ticker a number")
        << u"portfolio"_s << portfolioWithPosition(R"({"ticker":5})") << u"positions[2].ticker: expected a string"_s;
    QTest::newRow("current price null")
        << u"portfolio"_s << portfolioWithPosition(R"({"currentPrice":null})") << QString();
    QTest::newRow("current price a string")
        << u"portfolio"_s << portfolioWithPosition(R"({"currentPrice":"12.5"})")
        << u"positions[2].currentPrice: expected an object"_s;
    // The list of positions is itself optional, so null passes, unlike "accounts", where null is
    // refused. Code that reads positions must therefore check that the list is there.
    QTest::newRow("positions null") << u"portfolio"_s << QByteArray(R"({"positions":null})") << QString();
    QTest::newRow("positions an object") << u"portfolio"_s << QByteArray(R"({"positions":{}})")
                                         << u"positions: expected an array"_s;
    QTest::newRow("bank account type a bool")
        << u"bankAccounts"_s << QByteArray(R"({"bankAccounts":[{"id":"1","name":"n","type":true}]})")
        << u"bankAccounts[0].type: expected a string"_s;
    // The path is built through both lists: money[0] is complete, money[1] has units but no nano,
    // and the message points at exactly that element.
    QTest::newRow("bank account money with a bad element")
        << u"bankAccounts"_s
        << QByteArray(R"({"bankAccounts":[{"id":"1","name":"n","money":[{"units":"1","nano":0},{"units":"2"}]}]})")
        << u"bankAccounts[0].money[1].nano: missing"_s;
    // The payment is optional, but once it is present its members are held to their types, so a
    // numeric currency code fails the whole operation.
    QTest::newRow("operation payment currency a number")
        << u"operations"_s
        << QByteArray(R"({"operations":[{"id":"1","operationType":"x","date":"d","payment":{"currency":643,"units":"1","nano":0}}]})")
        << u"operations[0].payment.currency: expected a string"_s;
    QTest::newRow("last price without price")
        << u"lastPrices"_s << QByteArray(R"({"lastPrices":[{"figi":"F"}]})") << QString();
    QTest::newRow("currency lot a string")
        << u"currencies"_s << QByteArray(R"({"instruments":[{"figi":"F","lot":"1"}]})")
        << u"instruments[0].lot: expected a number"_s;

    // Amount pairs: units a JSON string, nano a 32-bit integer, both required.
    QTest::newRow("units a number")
        << u"portfolio"_s << portfolioWithPosition(R"({"currentPrice":{"currency":"rub","units":12,"nano":0}})")
        << u"positions[2].currentPrice.units: expected a string"_s;
    QTest::newRow("units missing")
        << u"portfolio"_s << portfolioWithPosition(R"({"quantity":{"nano":0}})")
        << u"positions[2].quantity.units: missing"_s;
    QTest::newRow("nano a fraction")
        << u"portfolio"_s << QByteArray(R"({"expectedYield":{"units":"1","nano":1.5}})")
        << u"expectedYield.nano: expected an integer"_s;
    // 3e10 is a whole number, so it gets past the integer check that 1.5 fails, and is then
    // refused because a 32-bit integer ends at 2147483647. The two cases have separate messages.
    QTest::newRow("nano beyond 32 bits")
        << u"portfolio"_s << QByteArray(R"({"expectedYield":{"units":"1","nano":3e10}})")
        << u"expectedYield.nano: integer out of range"_s;
    QTest::newRow("nano a string")
        << u"portfolio"_s << QByteArray(R"({"expectedYield":{"units":"1","nano":"5"}})")
        << u"expectedYield.nano: expected a number"_s;
    QTest::newRow("nano null")
        << u"portfolio"_s << QByteArray(R"({"expectedYield":{"units":"1","nano":null}})")
        << u"expectedYield.nano: null where a value is required"_s;
    QTest::newRow("last price units a number")
        << u"lastPrices"_s << QByteArray(R"({"lastPrices":[{"figi":"F","price":{"units":12,"nano":0}}]})")
        << u"lastPrices[0].price.units: expected a string"_s;
}

void ModelsTest::strictDecoding()
{
    QFETCH(QString, reply);
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    // The full text is compared, so rewording a decoder message or changing how it writes a path
    // means changing the rows as well.
    QCOMPARE(decodeError(reply, json), error);
}

// A reply shaped like the gateway's own, with many members the program does not read.
void ModelsTest::realisticPortfolio()
{
    // The second position leaves out the ticker, the average price and the daily yield on purpose:
    // the checks at the end rely on their being absent. The amounts have fractions that a double
    // shows plainly, such as 262 and 550000000 for 262.55.
    const QByteArray json = R"({
      "totalAmountShares": {"currency": "rub", "units": "120345", "nano": 670000000},
      "totalAmountBonds": {"currency": "rub", "units": "0", "nano": 0},
      "totalAmountEtf": {"currency": "rub", "units": "5300", "nano": 0},
      "totalAmountCurrencies": {"currency": "rub", "units": "1520", "nano": 110000000},
      "totalAmountFutures": {"currency": "rub", "units": "0", "nano": 0},
      "expectedYield": {"units": "-3", "nano": -250000000},
      "positions": [
        {"figi": "BBG004730N88", "instrumentType": "share", "quantity": {"units": "10", "nano": 0},
         "averagePositionPrice": {"currency": "rub", "units": "250", "nano": 500000000},
         "expectedYield": {"units": "120", "nano": 0}, "currentNkd": {"currency": "rub", "units": "0", "nano": 0},
         "averagePositionPricePt": {"units": "0", "nano": 0},
         "currentPrice": {"currency": "rub", "units": "262", "nano": 550000000}, "averagePositionPriceFifo":
         {"currency": "rub", "units": "250", "nano": 500000000}, "quantityLots": {"units": "1", "nano": 0},
         "blocked": false, "blockedLots": {"units": "0", "nano": 0}, "positionUid": "41eb2102-5333-4713-bf15-72b204c4bf7b",
         "instrumentUid": "e6123145-9665-43e0-8413-cd61b8aa9b13", "varMargin": {"currency": "rub", "units": "0", "nano": 0},
         "expectedYieldFifo": {"units": "120", "nano": 0}, "ticker": "SBER", "dailyYield":
         {"currency": "rub", "units": "-14", "nano": -500000000}},
        {"figi": "RUB000UTSTOM", "instrumentType": "currency", "quantity": {"units": "1520", "nano": 110000000},
         "currentPrice": {"currency": "rub", "units": "1", "nano": 0}, "blocked": false}
      ],
      "accountId": "2000123456",
      "totalAmountOptions": {"currency": "rub", "units": "0", "nano": 0},
      "totalAmountSp": {"currency": "rub", "units": "0", "nano": 0},
      "totalAmountPortfolio": {"currency": "rub", "units": "127165", "nano": 780000000},
      "virtualPositions": [],
      "dailyYield": {"currency": "rub", "units": "-14", "nano": -500000000},
      "dailyYieldRelative": {"units": "0", "nano": -11000000}
    })";
    const Decoded<PortfolioResponse> decoded = Wire::decode<PortfolioResponse>(json);
    // On failure QVERIFY2 prints the decoder's message and leaves the function, so the value is
    // dereferenced below only when there is one.
    QVERIFY2(decoded, qPrintable(decoded.error));
    const PortfolioResponse &p = *decoded.value;
    QVERIFY(p.totalAmountPortfolio);
    QCOMPARE(p.totalAmountPortfolio->currency, std::optional<QString>(u"rub"_s));
    // 127165 whole units and 780000000 billionths give 127165 + 0.78. QCOMPARE allows doubles a
    // tiny relative difference, so the sum need not match the literal bit for bit.
    QCOMPARE(p.totalAmountPortfolio->doubleValue(), 127165.78);
    // Both halves of a negative amount carry the sign: -3 and -250000000 add up to -3.25. Taking
    // the sign from the units alone would give -2.75.
    QCOMPARE(p.expectedYield->doubleValue(), -3.25);
    // The units stay the text of the reply and only nano is a number; the two are joined when
    // doubleValue is called.
    QCOMPARE(p.totalAmountShares->units, u"120345"_s);
    QCOMPARE(p.totalAmountShares->nano, 670000000);
    QVERIFY(p.positions);
    QCOMPARE(p.positions->size(), 2);
    const Position &sber = p.positions->at(0);
    QCOMPARE(sber.ticker, std::optional<QString>(u"SBER"_s));
    QCOMPARE(sber.figi, std::optional<QString>(u"BBG004730N88"_s));
    QCOMPARE(sber.quantity->doubleValue(), 10.0);
    QCOMPARE(sber.quantityLots->doubleValue(), 1.0);
    QCOMPARE(sber.currentPrice->doubleValue(), 262.55);
    QCOMPARE(sber.averagePositionPrice->doubleValue(), 250.5);
    QCOMPARE(sber.expectedYield->doubleValue(), 120.0);
    QCOMPARE(sber.dailyYield->doubleValue(), -14.5);
    const Position &rub = p.positions->at(1);
    QCOMPARE(rub.instrumentType, std::optional<QString>(u"currency"_s));
    // Absent members must be empty optionals, not an empty text or a zero amount, so that a caller
    // can tell "not given" from "nothing".
    QVERIFY(!rub.ticker);
    QVERIFY(!rub.averagePositionPrice);
    QVERIFY(!rub.dailyYield);
}

// Portfolio replies in every spelling JSON allows: each decodes to what Qt's own JSON reader sees
// in it, or fails as the schema or the JSON syntax says.
void ModelsTest::portfolioAsQtReadsIt_data()
{
    QTest::addColumn<QByteArray>("position"); // the members of one position
    // Read only after Qt has accepted the body. Rows whose body is not JSON at all also say true,
    // and there the flag has no effect.
    QTest::addColumn<bool>("valid");          // the schema accepts it, when Qt reads it as JSON

    // A complete quantity placed next to the odd member in many rows. The decoder must still find
    // and read it after skipping or unescaping whatever stands beside it.
    const QByteArray q = R"("quantity":{"units":"10","nano":5})";
    QTest::newRow("plain") << QByteArray(R"({"ticker":"SBER",)" + q + "}") << true;
    QTest::newRow("white space everywhere")
        << QByteArray(" {\n\t\"ticker\" :\r\n \"SBER\" , \"quantity\" : { \"units\" : \"10\" , \"nano\" : 5 } } ") << true;
    // The raw literal keeps the backslashes, so the decoder sees JSON escapes and must produce
    // A"B\C/DA, a tab and é.
    QTest::newRow("escapes in a value")
        << QByteArray(R"({"ticker":"A\"B\\C\/D\u0041\t\u00e9",)" + q + "}") << true;
    QTest::newRow("escaped surrogate pair") << QByteArray(R"({"ticker":"\ud83d\ude00",)" + q + "}") << true;
    // The ticker is three characters long with a NUL in the middle. Text handled as a C string
    // would stop after "a" and differ from Qt's.
    QTest::newRow("escaped NUL") << QByteArray(R"({"ticker":"a\u0000b",)" + q + "}") << true;
    QTest::newRow("raw UTF-8") << QByteArray(R"({"ticker":"Сбер",)" + q + "}") << true;
    QTest::newRow("escaped key") << QByteArray(R"({"tick\u0065r":"X",)" + q + "}") << true;
    // No winner is written down here: the expected ticker is whichever of the two Qt's reader
    // keeps.
    QTest::newRow("member given twice") << QByteArray(R"({"ticker":"A","ticker":"B",)" + q + "}") << true;
    QTest::newRow("unknown members of every kind")
        << QByteArray(R"({"a":[1,-2.5,0.125,true,false,null,{"b":[[]]},"x\"y"],"c":{},)" + q + R"(,"ticker":"T"})")
        << true;
    QTest::newRow("unknown number with exponent") << QByteArray(R"({"x":1.5e3,"y":-2E-2,)" + q + "}") << true;
    QTest::newRow("unknown number out of range") << QByteArray(R"({"x":1e400,)" + q + "}") << true;
    // Numbers Qt refuses as an underflow, which simdjson reads as 0, and their look-alikes: in
    // texts, zeros, and a fraction just above the least double.
    QTest::newRow("unknown number that underflows") << QByteArray(R"({"x":1e-400,)" + q + "}") << true;
    // -25E-340 is -2.5e-339, closer to zero than the smallest double, about 4.9e-324. The capital
    // E, the sign and the line break before the number must not hide that.
    QTest::newRow("unknown underflow, capital E, after white space")
        << QByteArray("{\"x\": \n\t-25E-340 ,") + q + "}" << true;
    QTest::newRow("unknown underflow in a list") << QByteArray(R"({"x":[1,2e-999],)" + q + "}") << true;
    // 330 zeros and a 1 make 1e-331, an underflow without any exponent in the text. The next row
    // has 300 zeros, hence 1e-301, which a double still holds.
    QTest::newRow("unknown fraction that underflows")
        << QByteArray(R"({"x":0.)" + QByteArray(330, '0') + "1," + q + "}") << true;
    QTest::newRow("unknown fraction above the least double")
        << QByteArray(R"({"x":0.)" + QByteArray(300, '0') + "1," + q + "}") << true;
    // These values are exactly zero, so nothing underflows, even with an exponent of -400. The
    // digits before the exponent matter, not the exponent alone.
    QTest::newRow("unknown zeros with a fraction or an exponent")
        << QByteArray(R"({"x":[0e-5,-0.0e-400,0.0,0E9,-0.0],)" + q + "}") << true;
    // The same spellings inside quotes, once even in a key, are just characters. Looking for
    // exponents without keeping track of the quotes would refuse a good reply.
    QTest::newRow("underflows written in texts")
        << QByteArray(R"({"x":"1e-400","y":"a,2E-999","e6123145-43de-1e-4":"0.)" + QByteArray(330, '0') + R"(1",)" + q
                      + "}")
        << true;
    QTest::newRow("nano minus zero as a fraction") << QByteArray(R"({"quantity":{"units":"1","nano":-0.0}})") << true;
    QTest::newRow("nano zero with an exponent") << QByteArray(R"({"quantity":{"units":"1","nano":0e-7}})") << true;
    QTest::newRow("nano that underflows") << QByteArray(R"({"quantity":{"units":"1","nano":3e-400}})") << true;
    QTest::newRow("unknown deep nesting")
        << QByteArray(R"({"x":)" + QByteArray(100, '[') + QByteArray(100, ']') + "," + q + "}") << true;
    QTest::newRow("unknown lone surrogate") << QByteArray(R"({"x":"\ud800",)" + q + "}") << true;
    // 5e8 is the whole number 500000000 and fits 32 bits: what counts is the value, not whether it
    // is written with digits only.
    QTest::newRow("nano in exponent form") << QByteArray(R"({"quantity":{"units":"1","nano":5e8}})") << true;
    QTest::newRow("nano minus zero") << QByteArray(R"({"quantity":{"units":"1","nano":-0}})") << true;
    QTest::newRow("nano 2.0") << QByteArray(R"({"quantity":{"units":"1","nano":2.0}})") << true;
    QTest::newRow("null members") << QByteArray(R"({"ticker":null,"quantity":null,"figi":null})") << true;
    QTest::newRow("empty position") << QByteArray("{}") << true;

    // JSON itself forbids a leading zero, so this row ends at the syntax comparison and its flag
    // is not looked at.
    QTest::newRow("nano with a leading zero") << QByteArray(R"({"quantity":{"units":"1","nano":05}})") << true;
    QTest::newRow("nano a fraction") << QByteArray(R"({"quantity":{"units":"1","nano":0.5}})") << false;
    // 4294967296 is 2 to the power 32. Cut down to 32 bits it would become 0 and look like a good
    // nano, so the range has to be checked before narrowing.
    QTest::newRow("nano beyond 32 bits") << QByteArray(R"({"quantity":{"units":"1","nano":4294967296}})") << false;
    QTest::newRow("nano of 18 digits") << QByteArray(R"({"quantity":{"units":"1","nano":999999999999999999}})") << false;
    QTest::newRow("nano of 19 digits, beyond 64 bits")
        << QByteArray(R"({"quantity":{"units":"1","nano":-9223372036854775808670000000}})") << false;
    QTest::newRow("units missing") << QByteArray(R"({"quantity":{"nano":1}})") << false;
    QTest::newRow("units null") << QByteArray(R"({"quantity":{"units":null,"nano":1}})") << false;
    QTest::newRow("ticker a number") << QByteArray(R"({"ticker":7})") << false;
    QTest::newRow("quantity a list") << QByteArray(R"({"quantity":[]})") << false;
    QTest::newRow("position a string") << QByteArray(R"("SBER")") << false;
    // From here on the bodies break JSON's own syntax, so what is tested is that the decoder
    // reports the same message and offset as Qt.
    QTest::newRow("trailing comma") << QByteArray(R"({"ticker":"A",})") << true;
    QTest::newRow("bad escape in an unknown member") << QByteArray(R"({"x":"\q",)" + q + "}") << true;
    // The literal is split after \x01 because a hexadecimal escape takes every hex digit that
    // follows, and "b" is one: unsplit, it would be read as \x01b.
    QTest::newRow("raw control character") << QByteArray("{\"x\":\"a\x01" "b\",") + q + "}" << true;
    QTest::newRow("unquoted key") << QByteArray(R"({ticker:"A"})") << true;
    // The text is never closed. The "]}" that the test appends becomes part of the ticker, and the
    // body ends inside the string.
    QTest::newRow("cut short") << QByteArray(R"({"ticker":"A)") << true;
}

void ModelsTest::portfolioAsQtReadsIt()
{
    QFETCH(QByteArray, position);
    QFETCH(bool, valid);
    // The total stands before the positions, so that a successful decode can also be checked for a
    // member outside the position under test.
    const QByteArray json = R"({"totalAmountPortfolio":{"currency":"rub","units":"10","nano":0},"positions":[)"
        + position + "]}";
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    const Decoded<PortfolioResponse> decoded = Wire::decode<PortfolioResponse>(json);
    // Syntax is judged before the schema. When Qt refuses the body, the decoder must refuse it
    // too, with Qt's own message and byte offset, and the return keeps the valid flag out of it.
    if (parseError.error != QJsonParseError::NoError) {
        QVERIFY(!decoded);
        QCOMPARE(decoded.error, u"the reply is not valid JSON: "_s + parseError.errorString() + u" at offset "_s
                                    + QString::number(parseError.offset));
        return;
    }
    if (!valid) {
        QVERIFY(!decoded);
        // Only the start of the path is checked: the fault must be pinned on the one position in
        // the list. The exact wording is covered by strictDecoding.
        QVERIFY(decoded.error.startsWith(u"positions[0]"_s));
        return;
    }
    QVERIFY2(decoded, qPrintable(decoded.error));
    QCOMPARE(decoded.value->totalAmountPortfolio->doubleValue(), 10.0);
    QVERIFY(decoded.value->positions);
    QCOMPARE(decoded.value->positions->size(), 1);
    const Position &read = decoded.value->positions->at(0);
    const QJsonObject expected = document.object().value("positions"_L1).toArray().at(0).toObject();
    const QJsonValue ticker = expected.value("ticker"_L1);
    // A ticker that is null or missing in Qt's document must come out as an empty optional. An
    // empty string would not do.
    QCOMPARE(read.ticker, ticker.isString() ? std::optional<QString>(ticker.toString()) : std::nullopt);
    const QJsonValue quantity = expected.value("quantity"_L1);
    QCOMPARE(read.quantity.has_value(), quantity.isObject());
    if (read.quantity) {
        QCOMPARE(read.quantity->units, quantity.toObject().value("units"_L1).toString());
        // Qt hands the number over as a double, which holds every 32-bit integer exactly, so 5e8
        // and 2.0 compare as 500000000 and 2. Values out of range have already left through the
        // schema branch.
        QCOMPARE(read.quantity->nano, qint32(quantity.toObject().value("nano"_L1).toDouble()));
    }
}

// Currencies and instrument types recur from position to position and are read once for a reply:
// every position still has its own, whatever the others are.
void ModelsTest::recurringTexts_data()
{
    QTest::addColumn<QStringList>("values"); // each position's currency and type, in turn

    QTest::newRow("one value") << QStringList{u"rub"_s, u"rub"_s, u"rub"_s};
    // "rub", "rib" and "rab" have the same length, first letter and last letter. A remembered text
    // matched on those alone would give a position its neighbour's currency.
    QTest::newRow("same length and ends")
        << QStringList{u"rub"_s, u"rib"_s, u"rub"_s, u"rab"_s, u"rib"_s, u"rub"_s};
    QTest::newRow("empty and long")
        << QStringList{u""_s, u"clearing_certificate_of_a_long_kind"_s, u""_s, u"clearing_certificate_of_a_long_kind"_s};
    QTest::newRow("not ASCII") << QStringList{u"руб"_s, u"rub"_s, u"руб"_s, u"rub"_s};
    QTest::newRow("written with escapes") << QStringList{u"rub"_s, u"ru\u0000b"_s, u"rub\u001f"_s, u"rub"_s};
    QStringList many;
    // Three rounds over c0 to c149 make 450 positions, and each value returns only after 149
    // others have passed. A remembered text that was replaced in between must be read afresh, not
    // mixed up.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 150; ++i)
            many << u"c%1"_s.arg(i);
    }
    QTest::newRow("more values than are kept") << many;
}

void ModelsTest::recurringTexts()
{
    QFETCH(QStringList, values);
    const auto money = [](const QString &currency) {
        return QJsonObject{{u"currency"_s, currency}, {u"units"_s, u"1"_s}, {u"nano"_s, 0}};
    };
    QJsonArray positions;
    for (qsizetype i = 0; i < values.size(); ++i) {
        // The daily yield takes the next position's value, wrapping round at the end. For rub,
        // rib, rub, … position 0 has a price in rub and a yield in rib, so two amounts in one
        // position cannot simply share a currency.
        positions.append(QJsonObject{{u"figi"_s, u"F%1"_s.arg(i)},
                                     {u"instrumentType"_s, values.at(i)},
                                     {u"currentPrice"_s, money(values.at(i))},
                                     {u"dailyYield"_s, money(values.at((i + 1) % values.size()))}});
    }
    const QByteArray json = QJsonDocument(QJsonObject{{u"positions"_s, positions}}).toJson(QJsonDocument::Compact);
    const Decoded<PortfolioResponse> decoded = Wire::decode<PortfolioResponse>(json);
    QVERIFY2(decoded, qPrintable(decoded.error));
    QCOMPARE(decoded.value->positions->size(), values.size());
    for (qsizetype i = 0; i < values.size(); ++i) {
        const Position &read = decoded.value->positions->at(i);
        QCOMPARE(read.instrumentType, std::optional<QString>(values.at(i)));
        QCOMPARE(read.currentPrice->currency, std::optional<QString>(values.at(i)));
        QCOMPARE(read.dailyYield->currency, std::optional<QString>(values.at((i + 1) % values.size())));
    }
}

// An amount's whole part reads as it is written, whatever it holds.
void ModelsTest::unitsAsWritten_data()
{
    QTest::addColumn<QString>("units");
    // Signs, leading zeros, spaces and plain non-numbers all have to survive, because decoding
    // only asks for a string. Whether the text is a number is decided later, when the amount is
    // converted.
    for (const QString &units : {u"0"_s, u"-0"_s, u"7"_s, u"-7"_s, u"10"_s, u"-99"_s, u"100"_s, u"999"_s, u"-999"_s,
                                 u"1000"_s, u"-1000"_s, u"007"_s, u"-07"_s, u"+5"_s, u"12a"_s, u""_s, u" 5"_s, u"-"_s,
                                 u"\u0665"_s, u"1e3"_s, u"123456789012345678901234567890"_s})
        QTest::newRow(units.isEmpty() ? "empty" : qPrintable(units)) << units;
}

void ModelsTest::unitsAsWritten()
{
    QFETCH(QString, units);
    const QJsonObject amount{{u"units"_s, units}, {u"nano"_s, 0}};
    QJsonObject money = amount;
    money.insert(u"currency"_s, u"rub"_s);
    // The same units go through both kinds of amount: quantity has no currency, currentPrice has
    // one.
    const QJsonObject position{{u"quantity"_s, amount}, {u"currentPrice"_s, money}};
    // The position is listed twice, so a text that has already been met once in the reply must
    // come out unchanged the second time as well.
    const QByteArray json =
        QJsonDocument(QJsonObject{{u"positions"_s, QJsonArray{position, position}}}).toJson(QJsonDocument::Compact);
    const Decoded<PortfolioResponse> decoded = Wire::decode<PortfolioResponse>(json);
    QVERIFY2(decoded, qPrintable(decoded.error));
    for (const Position &read : *decoded.value->positions) {
        QCOMPARE(read.quantity->units, units);
        QCOMPARE(read.currentPrice->units, units);
    }
}

void ModelsTest::realisticAccountsAndOperations()
{
    // The members that are not checked, such as openedDate and accessLevel, are there to be
    // skipped without an error.
    const QByteArray accounts = R"({"accounts":[
      {"id":"2000123456","type":"ACCOUNT_TYPE_TINKOFF","name":"Брокерский счёт","status":"ACCOUNT_STATUS_OPEN",
       "openedDate":"2019-05-14T00:00:00Z","closedDate":"1970-01-01T00:00:00Z","accessLevel":"ACCOUNT_ACCESS_LEVEL_FULL_ACCESS"},
      {"id":"2000654321","type":"ACCOUNT_TYPE_TINKOFF_IIS","name":"ИИС","status":"ACCOUNT_STATUS_CLOSED",
       "openedDate":"2020-01-10T00:00:00Z","closedDate":"2023-12-29T14:03:11.123456Z","accessLevel":"ACCOUNT_ACCESS_LEVEL_READ_ONLY"}
    ]})";
    const auto decodedAccounts = Wire::decode<AccountsResponse>(accounts);
    QVERIFY2(decodedAccounts, qPrintable(decodedAccounts.error));
    QCOMPARE(decodedAccounts.value->accounts.size(), 2);
    QCOMPARE(decodedAccounts.value->accounts.at(1).name, u"ИИС"_s);
    QCOMPARE(decodedAccounts.value->accounts.at(1).status, u"ACCOUNT_STATUS_CLOSED"_s);

    const QByteArray operations = R"({"operations":[
      {"id":"2987654321","parentOperationId":"","currency":"rub","payment":{"currency":"rub","units":"1234","nano":560000000},
       "price":{"currency":"rub","units":"0","nano":0},"state":"OPERATION_STATE_EXECUTED","quantity":"0","quantityRest":"0",
       "figi":"BBG004730N88","instrumentType":"share","date":"2024-03-01T09:30:12.345678Z","type":"Выплата дивидендов",
       "operationType":"OPERATION_TYPE_DIVIDEND","trades":[],"assetUid":"40d89385-a03a-4659-bf4e-d3ecba011782",
       "positionUid":"41eb2102-5333-4713-bf15-72b204c4bf7b","instrumentUid":"e6123145-9665-43e0-8413-cd61b8aa9b13","childOperations":[]}
    ]})";
    const auto decodedOperations = Wire::decode<OperationsResponse>(operations);
    QVERIFY2(decodedOperations, qPrintable(decodedOperations.error));
    // The list is indexed without a size check; the body above holds exactly one operation.
    const Operation &dividend = decodedOperations.value->operations.at(0);
    QCOMPARE(dividend.date, u"2024-03-01T09:30:12.345678Z"_s); // kept as text
    QCOMPARE(dividend.operationType, u"OPERATION_TYPE_DIVIDEND"_s);
    QCOMPARE(dividend.instrumentUid, std::optional<QString>(u"e6123145-9665-43e0-8413-cd61b8aa9b13"_s));
    QCOMPARE(dividend.payment->doubleValue(), 1234.56);

    const QByteArray bank = R"({"bankAccounts":[{"id":"8000111","name":"Золото","type":"ACCOUNT_TYPE_OMS",
      "money":[{"currency":"xau","units":"12","nano":500000000}],"openedDate":"2021-01-01T00:00:00Z"}]})";
    const auto decodedBank = Wire::decode<BankAccountsResponse>(bank);
    QVERIFY2(decodedBank, qPrintable(decodedBank.error));
    QCOMPARE(decodedBank.value->bankAccounts.at(0).type, std::optional<QString>(u"ACCOUNT_TYPE_OMS"_s));
    // 12 units and 500000000 billionths are 12.5. The amount's currency is "xau", which the
    // decoder takes as it takes "rub".
    QCOMPARE(decodedBank.value->bankAccounts.at(0).money->at(0).doubleValue(), 12.5);

    const QByteArray currencies = R"({"instruments":[{"figi":"BBG000VJ5YR4","ticker":"GLDRUB_TOM","classCode":"CETS",
      "isin":"","lot":1,"currency":"rub","name":"Золото","isoCurrencyName":"xau","nominal":{"currency":"rub","units":"0","nano":0},
      "tradingStatus":"SECURITY_TRADING_STATUS_NORMAL_TRADING","uid":"258e2b93-54e8-4f2d-ba3d-a507c47e3ae2"}]})";
    const auto decodedCurrencies = Wire::decode<CurrenciesResponse>(currencies);
    QVERIFY2(decodedCurrencies, qPrintable(decodedCurrencies.error));
    QCOMPARE(decodedCurrencies.value->instruments.at(0).isoCurrencyName, std::optional<QString>(u"xau"_s));
    // The lot is a JSON number held as an optional 64-bit integer, unlike the units of an amount,
    // which have to be a string.
    QCOMPARE(decodedCurrencies.value->instruments.at(0).lot, std::optional<qint64>(1));
}

// Null and missing optional members are both "absent", never a default value.
void ModelsTest::optionalMembersAbsent()
{
    // "type" is null and "figi" is not there at all; both must read as absent. The required texts
    // only have to be strings: "d" passes as a date because it is not parsed.
    const auto decoded = Wire::decode<OperationsResponse>(
        R"({"operations":[{"id":"1","operationType":"t","date":"d","type":null,"payment":null}]})");
    QVERIFY2(decoded, qPrintable(decoded.error));
    const Operation &op = decoded.value->operations.at(0);
    QVERIFY(!op.type);
    QVERIFY(!op.figi);
    QVERIFY(!op.payment);

    // Inside an amount the currency may be null while units and nano are still required, so an
    // amount without a known currency is a normal result.
    const auto money = Wire::decode<BankAccountsResponse>(
        R"({"bankAccounts":[{"id":"1","name":"n","money":[{"currency":null,"units":"1","nano":0}]}]})");
    QVERIFY2(money, qPrintable(money.error));
    QVERIFY(!money.value->bankAccounts.at(0).money->at(0).currency);
    QVERIFY(!money.value->bankAccounts.at(0).type);
}

void ModelsTest::integerLimits_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("ok");

    // Both helpers state QByteArray as their return type, so the cell has the column's type even
    // where Qt's + yields a string-builder object instead of a finished array.
    const auto nano = [](const char *n) -> QByteArray { return QByteArray(R"({"expectedYield":{"units":"0","nano":)") + n + "}}"; };
    const auto lot = [](const char *n) -> QByteArray { return QByteArray(R"({"instruments":[{"lot":)") + n + "}]}"; };
    QTest::newRow("nano max") << nano("2147483647") << true;
    QTest::newRow("nano min") << nano("-2147483648") << true;
    // One step past each end of the 32-bit range must fail. Wrapping round would turn 2147483648
    // into -2147483648 and go unnoticed.
    QTest::newRow("nano max + 1") << nano("2147483648") << false;
    QTest::newRow("nano min - 1") << nano("-2147483649") << false;
    QTest::newRow("nano integral in exponent form") << nano("5e8") << true;
    QTest::newRow("nano 1.5") << nano("1.5") << false;
    // No double holds 9223372036854775807; the nearest one is a step above the range. The number
    // must therefore be read as an integer, not by way of a double.
    QTest::newRow("lot int64 max") << lot("9223372036854775807") << true;
    QTest::newRow("lot int64 min") << lot("-9223372036854775808") << true;
    // 1e19 is a whole number but lies above the 64-bit maximum of about 9.22e18, so this is a
    // range failure, whereas 0.5 fails for being a fraction.
    QTest::newRow("lot 1e19") << lot("1e19") << false;
    QTest::newRow("lot 0.5") << lot("0.5") << false;
    QTest::newRow("lot true") << lot("true") << false;
}

void ModelsTest::integerLimits()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);
    // The row does not name its reply kind; the body gives it away, since only the lot bodies
    // contain "instruments".
    const QString error = json.contains("instruments") ? decodeError(u"currencies"_s, json)
                                                       : decodeError(u"portfolio"_s, json);
    QCOMPARE(error.isEmpty(), ok);
}

void ModelsTest::doubleValue_data()
{
    QTest::addColumn<QString>("units");
    QTest::addColumn<int>("nano");
    QTest::addColumn<double>("expected");

    QTest::newRow("integer and nano") << u"12"_s << 340000000 << 12.34;
    QTest::newRow("negative pair") << u"-5"_s << -500000000 << -5.5;
    // The space makes the units count as 0, while nano still adds its 0.25. strtod on its own
    // skips leading white space and would give 5.25, hence a row for each such character.
    QTest::newRow("leading space") << u" 5"_s << 250000000 << 0.25;
    QTest::newRow("leading tab") << u"\t5"_s << 0 << 0.0;
    QTest::newRow("leading newline") << u"\n5"_s << 0 << 0.0;
    QTest::newRow("leading vertical tab") << u"\v5"_s << 0 << 0.0;
    QTest::newRow("leading form feed") << u"\f5"_s << 0 << 0.0;
    QTest::newRow("leading return") << u"\r5"_s << 0 << 0.0;
    QTest::newRow("trailing space") << u"5 "_s << 0 << 0.0;
    QTest::newRow("letters") << u"abc"_s << 500000000 << 0.5;
    // Empty units also count as 0, leaving 7 billionths: 7e-9.
    QTest::newRow("empty") << QString() << 7 << 7e-9;
    // What counts as a number is wider than plain digits: exponents, hexadecimal, a plus sign and
    // fractions are all read, so 0x1p3 is 1 times 2 to the power 3, or 8.
    QTest::newRow("exponent") << u"1e3"_s << 0 << 1000.0;
    QTest::newRow("hexadecimal") << u"0x10"_s << 0 << 16.0;
    QTest::newRow("hexadecimal float") << u"0x1p3"_s << 0 << 8.0;
    QTest::newRow("plus sign") << u"+7"_s << 0 << 7.0;
    QTest::newRow("fraction") << u"2.5"_s << 0 << 2.5;
    QTest::newRow("fifteen digits") << u"-999999999999999"_s << -999999999 << -999999999999999.999999999;
    // 9007199254740993 is 2 to the power 53 plus 1, which no double can hold; it rounds to the
    // even neighbour below.
    QTest::newRow("sixteen digits") << u"9007199254740993"_s << 0 << 9007199254740992.0;
    QTest::newRow("leading zeros") << u"007"_s << 0 << 7.0;
    QTest::newRow("minus alone") << u"-"_s << 1 << 1e-9;
    // The whole text has to be a number. The leading 12 is not salvaged; the units drop to 0.
    QTest::newRow("digits then a letter") << u"12a"_s << 0 << 0.0;
    QTest::newRow("decimal comma") << u"2,5"_s << 0 << 0.0;
    QTest::newRow("partly a number") << u"12abc"_s << 0 << 0.0;
    QTest::newRow("embedded NUL") << u"5\u00005"_s << 0 << 0.0;
    QTest::newRow("non-ASCII digits") << u"\u0665"_s << 0 << 0.0;
    QTest::newRow("zero") << u"0"_s << 0 << 0.0;
    // Infinity and "nan" are passed on as such, so the result of a conversion is not always
    // finite. QCOMPARE treats two infinities of one sign, and two NaNs, as equal.
    QTest::newRow("infinity") << u"inf"_s << 0 << qInf();
    QTest::newRow("not a number") << u"nan"_s << 0 << qQNaN();
}

void ModelsTest::doubleValue()
{
    QFETCH(QString, units);
    QFETCH(int, nano);
    QFETCH(double, expected);
    // The free function and the doubleValue of both amount types must agree on every row, so a
    // change to the reading rules has to reach all three.
    QCOMPARE(unitsNanoValue(units, nano), expected);
    QCOMPARE((MoneyValue{u"rub"_s, units, nano}.doubleValue()), expected);
    QCOMPARE((Quotation{units, nano}.doubleValue()), expected);
}

// QCoreApplication adopts the user's locale (setlocale(LC_ALL, "")), so a plain strtod would read
// "2,5" as 2.5 and stop at the point of "2.5" for a Russian user.
void ModelsTest::doubleValueIgnoresProcessLocale()
{
    // With a null argument setlocale only reports the current locale. The text it returns may be
    // overwritten by the next call, so it is copied into a QByteArray before the switch.
    const QByteArray previous = std::setlocale(LC_NUMERIC, nullptr);
    bool switched = std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") != nullptr;
    QTemporaryDir localeDir;
    if (!switched && !QStandardPaths::findExecutable(u"localedef"_s).isEmpty()) {
        // Not installed here: compile it into a temporary folder.
        const QString target = localeDir.filePath(u"ru_RU.UTF-8"_s);
        // Waits for localedef to finish. Its exit code is not needed, because the setlocale below
        // shows whether a usable locale came out.
        QProcess::execute(u"localedef"_s, {u"-i"_s, u"ru_RU"_s, u"-f"_s, u"UTF-8"_s, target});
        // LOCPATH points the C library at the temporary folder for this one lookup and is removed
        // right after, so later locale lookups are not diverted.
        qputenv("LOCPATH", QFile::encodeName(localeDir.path()));
        switched = std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") != nullptr;
        qunsetenv("LOCPATH");
    }
    // A setlocale that fails changes nothing, so there is no locale to restore before skipping.
    if (!switched)
        QSKIP("no decimal-comma locale available");
    // The locale's name does not prove that it uses a comma. This is read while the locale is
    // active and checked later; with a point as the separator the two conversions would prove
    // nothing.
    const bool commaLocale = std::localeconv()->decimal_point == QByteArrayView(",");
    // Both results are only stored here. QVERIFY and QCOMPARE return from the function when they
    // fail, and checking before the restore would leave the process in the comma locale for
    // whatever runs next.
    const double dotted = unitsNanoValue(u"2.5"_s, 0);
    const double commaed = unitsNanoValue(u"2,5"_s, 0);
    std::setlocale(LC_NUMERIC, previous.constData());
    QVERIFY(commaLocale);
    QCOMPARE(dotted, 2.5);
    // Even where the locale writes its decimals with a comma, "2,5" is not a number: it is neither
    // 2.5 nor cut to 2.
    QCOMPARE(commaed, 0.0);
}

// Creates a QCoreApplication without a GUI and runs the slots. The class with Q_OBJECT is defined
// in a .cpp file, so moc's output has to be included after it, or its meta-object would be missing
// at link time.
QTEST_GUILESS_MAIN(ModelsTest)
#include "tst_models.moc"
