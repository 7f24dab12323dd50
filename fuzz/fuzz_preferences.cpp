// Any bytes as the preferences file. Opening it and reading every key it holds never fails; the
// typed readers agree with value(); a write of another key keeps every value of a readable file
// reading the same (and one of a kind the program does not read byte for byte the same), and a
// damaged file is kept byte for byte as preferences.json.damaged while the new file holds the
// written key alone.

#include "FuzzSupport.h"

#include "settings/Preferences.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

const QString kWritten = u"fuzz.written"_s;

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file's own object, or none when the bytes are not one JSON object.
std::optional<QJsonObject> parseObject(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// The name QSettings files a member under: it drops leading and trailing slashes and makes each
// run of slashes one ("a//b/" is "a/b", "/" is ""). Every name the program writes is already so.
QString settingsName(const QString &key)
{
    return key.split(u'/', Qt::SkipEmptyParts).join(u'/');
}

bool isNumber(const QVariant &v)
{
    return v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Double;
}

// The same value for a reader: a number may come back as an integer or a double (JSON does not
// tell "1.0" from "1"), but with the same numeric value.
bool sameValue(const QVariant &a, const QVariant &b)
{
    if (isNumber(a) && isNumber(b)) {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    return a.typeId() == b.typeId() && a == b;
}

void checkTypedReaders(const Preferences &p, const QString &key)
{
    const QVariant value = p.value(key);
    const int type = value.typeId();
    FUZZ_CHECK(p.string(key).has_value() == (type == QMetaType::QString), "string() for %s", qPrintable(key));
    FUZZ_CHECK(p.bytes(key).has_value() == (type == QMetaType::QByteArray), "bytes() for %s", qPrintable(key));
    FUZZ_CHECK(p.stringList(key).has_value() == (type == QMetaType::QStringList), "stringList() for %s",
               qPrintable(key));
    const bool number = type == QMetaType::LongLong || type == QMetaType::Double;
    FUZZ_CHECK(p.isNumber(key) == number && p.number(key).has_value() == number, "number() for %s", qPrintable(key));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::clearWorkDir();
    // QSettings keeps parsed files per path for the whole process and trusts them while size and
    // modification time stay the same, which they may from one input to the next: a new name each
    // time, so every input is read from its own bytes.
    static qint64 inputNumber = 0;
    const QString path = Fuzz::workDir() + u"/preferences-%1.json"_s.arg(++inputNumber);
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly) && file.write(input) == input.size(), "cannot write %s",
                   qPrintable(path));
    }

    const std::optional<QJsonObject> object = parseObject(input);
    QList<QString> keys = object ? object->keys() : QList<QString>();
    QList<QVariant> before;
    {
        Preferences preferences(path);
        for (const QString &key : keys) {
            checkTypedReaders(preferences, key);
            before.append(preferences.value(key));
        }
        preferences.setValue(kWritten, 7);
        FUZZ_CHECK(preferences.value(kWritten) == QVariant(qlonglong(7)), "the written value does not read back");
    }

    const QByteArray written = readAll(path);
    const std::optional<QJsonObject> after = parseObject(written);
    FUZZ_CHECK(after.has_value(), "the rewritten file is not a JSON object");
    FUZZ_CHECK(after->value(kWritten) == QJsonValue(7), "the rewritten file lacks the written key");

    if (object) {
        // Every value of the old file reads the same afterwards; one of a kind the program does
        // not read is written back exactly as it was (a known kind may be spelt anew, e.g. base64).
        Preferences reread(path);
        QHash<QString, int> namesakes;
        for (const QString &key : keys)
            ++namesakes[settingsName(key)];
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const QString &key = keys.at(i);
            // A hand-made member whose name QSettings spells otherwise ("a//b/", "/", or "" which
            // it holds not at all) comes back under that spelling, and of two that meet there one
            // wins: such a member is not expected back. Nothing of the program's is named so.
            const QString name = settingsName(key);
            if (key == kWritten || name.isEmpty() || name != key || namesakes.value(name) > 1)
                continue;
            FUZZ_CHECK(sameValue(reread.value(key), before.at(i)), "value of %s changed on a rewrite", qPrintable(key));
            if (!before.at(i).isValid())
                FUZZ_CHECK(after->value(key) == object->value(key), "member %s changed on a rewrite", qPrintable(key));
        }
    } else if (!input.isEmpty()) {
        FUZZ_CHECK(readAll(path + u".damaged"_s) == input, "the damaged file was not kept as it was");
        FUZZ_CHECK(after->size() == 1, "the new file holds more than the written key");
    }
    return 0;
}
