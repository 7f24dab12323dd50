#pragma once

// The generic reading of a gateway's JSON replies into records (broker/Models.cpp has the records).
// Decoding is strict: a missing or null required member, or any member of the wrong JSON type
// (optional ones included), fails the whole reply with the path of the first fault; one bad list
// element fails the list; members a record does not list are ignored.
//
// A reply is read in one of two ways, both through the same Reader: through simdjson's DOM (its
// public API), with one parser per thread kept between the replies of a load; or, for whatever
// simdjson refuses and the few replies it reads where Qt would not, through a whole QJsonDocument,
// the reference reading that gives the exact error texts. Both readings give the same result for any bytes (the
// fuzzer compares them).
//
// Internal to the broker's wire records: it brings in simdjson, which nothing else sees.

#include "broker/Decoded.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QVariant>

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

namespace JsonReading {

using namespace Qt::StringLiterals;

// Where a value sits in a reply, as a chain of member names and list indexes on the stack. A reply
// of many positions has tens of thousands of values, and almost every reply decodes, so the text
// of a path ("positions[12].currentPrice.units") is only put together for the one fault reported.
class Path
{
public:
    Path() = default;
    Path(const Path &parent, QLatin1StringView key)
        : m_parent(&parent)
        , m_key(key)
    {
    }
    Path(const Path &parent, qsizetype index)
        : m_parent(&parent)
        , m_index(index)
    {
    }

    // The reply itself is the empty path.
    QString toString() const
    {
        if (!m_parent)
            return QString();
        QString text = m_parent->toString();
        if (m_index >= 0)
            return text + u'[' + QString::number(m_index) + u']';
        return text.isEmpty() ? QString(m_key) : text + u'.' + m_key;
    }

private:
    const Path *m_parent = nullptr;
    QLatin1StringView m_key;
    qsizetype m_index = -1; // a list element when not negative
};

// A number as a whole qint64: false for a fraction, an infinity or a value outside qint64.
inline bool wholeNumber(double number, qint64 &out)
{
    // 2^63 is exactly representable; anything at or above it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(number) || number != std::trunc(number) || number < -limit || number >= limit)
        return false;
    out = qint64(number);
    return true;
}

// The two ways a reply's values are reached. The Reader below is written once over either: each
// gives a member of an object by name, the JSON type of a value, and its text or number.

// Through a QJsonDocument: the reference reading, and the one for every reply simdjson refuses.
struct QtJson {
    using Value = QJsonValue;
    using Object = QJsonObject;
    using Array = QJsonArray;

    static Value member(const Object &object, QLatin1StringView key) { return object.value(key); }
    static bool isMissing(const Value &v) { return v.isUndefined(); }
    static bool isNull(const Value &v) { return v.isNull(); }
    static bool isString(const Value &v) { return v.isString(); }
    static bool isNumber(const Value &v) { return v.isDouble(); }
    static bool isBool(const Value &v) { return v.isBool(); }
    static bool boolean(const Value &v) { return v.toBool(); }
    static bool isObject(const Value &v) { return v.isObject(); }
    static bool isArray(const Value &v) { return v.isArray(); }
    static bool string(const Value &v, QString &out)
    {
        out = v.toString();
        return true;
    }
    // Every text is made anew here: this is the reference reading.
    struct Recurring {
        static bool string(const Value &v, QString &out) { return QtJson::string(v, out); }
    };
    static Object object(const Value &v) { return v.toObject(); }
    static Array array(const Value &v) { return v.toArray(); }
    // The parser keeps an integer literal that fits qint64 as an integer, anything else as a double.
    static bool integer(const Value &v, qint64 &out)
    {
        const QVariant variant = v.toVariant();
        if (variant.typeId() == QMetaType::LongLong) {
            out = variant.toLongLong();
            return true;
        }
        return wholeNumber(v.toDouble(), out);
    }
};

// Through simdjson's DOM, read only once simdjson has accepted the whole reply.
struct DomJson {
    struct Value {
        Value() = default;
        Value(simdjson::dom::element e)
            : element(e)
            , present(true)
        {
        }
        simdjson::dom::element element;
        bool present = false; // false: no such member
    };
    using Array = simdjson::dom::array;
    using Type = simdjson::dom::element_type;

    // An object, with its members listed at the first look-up: a record asks for each of its
    // members in turn, and a position has some twenty, so they are gathered once rather than walked
    // for every name. The DOM keeps every occurrence of a repeated name where QJsonObject keeps the
    // last one only, so the last match is taken. Names are compared unescaped.
    class Object
    {
    public:
        Object() = default;
        Object(simdjson::dom::object object)
            : m_object(object)
        {
        }
        // A copy lists the members anew when it is read.
        Object(const Object &other)
            : m_object(other.m_object)
        {
        }
        Object &operator=(const Object &other)
        {
            m_object = other.m_object;
            m_count = notListed;
            return *this;
        }

        // Inline (as is the reader's way down to here), so that a name written in a record's
        // reading, a literal, is measured and compared as the constant it is.
        Q_ALWAYS_INLINE Value member(QLatin1StringView key) const
        {
            const std::string_view name(key.data(), size_t(key.size()));
            if (m_count == notListed)
                list();
            if (m_count == tooMany) [[unlikely]]
                return lastNamed(name);
            const uint64_t wanted = signature(name);
            for (uint32_t i = m_count; i-- > 0;) {
                const Member &m = m_members[i].member;
                if (m.signature == wanted && std::memcmp(m.name, name.data(), name.size()) == 0)
                    return m.value;
            }
            return {};
        }

    private:
        struct Member {
            uint64_t signature;
            const char *name;
            simdjson::dom::element value;
        };
        // Left unset until listed.
        union Slot {
            Slot() { }
            Member member;
        };
        static constexpr uint32_t capacity = 32;
        static constexpr uint32_t notListed = 0xffffffff;
        static constexpr uint32_t tooMany = 0xfffffffe; // looked up in the DOM each time

        // A name's length with its first and last bytes: equal signatures have equal lengths.
        static uint64_t signature(std::string_view name)
        {
            if (name.empty())
                return 0;
            return uint64_t(name.size()) | uint64_t(uint8_t(name.front())) << 32 | uint64_t(uint8_t(name.back())) << 40;
        }

        Q_NEVER_INLINE Value lastNamed(std::string_view name) const
        {
            Value found;
            for (auto it = m_object.begin(), end = m_object.end(); it != end; ++it)
                if (it.key_equals(name))
                    found = it.value();
            return found;
        }

        Q_NEVER_INLINE void list() const
        {
            uint32_t count = 0;
            for (auto it = m_object.begin(), end = m_object.end(); it != end; ++it) {
                if (count == capacity) {
                    m_count = tooMany;
                    return;
                }
                const std::string_view name = it.key();
                m_members[count++].member = {signature(name), name.data(), it.value()};
            }
            m_count = count;
        }

        simdjson::dom::object m_object;
        mutable uint32_t m_count = notListed;
        mutable Slot m_members[capacity];
    };

    Q_ALWAYS_INLINE static Value member(const Object &object, QLatin1StringView key) { return object.member(key); }
    Q_ALWAYS_INLINE static bool isMissing(const Value &v) { return !v.present; }
    Q_ALWAYS_INLINE static bool isNull(const Value &v) { return v.element.type() == Type::NULL_VALUE; }
    Q_ALWAYS_INLINE static bool isString(const Value &v) { return v.element.type() == Type::STRING; }
    Q_ALWAYS_INLINE static bool isNumber(const Value &v)
    {
        const Type type = v.element.type();
        return type == Type::INT64 || type == Type::UINT64 || type == Type::DOUBLE;
    }
    Q_ALWAYS_INLINE static bool isBool(const Value &v) { return v.element.type() == Type::BOOL; }
    Q_ALWAYS_INLINE static bool boolean(const Value &v) { return v.element.get_bool().value_unsafe(); }
    Q_ALWAYS_INLINE static bool isObject(const Value &v) { return v.element.type() == Type::OBJECT; }
    Q_ALWAYS_INLINE static bool isArray(const Value &v) { return v.element.type() == Type::ARRAY; }
    // simdjson has checked the UTF-8 and turned the escapes into characters. Nearly every text of
    // a reply is ASCII, which is quicker to widen as Latin-1 and reads the same.
    // False for a text that starts with a byte order mark (U+FEFF): QJsonDocument drops it when
    // the text is written without any escape, keeps it otherwise, and only the reply's bytes tell.
    static bool string(const Value &v, QString &out)
    {
        const std::string_view text = v.element.get_string().value_unsafe();
        if (isAscii(text)) {
            out = QString::fromLatin1(text.data(), qsizetype(text.size()));
            return true;
        }
        if (text.starts_with("\xEF\xBB\xBF"))
            return false;
        out = QString::fromUtf8(text.data(), qsizetype(text.size()));
        return true;
    }
    static bool isAscii(std::string_view text)
    {
        return std::all_of(text.begin(), text.end(), [](char c) { return uchar(c) < 0x80; });
    }

    // The short texts of one reply that recur from record to record (the currency of every
    // amount, an instrument's type): each value is made once and the records that hold it share
    // it, instead of one allocation for every copy. A small table by the text's bytes, each place
    // kept by the first text that takes it; a text that is not ASCII, or longer, is made as any
    // other.
    class Recurring
    {
    public:
        bool string(const Value &v, QString &out)
        {
            const std::string_view text = v.element.get_string().value_unsafe();
            if (text.size() > maxSize)
                return DomJson::string(v, out);
            Entry &entry = m_entries[slotOf(text)];
            if (entry.size == text.size() && std::memcmp(entry.bytes, text.data(), text.size()) == 0) {
                out = entry.text;
                return true;
            }
            if (entry.size != noText || !isAscii(text))
                return DomJson::string(v, out);
            entry.text = QString::fromLatin1(text.data(), qsizetype(text.size()));
            entry.size = uint8_t(text.size());
            std::memcpy(entry.bytes, text.data(), text.size());
            out = entry.text;
            return true;
        }

    private:
        static constexpr size_t maxSize = 24;
        static constexpr uint32_t tableSize = 64;
        static constexpr uint8_t noText = 0xff;
        struct Entry {
            QString text;
            uint8_t size = noText;
            char bytes[maxSize];
        };
        // By the length and the first and last bytes, as the names of members are: texts that
        // share them only take each other's place in the table.
        static uint32_t slotOf(std::string_view text)
        {
            if (text.empty())
                return 0;
            const uint64_t key = uint64_t(text.size()) | uint64_t(uchar(text.front())) << 8 | uint64_t(uchar(text.back())) << 16;
            return uint32_t((key * 0x9E3779B97F4A7C15u) >> 58) % tableSize;
        }
        Entry m_entries[tableSize];
    };
    Q_ALWAYS_INLINE static Object object(const Value &v) { return v.element.get_object().value_unsafe(); }
    Q_ALWAYS_INLINE static Array array(const Value &v) { return v.element.get_array().value_unsafe(); }
    // simdjson keeps an integer literal as int64, as uint64 only above qint64's range (where Qt has
    // a double of 2^63 or more, no integer either), and anything else as a double.
    static bool integer(const Value &v, qint64 &out)
    {
        switch (v.element.type()) {
        case Type::INT64:
            out = v.element.get_int64().value_unsafe();
            return true;
        case Type::DOUBLE:
            return wholeNumber(v.element.get_double().value_unsafe(), out);
        default:
            return false;
        }
    }
};

// Walks a reply and remembers the first thing that was wrong, with its path.
template<typename J>
class Reader
{
public:
    using Value = typename J::Value;
    using Object = typename J::Object;

    QString error() const { return m_error; }
    // A value this way of reading cannot take exactly as the reference reading does: the reply is
    // to be read again through a QJsonDocument, and the error is left empty.
    bool handedOver() const { return m_handedOver; }

    Q_NEVER_INLINE Q_DECL_COLD_FUNCTION bool fail(const Path &path, const QString &what)
    {
        if (m_error.isEmpty()) {
            const QString at = path.toString();
            m_error = (at.isEmpty() ? u"reply"_s : at) + u": "_s + what;
        }
        return false;
    }

    // A required member: present and not null.
    Q_ALWAYS_INLINE bool required(const Object &object, const Path &path, QLatin1StringView key, Value &value)
    {
        value = J::member(object, key);
        if (J::isMissing(value))
            return fail(Path(path, key), u"missing"_s);
        if (J::isNull(value))
            return fail(Path(path, key), u"null where a value is required"_s);
        return true;
    }
    // An optional member: false (and no error) when missing or null.
    Q_ALWAYS_INLINE static bool optional(const Object &object, QLatin1StringView key, Value &value)
    {
        value = J::member(object, key);
        return !J::isMissing(value) && !J::isNull(value);
    }

    bool string(const Value &value, const Path &path, QString &out)
    {
        if (!J::isString(value))
            return fail(path, u"expected a string"_s);
        if (!J::string(value, out)) {
            m_handedOver = true;
            return false;
        }
        return true;
    }
    // The same for a text that recurs across the reply's records (see DomJson::Recurring).
    bool recurringString(const Value &value, const Path &path, QString &out)
    {
        if (!J::isString(value))
            return fail(path, u"expected a string"_s);
        if (!m_recurring.string(value, out)) {
            m_handedOver = true;
            return false;
        }
        return true;
    }

    // An integer number in [min, max]; a fraction or a value out of range fails.
    bool integer(const Value &value, const Path &path, qint64 min, qint64 max, qint64 &out)
    {
        if (!J::isNumber(value))
            return fail(path, u"expected a number"_s);
        if (!J::integer(value, out))
            return fail(path, u"expected an integer"_s);
        if (out < min || out > max)
            return fail(path, u"integer out of range"_s);
        return true;
    }

    bool object(const Value &value, const Path &path, Object &out)
    {
        if (!J::isObject(value))
            return fail(path, u"expected an object"_s);
        out = J::object(value);
        return true;
    }

    // --- members -----------------------------------------------------------------------------

    Q_ALWAYS_INLINE bool text(const Object &o, const Path &path, QLatin1StringView key, QString &out)
    {
        Value v;
        return required(o, path, key, v) && string(v, Path(path, key), out);
    }
    Q_ALWAYS_INLINE bool text(const Object &o, const Path &path, QLatin1StringView key, std::optional<QString> &out)
    {
        Value v;
        out.reset();
        if (!optional(o, key, v))
            return true;
        QString s;
        if (!string(v, Path(path, key), s))
            return false;
        out = std::move(s);
        return true;
    }
    // A text that recurs across the reply's records (a currency, a type): read as text() reads it,
    // equal values sharing one QString.
    Q_ALWAYS_INLINE bool recurring(const Object &o, const Path &path, QLatin1StringView key, QString &out)
    {
        Value v;
        return required(o, path, key, v) && recurringString(v, Path(path, key), out);
    }
    Q_ALWAYS_INLINE bool recurring(const Object &o, const Path &path, QLatin1StringView key, std::optional<QString> &out)
    {
        Value v;
        out.reset();
        if (!optional(o, key, v))
            return true;
        QString s;
        if (!recurringString(v, Path(path, key), s))
            return false;
        out = std::move(s);
        return true;
    }
    Q_ALWAYS_INLINE bool int64(const Object &o, const Path &path, QLatin1StringView key, std::optional<qint64> &out)
    {
        Value v;
        out.reset();
        if (!optional(o, key, v))
            return true;
        qint64 n = 0;
        if (!integer(v, Path(path, key), std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), n))
            return false;
        out = n;
        return true;
    }
    Q_ALWAYS_INLINE bool int32(const Object &o, const Path &path, QLatin1StringView key, qint32 &out)
    {
        Value v;
        qint64 n = 0;
        if (!required(o, path, key, v)
            || !integer(v, Path(path, key), std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max(), n))
            return false;
        out = qint32(n);
        return true;
    }

    Q_ALWAYS_INLINE bool flag(const Object &o, const Path &path, QLatin1StringView key, std::optional<bool> &out)
    {
        Value v;
        out.reset();
        if (!optional(o, key, v))
            return true;
        if (!J::isBool(v))
            return fail(Path(path, key), u"expected a boolean"_s);
        out = J::boolean(v);
        return true;
    }
    // A list of texts: every element must be one.
    bool texts(const Object &o, const Path &path, QLatin1StringView key, std::optional<QList<QString>> &out)
    {
        Value v;
        out.reset();
        if (!optional(o, key, v))
            return true;
        const Path at(path, key);
        if (!J::isArray(v))
            return fail(at, u"expected an array"_s);
        const typename J::Array array = J::array(v);
        QList<QString> values;
        qsizetype i = 0;
        for (const Value element : array) {
            QString text;
            if (!string(element, Path(at, i++), text))
                return false;
            values.append(std::move(text));
        }
        out = std::move(values);
        return true;
    }

    // A record member decoded by `parse(reader, object, path, out)`.
    template<typename T, typename Parse>
    Q_ALWAYS_INLINE bool record(const Object &o, const Path &path, QLatin1StringView key, T &out, Parse parse)
    {
        Value v;
        Object inner;
        const Path at(path, key);
        return required(o, path, key, v) && object(v, at, inner) && parse(*this, inner, at, out);
    }
    template<typename T, typename Parse>
    Q_ALWAYS_INLINE bool record(const Object &o, const Path &path, QLatin1StringView key, std::optional<T> &out, Parse parse)
    {
        Value v;
        out.reset();
        if (!optional(o, key, v))
            return true;
        Object inner;
        const Path at(path, key);
        // Read in place: a record that fails fails the reply, or the list element that holds it.
        return object(v, at, inner) && parse(*this, inner, at, out.emplace());
    }

    // A list of records: every element must decode.
    template<typename T, typename Parse>
    bool list(const Value &v, const Path &at, QList<T> &out, Parse parse)
    {
        if (!J::isArray(v))
            return fail(at, u"expected an array"_s);
        const typename J::Array array = J::array(v);
        out.clear();
        out.reserve(qsizetype(array.size()));
        qsizetype i = 0;
        for (const Value element : array) {
            const Path elementPath(at, i++);
            Object inner;
            // Read in place: an element that fails fails the whole list.
            if (!object(element, elementPath, inner) || !parse(*this, inner, elementPath, out.emplace_back()))
                return false;
        }
        return true;
    }
    template<typename T, typename Parse>
    bool list(const Object &o, const Path &path, QLatin1StringView key, QList<T> &out, Parse parse)
    {
        Value v;
        return required(o, path, key, v) && list(v, Path(path, key), out, parse);
    }
    template<typename T, typename Parse>
    bool list(const Object &o, const Path &path, QLatin1StringView key, std::optional<QList<T>> &out, Parse parse)
    {
        Value v;
        out.reset();
        if (!optional(o, key, v))
            return true;
        QList<T> values;
        if (!list(v, Path(path, key), values, parse))
            return false;
        out = std::move(values);
        return true;
    }

    // An optional list of records whose elements that do not decode are left out, each counted in
    // `dropped`; the list itself must still be an array (of anything).
    template<typename T, typename Parse>
    bool listOfGood(const Object &o, const Path &path, QLatin1StringView key, std::optional<QList<T>> &out,
                    qsizetype &dropped, Parse parse)
    {
        Value v;
        out.reset();
        if (!optional(o, key, v))
            return true;
        const Path at(path, key);
        if (!J::isArray(v))
            return fail(at, u"expected an array"_s);
        const typename J::Array array = J::array(v);
        QList<T> values;
        qsizetype i = 0;
        for (const Value element : array) {
            const Path elementPath(at, i++);
            Object inner;
            T value{};
            if (object(element, elementPath, inner) && parse(*this, inner, elementPath, value)) {
                values.append(std::move(value));
                continue;
            }
            if (m_handedOver)
                return false;
            m_error.clear(); // that element's fault only
            ++dropped;
        }
        out = std::move(values);
        return true;
    }

private:
    QString m_error;
    bool m_handedOver = false;
    typename J::Recurring m_recurring;
};

// The reply's top level, once parsed: an object, read into a T by `read(reader, object, out)`.
// Nothing when the reader handed the reply over.
template<typename J, typename T, typename Read>
std::optional<Decoded<T>> readReply(const typename J::Value &root, Read read)
{
    Decoded<T> result;
    if (!J::isObject(root)) {
        result.error = u"reply: expected an object"_s;
        return result;
    }
    Reader<J> reader;
    T value{};
    if (!read(reader, J::object(root), value)) {
        if (reader.handedOver())
            return std::nullopt;
        result.error = reader.error();
        return result;
    }
    result.value = std::move(value);
    return result;
}

// One simdjson parser and one document per thread, kept between replies.
class DomReading
{
public:
    DomReading();

    // The reply's top level, when simdjson reads the reply as QJsonDocument would.
    std::optional<simdjson::dom::element> parse(const QByteArray &json);
    // Once the reply has been read: lets go of buffers grown too large.
    void done();
    // Lets go of the buffers whatever their size (releaseDecodingBuffers).
    void release();

private:
    void reset();

    simdjson::dom::parser m_parser;
    simdjson::dom::document m_document;
};

// The calling thread's.
DomReading &domReading();

// The whole reply parsed by Qt, or why it is not JSON ("the reply is not valid JSON: ... at offset
// N"); an object or an array.
std::optional<QJsonValue> parseDocument(const QByteArray &json, QString &error);

// The reference reading: the whole reply is read into a QJsonDocument first, and its members are
// then checked and taken in the order `read` asks for them.
template<typename T, typename Read>
Decoded<T> decodeThroughDocument(const QByteArray &json, Read read)
{
    QString error;
    const std::optional<QJsonValue> root = parseDocument(json, error);
    if (!root) {
        Decoded<T> result;
        result.error = error;
        return result;
    }
    // This reading never hands over.
    return *readReply<QtJson, T>(*root, read);
}

// simdjson parses the reply into its DOM and the same Reader takes the members from it; whatever
// it does not read exactly as Qt would goes through decodeThroughDocument.
template<typename T, typename Read>
Decoded<T> decode(const QByteArray &json, Read read)
{
    DomReading &dom = domReading();
    std::optional<Decoded<T>> result;
    if (const std::optional<simdjson::dom::element> root = dom.parse(json))
        result = readReply<DomJson, T>(*root, read);
    Decoded<T> decoded = result ? std::move(*result) : decodeThroughDocument<T>(json, read);
    dom.done();
    return decoded;
}

} // namespace JsonReading
