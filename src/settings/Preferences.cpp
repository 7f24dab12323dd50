#include "settings/Preferences.h"

#include "core/PrivateFiles.h"
#include "settings/ConfigChanges.h"

#include "core/Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

// On-disk format: one flat JSON object, key -> value. The value's JSON type tells its type:
//   string            -> QString
//   number            -> qlonglong (integers) or double; doubles are written in their shortest
//                        form that reads back to the identical double
//   true / false      -> bool
//   array of strings  -> QStringList (an empty array too)
//   any other array   -> QJsonArray (e.g. an array of objects)
//   {"$bytes": "<base64>"}                     -> QByteArray
//   {"$double": "nan" | "inf" | "-inf"}        -> a double JSON cannot spell
// Anything else found in the file (null, other objects) is kept as it is and written back
// unchanged, but reads as "no value of a known type".

namespace {

const QString kBytesTag = u"$bytes"_s;
const QString kDoubleTag = u"$double"_s;

// A value of a type the file format does not know, carried through unchanged.
struct OpaqueJson
{
    QJsonValue json;
};

QVariant fromJson(const QJsonValue &json)
{
    switch (json.type()) {
    case QJsonValue::String:
        return json.toString();
    case QJsonValue::Bool:
        return json.toBool();
    case QJsonValue::Double: {
        // The parser keeps integers it can hold in 64 bits as integers.
        const QVariant number = json.toVariant();
        if (number.typeId() == QMetaType::LongLong)
            return number;
        return json.toDouble();
    }
    case QJsonValue::Array: {
        const QJsonArray array = json.toArray();
        QStringList list;
        list.reserve(array.size());
        for (const QJsonValue &item : array) {
            if (!item.isString())
                return array;
            list.append(item.toString());
        }
        return list;
    }
    case QJsonValue::Object: {
        const QJsonObject object = json.toObject();
        if (object.size() == 1 && object.value(kBytesTag).isString()) {
            const auto decoded = QByteArray::fromBase64Encoding(object.value(kBytesTag).toString().toLatin1(),
                                                                QByteArray::AbortOnBase64DecodingErrors);
            if (decoded)
                return *decoded;
        }
        if (object.size() == 1 && object.value(kDoubleTag).isString()) {
            const QString word = object.value(kDoubleTag).toString();
            if (word == u"nan"_s)
                return std::numeric_limits<double>::quiet_NaN();
            if (word == u"inf"_s)
                return std::numeric_limits<double>::infinity();
            if (word == u"-inf"_s)
                return -std::numeric_limits<double>::infinity();
        }
        return QVariant::fromValue(OpaqueJson{json});
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QVariant::fromValue(OpaqueJson{json});
}

QJsonValue toJson(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::LongLong:
        return QJsonValue(value.toLongLong());
    case QMetaType::Double: {
        const double d = value.toDouble();
        if (std::isnan(d))
            return QJsonObject{{kDoubleTag, u"nan"_s}};
        if (std::isinf(d))
            return QJsonObject{{kDoubleTag, d > 0 ? u"inf"_s : u"-inf"_s}};
        return QJsonValue(d);
    }
    case QMetaType::QByteArray:
        return QJsonObject{{kBytesTag, QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QStringList:
        return QJsonArray::fromStringList(value.toStringList());
    case QMetaType::QJsonArray:
        return value.toJsonArray();
    default:
        if (value.metaType() == QMetaType::fromType<OpaqueJson>())
            return value.value<OpaqueJson>().json;
        return QJsonValue(QJsonValue::Null);
    }
}

// Brings a value handed to setValue() to the one type it will have after a reread of the file,
// so that the in-memory copy and the file always agree. Invalid when the type cannot be stored.
QVariant canonical(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::QByteArray:
    case QMetaType::QStringList:
        return value;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong u = value.toULongLong();
        if (u <= static_cast<qulonglong>(std::numeric_limits<qlonglong>::max()))
            return static_cast<qlonglong>(u);
        return static_cast<double>(u);
    }
    case QMetaType::Float:
    case QMetaType::Double: {
        // JSON spells an integral double without a fraction, and such a number reads back as an
        // integer: take the type the file will give back.
        const QJsonValue json = toJson(value.toDouble());
        if (!json.isDouble())
            return value.toDouble(); // nan, inf: kept as tagged doubles
        const QJsonDocument again =
            QJsonDocument::fromJson(QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact));
        return fromJson(again.array().at(0));
    }
    case QMetaType::QChar:
        return QString(value.toChar());
    case QMetaType::QJsonArray:
        // An array of texts (or an empty one) reads back as a list of texts.
        return fromJson(value.toJsonArray());
    case QMetaType::QVariantList: {
        QStringList list;
        for (const QVariant &item : value.toList()) {
            if (item.typeId() != QMetaType::QString)
                return {};
            list.append(item.toString());
        }
        return list;
    }
    default:
        return {};
    }
}

bool readJson(QIODevice &device, QSettings::SettingsMap &map)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(device.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        map.insert(it.key(), fromJson(it.value()));
    return true;
}

bool writeJson(QIODevice &device, const QSettings::SettingsMap &map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), toJson(it.value()));
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    return device.write(bytes) == bytes.size();
}

QSettings::Format jsonFormat()
{
    static const QSettings::Format format =
        QSettings::registerFormat(u"json"_s, readJson, writeJson, Qt::CaseSensitive);
    return format;
}

// Whether the file holds something other than a JSON object. An empty or missing file is fine.
bool isDamaged(const QString &path)
{
    QFile file(path);
    if (!file.exists() || file.size() == 0)
        return false;
    if (!file.open(QIODevice::ReadOnly))
        return false; // unreadable: QSettings will not overwrite what it cannot lock and read either
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    return error.error != QJsonParseError::NoError || !document.isObject();
}

// Renames a damaged file to "<name>.damaged" (or ".damaged.1", ".damaged.2", ... when that name is
// taken), never replacing an earlier copy. False when the file could not be moved.
bool moveAside(const QString &path)
{
    const QString base = path + u".damaged"_s;
    for (int n = 0; n < 1000; ++n) {
        const QString target = n == 0 ? base : base + u'.' + QString::number(n);
        if (QFileInfo::exists(target))
            continue;
        return QFile::rename(path, target);
    }
    return false;
}

struct SharedState
{
    QMutex mutex;
    QString path;
    std::unique_ptr<Preferences> instance;
};

SharedState &sharedState()
{
    static SharedState state;
    return state;
}

} // namespace

Preferences &Preferences::shared()
{
    SharedState &state = sharedState();
    QMutexLocker locker(&state.mutex);
    if (!state.instance)
        state.instance = std::make_unique<Preferences>(state.path.isEmpty() ? defaultFilePath() : state.path);
    return *state.instance;
}

namespace {

// Whether `preferences` are the program's: their changes are told (ConfigChanges).
bool isShared(const Preferences *preferences)
{
    SharedState &state = sharedState();
    QMutexLocker locker(&state.mutex);
    return state.instance.get() == preferences;
}

} // namespace

void Preferences::setSharedFilePath(const QString &path)
{
    SharedState &state = sharedState();
    QMutexLocker locker(&state.mutex);
    state.path = path;
    state.instance.reset();
}

QString Preferences::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + u"/vantelo/preferences.json"_s;
}

Preferences::Preferences(const QString &filePath)
    : m_settings(std::make_unique<QSettings>(filePath, jsonFormat()))
{
    m_settings->setAtomicSyncRequired(true);
    PrivateFiles::tighten(filePath); // a file left readable to others by an earlier version
}

Preferences::~Preferences() = default;

QString Preferences::filePath() const
{
    return m_settings->fileName();
}

bool Preferences::contains(const QString &key) const
{
    return m_settings->contains(key);
}

QVariant Preferences::value(const QString &key) const
{
    const QVariant stored = m_settings->value(key);
    switch (stored.typeId()) {
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::Bool:
    case QMetaType::QByteArray:
    case QMetaType::QStringList:
    case QMetaType::QJsonArray:
        return stored;
    default:
        return {};
    }
}

std::optional<QString> Preferences::string(const QString &key) const
{
    const QVariant stored = m_settings->value(key);
    if (stored.typeId() == QMetaType::QString)
        return stored.toString();
    return std::nullopt;
}

std::optional<QByteArray> Preferences::bytes(const QString &key) const
{
    const QVariant stored = m_settings->value(key);
    if (stored.typeId() == QMetaType::QByteArray)
        return stored.toByteArray();
    return std::nullopt;
}

std::optional<QStringList> Preferences::stringList(const QString &key) const
{
    const QVariant stored = m_settings->value(key);
    if (stored.typeId() == QMetaType::QStringList)
        return stored.toStringList();
    return std::nullopt;
}

std::optional<QJsonArray> Preferences::array(const QString &key) const
{
    const QVariant stored = m_settings->value(key);
    if (stored.typeId() == QMetaType::QJsonArray)
        return stored.toJsonArray();
    if (stored.typeId() == QMetaType::QStringList)
        return QJsonArray::fromStringList(stored.toStringList());
    return std::nullopt;
}

std::optional<double> Preferences::number(const QString &key) const
{
    const QVariant stored = m_settings->value(key);
    if (stored.typeId() == QMetaType::LongLong)
        return static_cast<double>(stored.toLongLong());
    if (stored.typeId() == QMetaType::Double)
        return stored.toDouble();
    return std::nullopt;
}

bool Preferences::isNumber(const QString &key) const
{
    const int type = m_settings->value(key).typeId();
    return type == QMetaType::LongLong || type == QMetaType::Double;
}

void Preferences::setValue(const QString &key, const QVariant &value)
{
    if (!value.isValid()) {
        remove(key);
        return;
    }
    const QVariant stored = canonical(value);
    if (!stored.isValid()) {
        qCWarning(lcSettings) << "not stored, a type the file cannot hold:" << key << value.metaType().name();
        return;
    }
    if (!prepareWrite())
        return;
    m_settings->setValue(key, stored);
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        qCWarning(lcSettings) << "could not write" << m_settings->fileName() << "for" << key;
    if (isShared(this))
        emit ConfigChanges::instance().changed(key);
}

void Preferences::remove(const QString &key)
{
    if (!m_settings->contains(key))
        return;
    if (!prepareWrite())
        return;
    m_settings->remove(key);
    m_settings->sync();
    if (isShared(this))
        emit ConfigChanges::instance().changed(key);
}

void Preferences::sync()
{
    if (!prepareWrite())
        return;
    m_settings->sync();
}

bool Preferences::prepareWrite()
{
    const QString path = m_settings->fileName();
    const QFileInfo info(path);
    if (!info.exists()) {
        // A new file is private to the user; the atomic rewrite keeps the permissions it finds.
        QDir().mkpath(info.absolutePath());
        PrivateFiles::create(path);
        return true;
    }
    PrivateFiles::tighten(path);
    if (!isDamaged(path))
        return true;
    // The file is not ours to overwrite: keep it for the user and start a new one.
    if (!moveAside(path)) {
        qCWarning(lcSettings) << "damaged preferences file could not be moved aside; nothing written:" << path;
        return false;
    }
    qCWarning(lcSettings) << "damaged preferences file moved aside:" << path;
    PrivateFiles::create(path);
    return true;
}
