/*
 * Tests the JSON-file store behind Preferences, both through its typed getters and by looking at
 * the bytes, inode and mode of the file it leaves on disk. Before each test and each data row,
 * init makes a fresh temporary directory, so tests share no files and build their names with
 * path(). Most checks write through one instance, then look at the file with the helpers here or
 * through a second instance, so a value held only in memory can't pass for a stored one. The final
 * test covers the process-wide shared instance, which has to be pointed at a file before use.
 */
#include "settings/Preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// An unreadable or missing file gives empty bytes, the same as an empty file, so the result proves
// something only when compared with non-empty content.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The macros inside return from this helper only. A failure is recorded, but the calling test runs
// on to its next line.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(file.errorString()));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The file as JSON; fails the test when it is not one JSON object.
QJsonObject fileObject(const QString &path)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(readFile(path), &error);
    // Both checks are needed: a top-level array such as [1] parses without an error and still is
    // not an object.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        // QFAIL contains a bare return, which a function with a result can't use, so the failure
        // is recorded directly and an empty object goes back to the caller, which carries on.
        QTest::qFail("the preferences file is not a JSON object", __FILE__, __LINE__);
        return {};
    }
    return document.object();
}

// Returns 0 when stat fails, so a caller must rule out 0 before comparing two results; otherwise
// two failures would look like the same file.
ino_t inodeOf(const QString &path)
{
    struct stat info{};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_ino;
}

} // namespace

class TestPreferences : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs this before each test function and again before each data row, so rows of one
    // table can't see each other's files.
    void init();

    void roundTrip_data();
    void roundTrip();
    void typesStayApart();
    void readsHandWrittenFile();
    void keepsUnknownValuesOnRewrite();
    void dottedKeysStayFlat();
    void writesReachDiskAtOnce();
    void rewriteReplacesFileWhole();
    void newFileIsPrivate_data();
    void newFileIsPrivate();
    void damagedFile_data();
    void damagedFile();
    void secondDamageKeepsFirstCopy();
    void emptyFileIsNotDamaged();
    void invalidValueRemovesKey();
    void unsupportedTypeWritesNothing();
    void sharedFollowsFilePath();

private:
    QString path(const QString &name = u"preferences.json"_s) const { return m_dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestPreferences::initTestCase()
{
    // Moves the standard locations to test directories, so that code asking for the default path
    // does not reach the user's own settings.
    QStandardPaths::setTestModeEnabled(true);
}

void TestPreferences::init()
{
    // The pattern matches any text, so a single qWarning fails the test, including in the tests
    // that feed in damaged files or unsupported types. Qt Test drops the setting after each test,
    // which is why it is set here and not in initTestCase.
    QTest::failOnWarning(QRegularExpression(u".*"_s));
    // Assigning the new directory destroys the previous QTemporaryDir, which removes its files.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestPreferences::roundTrip_data()
{
    QTest::addColumn<QVariant>("written");
    QTest::addColumn<QVariant>("expected"); // the value and type read back from the file

    QTest::newRow("string of digits stays a string") << QVariant(u"8"_s) << QVariant(u"8"_s);
    QTest::newRow("empty string") << QVariant(QString()) << QVariant(QString());
    QTest::newRow("non-ASCII string") << QVariant(u"Привет, \"мир\" \\ 💸"_s) << QVariant(u"Привет, \"мир\" \\ 💸"_s);
    // Bytes are stored as an object with a "$bytes" member. A string that merely spells such an
    // object has to stay a JSON string and not be decoded.
    QTest::newRow("string shaped like tagged bytes") << QVariant(uR"({"$bytes":"AA=="})"_s)
                                                     << QVariant(uR"({"$bytes":"AA=="})"_s);
    // Integers come back as qlonglong whatever width was written, so callers can't rely on getting
    // an int type.
    QTest::newRow("int") << QVariant(7) << QVariant(qlonglong(7));
    QTest::newRow("negative int") << QVariant(-19) << QVariant(qlonglong(-19));
    // This is 2^53 + 1. A double would round it to 9007199254740992, so the row fails if integers
    // pass through double on the way.
    QTest::newRow("64-bit integer beyond double precision")
        << QVariant(qlonglong(9007199254740993LL)) << QVariant(qlonglong(9007199254740993LL));
    QTest::newRow("double 0.1") << QVariant(0.1) << QVariant(0.1);
    QTest::newRow("double one third") << QVariant(1.0 / 3.0) << QVariant(1.0 / 3.0);
    QTest::newRow("double with 17 significant digits") << QVariant(1234567.8912345678) << QVariant(1234567.8912345678);
    // The smallest positive double; a writer with too few digits or a reader that flushes
    // subnormals would return 0.
    QTest::newRow("tiny double") << QVariant(4.9406564584124654e-324) << QVariant(4.9406564584124654e-324);
    QTest::newRow("huge double") << QVariant(1.7976931348623157e308) << QVariant(1.7976931348623157e308);
    // The fraction is zero, so the type does not survive: 3.0 returns as qlonglong 3. Code that
    // needs a double should use number(), which accepts both.
    QTest::newRow("integral double reads as that integer") << QVariant(3.0) << QVariant(qlonglong(3));
    // JSON has no number literal for infinity or NaN, yet both must come back as a double and not
    // as a string or null.
    QTest::newRow("infinity") << QVariant(std::numeric_limits<double>::infinity())
                              << QVariant(std::numeric_limits<double>::infinity());
    QTest::newRow("not a number") << QVariant(std::numeric_limits<double>::quiet_NaN())
                                  << QVariant(std::numeric_limits<double>::quiet_NaN());
    QTest::newRow("true") << QVariant(true) << QVariant(true);
    QTest::newRow("false") << QVariant(false) << QVariant(false);
    // The length is given because the first byte is zero; without it the constructor would stop
    // there and the row would test empty bytes.
    QTest::newRow("bytes with zeros and high bytes") << QVariant(QByteArray("\x00\x01\xff\xfe{}\"", 7))
                                                      << QVariant(QByteArray("\x00\x01\xff\xfe{}\"", 7));
    QTest::newRow("bytes of JSON text stay bytes") << QVariant(QByteArray(R"([{"t":1,"v":2.5}])"))
                                                   << QVariant(QByteArray(R"([{"t":1,"v":2.5}])"));
    QTest::newRow("empty bytes") << QVariant(QByteArray("")) << QVariant(QByteArray(""));
    QTest::newRow("list of texts") << QVariant(QStringList{u"op-1"_s, u""_s, u"ид-3"_s})
                                   << QVariant(QStringList{u"op-1"_s, u""_s, u"ид-3"_s});
    QTest::newRow("empty list") << QVariant(QStringList()) << QVariant(QStringList());
    // Accepted because every element is a text. A list that mixes in a number is refused, see
    // unsupportedTypeWritesNothing.
    QTest::newRow("variant list of texts is a list of texts")
        << QVariant(QVariantList{u"a"_s, u"b"_s}) << QVariant(QStringList{u"a"_s, u"b"_s});
    const QJsonArray rules = QJsonDocument::fromJson(
        R"([{"id":"r1","kind":"totalAbove","value":1900000.5,"on":true,"armed":false},
            {"id":"r2","kind":"positionDayBelow","value":5,"on":false,"armed":true,"disarmed":["acc/BBG1","acc/BBG2"]}])")
                                 .array();
    QTest::newRow("array of objects") << QVariant(rules) << QVariant(rules);
    // One element that is not a text is enough for the value to read back as a QJsonArray instead
    // of a QStringList.
    QTest::newRow("mixed array") << QVariant(QJsonArray{1, u"x"_s, QJsonValue::Null})
                                 << QVariant(QJsonArray{1, u"x"_s, QJsonValue::Null});
    QTest::newRow("JSON array of texts reads as a list of texts")
        << QVariant(QJsonArray{u"a"_s}) << QVariant(QStringList{u"a"_s});
    // With no elements the two kinds of list look the same in the file; the tie goes to
    // QStringList.
    QTest::newRow("empty JSON array reads as an empty list") << QVariant(QJsonArray()) << QVariant(QStringList());
}

// Written by one instance, then read by a fresh instance from a copy of the file that no
// instance has seen yet, so the value really comes from the bytes on disk.
void TestPreferences::roundTrip()
{
    QFETCH(QVariant, written);
    QFETCH(QVariant, expected);

    {
        // The block ends the writer's life before the file is copied and read.
        Preferences writer(path());
        writer.setValue(u"key"_s, written);
        QCOMPARE(writer.value(u"key"_s).typeId(), expected.typeId()); // same type before a reread
    }
    // QFile::copy does not overwrite and fails without a source, so this also proves that setValue
    // created the file.
    QVERIFY(QFile::copy(path(), path(u"copy.json"_s)));
    Preferences reader(path(u"copy.json"_s));
    const QVariant read = reader.value(u"key"_s);
    QCOMPARE(read.typeId(), expected.typeId());
    if (expected.typeId() == QMetaType::Double) {
        // Exactly the same double, bit for bit.
        const double a = read.toDouble();
        const double b = expected.toDouble();
        // NaN is unequal to itself and 0.0 equals -0.0 under ==, so comparing the bytes is the
        // stricter test for both.
        QCOMPARE(std::memcmp(&a, &b, sizeof a), 0);
    } else {
        QCOMPARE(read, expected);
    }
}

// Stores lookalikes of 8 under different types and checks that a getter of the wrong type yields
// nothing instead of converting: the text "8" is no number, and the number 8 is no string.
void TestPreferences::typesStayApart()
{
    Preferences preferences(path());
    preferences.setValue(u"text"_s, u"8"_s);
    preferences.setValue(u"int"_s, 8);
    preferences.setValue(u"double"_s, 2.5);
    preferences.setValue(u"flag"_s, true);
    preferences.setValue(u"bytes"_s, QByteArray("8"));
    preferences.setValue(u"list"_s, QStringList{u"8"_s});

    QVERIFY(QFile::copy(path(), path(u"copy.json"_s)));
    Preferences reader(path(u"copy.json"_s));

    QCOMPARE(reader.string(u"text"_s), std::optional<QString>(u"8"_s));
    QVERIFY(!reader.number(u"text"_s));
    QVERIFY(!reader.isNumber(u"text"_s));
    QVERIFY(!reader.bytes(u"text"_s));

    QCOMPARE(reader.number(u"int"_s), std::optional<double>(8));
    QVERIFY(reader.isNumber(u"int"_s));
    QVERIFY(!reader.string(u"int"_s));

    QCOMPARE(reader.number(u"double"_s), std::optional<double>(2.5));

    QCOMPARE(reader.value(u"flag"_s), QVariant(true));
    QVERIFY(!reader.isNumber(u"flag"_s));
    QVERIFY(!reader.string(u"flag"_s));

    QCOMPARE(reader.bytes(u"bytes"_s), std::optional<QByteArray>(QByteArray("8")));
    QVERIFY(!reader.string(u"bytes"_s));

    QCOMPARE(reader.stringList(u"list"_s), std::optional<QStringList>(QStringList{u"8"_s}));
    QVERIFY(!reader.string(u"list"_s));

    // An absent key reports itself three ways: contains is false, value is an invalid QVariant and
    // the typed getter is empty.
    QVERIFY(!reader.contains(u"absent"_s));
    QVERIFY(!reader.value(u"absent"_s).isValid());
    QVERIFY(!reader.string(u"absent"_s));
}

void TestPreferences::readsHandWrittenFile()
{
    // Fixes the file format from the outside, without Preferences having written it. "W10=" is
    // base64 for the two bytes 5B 5D, that is "[]".
    writeFile(path(), R"({
        "selectedBank": "bcs",
        "morningHour": 8,
        "rate": 0.30000000000000004,
        "includeGoldInTotal": false,
        "dividendWatcher.seenIds": ["a", "b"],
        "portfolio.history": {"$bytes": "W10="},
        "odd": null,
        "mixed": [1, "x"]
    })");
    Preferences preferences(path());
    QCOMPARE(preferences.string(u"selectedBank"_s), std::optional<QString>(u"bcs"_s));
    QCOMPARE(preferences.value(u"morningHour"_s), QVariant(qlonglong(8)));
    // 0.1 + 0.2 is not the double 0.3 but the one printed as 0.30000000000000004, so all 17 digits
    // have to count when reading.
    QCOMPARE(preferences.value(u"rate"_s), QVariant(0.1 + 0.2));
    QCOMPARE(preferences.value(u"includeGoldInTotal"_s), QVariant(false));
    QCOMPARE(preferences.stringList(u"dividendWatcher.seenIds"_s), std::optional<QStringList>({u"a"_s, u"b"_s}));
    QCOMPARE(preferences.bytes(u"portfolio.history"_s), std::optional<QByteArray>(QByteArray("[]")));
    // Values of a kind this program never writes are there, but have no type it reads.
    QVERIFY(preferences.contains(u"odd"_s));
    // For a null, contains and value disagree: the key is present but its value is invalid. An
    // invalid value therefore does not prove that a key is absent.
    QVERIFY(!preferences.value(u"odd"_s).isValid());
    QVERIFY(!preferences.stringList(u"mixed"_s));
    // Any array reads as one; a list of texts too.
    QCOMPARE(preferences.array(u"mixed"_s), std::optional<QJsonArray>(QJsonArray{1, u"x"_s}));
    QCOMPARE(preferences.array(u"dividendWatcher.seenIds"_s), std::optional<QJsonArray>(QJsonArray{u"a"_s, u"b"_s}));
    QVERIFY(!preferences.array(u"odd"_s));
}

void TestPreferences::keepsUnknownValuesOnRewrite()
{
    writeFile(path(), R"({"odd": null, "nested": {"a": [1, {"b": true}]}, "mixed": [1, "x"], "keep": "me"})");
    Preferences preferences(path());
    // Writing one key rewrites the whole file, so values the program can't interpret have to be
    // carried over or they would be lost here.
    preferences.setValue(u"new"_s, 1);

    const QJsonObject object = fileObject(path());
    QCOMPARE(object.value(u"odd"_s), QJsonValue(QJsonValue::Null));
    QCOMPARE(object.value(u"nested"_s).toObject(),
             QJsonDocument::fromJson(R"({"a": [1, {"b": true}]})").object());
    QCOMPARE(object.value(u"mixed"_s).toArray(), QJsonDocument::fromJson(R"([1, "x"])").array());
    QCOMPARE(object.value(u"keep"_s), QJsonValue(u"me"_s));
    QCOMPARE(object.value(u"new"_s), QJsonValue(1));
}

void TestPreferences::dottedKeysStayFlat()
{
    Preferences preferences(path());
    preferences.setValue(u"portfolio.history"_s, QByteArray("[]"));
    preferences.setValue(u"token.tbank"_s, u"x"_s);
    preferences.setValue(u"dividendWatcher.seeded"_s, true);

    const QJsonObject object = fileObject(path());
    // QJsonObject returns its keys sorted, so the expected order is alphabetical and not the order
    // of the writes.
    QCOMPARE(object.keys(), QStringList({u"dividendWatcher.seeded"_s, u"portfolio.history"_s, u"token.tbank"_s}));
    QCOMPARE(object.value(u"portfolio.history"_s).toObject().value(u"$bytes"_s), QJsonValue(u"W10="_s));
    QCOMPARE(object.value(u"dividendWatcher.seeded"_s), QJsonValue(true));
    // A dot is an ordinary character in a key. Splitting at it would create a nested "portfolio"
    // object instead.
    QVERIFY(!object.contains(u"portfolio"_s));
    QVERIFY(!object.contains(u"token"_s));
}

void TestPreferences::writesReachDiskAtOnce()
{
    Preferences preferences(path());
    preferences.setValue(u"a"_s, u"one"_s);
    // Read while the instance is still alive and without a sync() call, so neither the destructor
    // nor a later flush can be what wrote the file.
    QCOMPARE(fileObject(path()).value(u"a"_s), QJsonValue(u"one"_s));
    preferences.setValue(u"a"_s, u"two"_s);
    QCOMPARE(fileObject(path()).value(u"a"_s), QJsonValue(u"two"_s));
    preferences.setValue(u"b"_s, 2);
    preferences.remove(u"a"_s);
    const QJsonObject object = fileObject(path());
    QVERIFY(!object.contains(u"a"_s));
    QCOMPARE(object.value(u"b"_s), QJsonValue(2));
    QVERIFY(!preferences.contains(u"a"_s));
}

// Each write puts a complete new file in place (a rename), never rewrites the old one in place, and
// leaves no temporary or lock file behind.
void TestPreferences::rewriteReplacesFileWhole()
{
    Preferences preferences(path());
    preferences.setValue(u"a"_s, 1);
    const ino_t before = inodeOf(path());
    QVERIFY(before != 0);
    preferences.setValue(u"a"_s, 2);
    const ino_t after = inodeOf(path());
    QVERIFY(after != 0);
    // During a rename the old file still exists beside the new one, so their inode numbers have to
    // differ; writing in place would keep the number.
    QVERIFY(before != after);
    // Hidden files are listed too, so a leftover temporary file with a leading dot would show up.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"preferences.json"_s});
}

void TestPreferences::newFileIsPrivate_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("existingMode"); // -1: no file yet
    QTest::newRow("new file, umask 022") << 022 << -1;
    QTest::newRow("new file, umask 0") << 0 << -1;
    // This mask takes away the owner's write bit as well: a file created with 0600 would end up as
    // 0600 & ~0277 = 0400. Asking for 0600 at creation is not enough to pass.
    QTest::newRow("new file, umask 0277") << 0277 << -1;
    QTest::newRow("existing file readable by all") << 022 << 0644;
    QTest::newRow("existing file writable by the group") << 022 << 0660;
}

void TestPreferences::newFileIsPrivate()
{
    // This local hides the system function of the same name, hence ::umask below.
    QFETCH(int, umask);
    QFETCH(int, existingMode);
    const QString nested = m_dir->filePath(u"config/vantelo/preferences.json"_s);
    // Has to come before the umask changes: under 0277 a new directory would get 0777 & ~0277 =
    // 0500, and no file could be created in it.
    QVERIFY(QDir().mkpath(QFileInfo(nested).absolutePath()));
    if (existingMode >= 0) {
        QFile file(nested);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"a": 0})");
        file.close();
        // chmod ignores the umask, so the file starts with exactly the mode of the row.
        QVERIFY(::chmod(QFile::encodeName(nested).constData(), mode_t(existingMode)) == 0);
    }
    const mode_t previous = ::umask(mode_t(umask));
    // The umask belongs to the whole process, and a failing QCOMPARE returns early. The guard
    // restores it on each way out, so later tests are not affected.
    const auto restore = qScopeGuard([previous] { ::umask(previous); });
    const auto mode = [&nested] {
        struct stat info {};
        ::stat(QFile::encodeName(nested).constData(), &info);
        // Drops the file type bits and keeps the permission, setuid, setgid and sticky bits, so a
        // stray special bit fails the comparison with 0600.
        return info.st_mode & 07777;
    };
    Preferences preferences(nested);
    if (existingMode >= 0) // tightened as soon as it is opened, before any write
        QCOMPARE(mode(), mode_t(0600));
    preferences.setValue(u"a"_s, 1);
    QVERIFY(QFileInfo::exists(nested));
    QCOMPARE(mode(), mode_t(0600));
    preferences.setValue(u"a"_s, 2); // the atomic rewrite keeps them
    QCOMPARE(mode(), mode_t(0600));
    QCOMPARE(preferences.number(u"a"_s), 2.0);
}

void TestPreferences::damagedFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not JSON") << QByteArray("selectedBank=bcs\n");
    QTest::newRow("truncated object") << QByteArray(R"({"selectedBank": "bcs", "morn)");
    // Valid JSON, but with no keys to look up, so it counts as damaged just like broken text.
    QTest::newRow("array at top level") << QByteArray(R"(["selectedBank", "bcs"])");
    QTest::newRow("string at top level") << QByteArray(R"("bcs")");
    QTest::newRow("binary") << QByteArray("\x00\xff\x10{", 4);
}

// A damaged file reads as empty, and the first write keeps the damaged bytes in
// preferences.json.damaged before it starts a new file.
void TestPreferences::damagedFile()
{
    QFETCH(QByteArray, content);
    writeFile(path(), content);

    Preferences preferences(path());
    QVERIFY(!preferences.contains(u"selectedBank"_s));
    QVERIFY(!preferences.value(u"selectedBank"_s).isValid());
    QCOMPARE(readFile(path()), content); // reading alone changes nothing

    preferences.setValue(u"theme"_s, u"dark"_s);
    QCOMPARE(readFile(path(u"preferences.json.damaged"_s)), content);
    const QJsonObject object = fileObject(path());
    QCOMPARE(object.keys(), QStringList{u"theme"_s});
    QCOMPARE(preferences.string(u"theme"_s), std::optional<QString>(u"dark"_s));
}

void TestPreferences::secondDamageKeepsFirstCopy()
{
    writeFile(path(), "first damage");
    {
        // The first instance is gone before the file is damaged again, so the second one has to
        // discover the damage by itself.
        Preferences preferences(path());
        preferences.setValue(u"a"_s, 1);
    }
    writeFile(path(), "second damage, longer than the first");
    Preferences preferences(path());
    preferences.setValue(u"b"_s, 2);
    QCOMPARE(readFile(path(u"preferences.json.damaged"_s)), QByteArray("first damage"));
    // When the name for the copy is taken, a number is added, so the earlier copy stays untouched.
    QCOMPARE(readFile(path(u"preferences.json.damaged.1"_s)), QByteArray("second damage, longer than the first"));
    QCOMPARE(fileObject(path()).keys(), QStringList{u"b"_s});
}

void TestPreferences::emptyFileIsNotDamaged()
{
    // Zero bytes are not valid JSON either, but there is nothing to preserve, so no .damaged copy
    // may appear.
    writeFile(path(), QByteArray());
    Preferences preferences(path());
    QVERIFY(!preferences.contains(u"a"_s));
    preferences.setValue(u"a"_s, 1);
    QVERIFY(!QFileInfo::exists(path(u"preferences.json.damaged"_s)));
    QCOMPARE(fileObject(path()).value(u"a"_s), QJsonValue(1));
}

void TestPreferences::invalidValueRemovesKey()
{
    Preferences preferences(path());
    preferences.setValue(u"a"_s, u"x"_s);
    // An invalid QVariant acts as a removal. The file must remain a JSON object even after its
    // last key goes, because fileObject fails otherwise.
    preferences.setValue(u"a"_s, QVariant());
    QVERIFY(!preferences.contains(u"a"_s));
    QVERIFY(!fileObject(path()).contains(u"a"_s));
}

void TestPreferences::unsupportedTypeWritesNothing()
{
    Preferences preferences(path());
    preferences.setValue(u"a"_s, u"kept"_s);
    // Unlike an invalid QVariant, a type that can't be stored leaves the key as it was: "kept"
    // must survive both in memory and on disk.
    preferences.setValue(u"a"_s, QDate(2024, 1, 2));
    // The same elements in a QJsonArray are stored, see the mixed array row of roundTrip; as a
    // QVariantList they are refused and the key is not created.
    preferences.setValue(u"b"_s, QVariantList{1, u"x"_s});
    QCOMPARE(preferences.string(u"a"_s), std::optional<QString>(u"kept"_s));
    QVERIFY(!preferences.contains(u"b"_s));
    QCOMPARE(fileObject(path()).keys(), QStringList{u"a"_s});
}

void TestPreferences::sharedFollowsFilePath()
{
    Preferences::setSharedFilePath(path(u"one.json"_s));
    Preferences::shared().setValue(u"k"_s, u"1"_s);
    QCOMPARE(Preferences::shared().filePath(), path(u"one.json"_s));
    QCOMPARE(fileObject(path(u"one.json"_s)).value(u"k"_s), QJsonValue(u"1"_s));

    Preferences::setSharedFilePath(path(u"two.json"_s));
    // Switching the path has to drop the values loaded from one.json, or "k" would still be found
    // here.
    QVERIFY(!Preferences::shared().contains(u"k"_s));
    Preferences::shared().setValue(u"k"_s, u"2"_s);
    QCOMPARE(fileObject(path(u"two.json"_s)).value(u"k"_s), QJsonValue(u"2"_s));
    // The write after the switch went to two.json alone; the first file keeps its "1".
    QCOMPARE(fileObject(path(u"one.json"_s)).value(u"k"_s), QJsonValue(u"1"_s));
    Preferences::setSharedFilePath(QString());

    // Test mode is on, and writableLocation follows it, so the prefix compared here is the test
    // location and not the user's directory.
    QVERIFY(Preferences::defaultFilePath().endsWith(u"/vantelo/preferences.json"_s));
    QVERIFY(Preferences::defaultFilePath().startsWith(
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)));
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestPreferences)
#include "tst_preferences.moc"
