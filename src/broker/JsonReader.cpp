#include "broker/JsonReader.h"

#include <QJsonParseError>

namespace JsonReading {

namespace {

// Deeper than any reply, and below QJsonDocument's limit of 1024: whatever simdjson accepts, Qt
// accepts too. A deeper reply goes to Qt, which decides.
constexpr size_t domMaxDepth = 256;
// The buffers (some fifteen bytes for each byte of the reply) are kept for the next reply on the
// thread, unless a reply beyond this size made them grow: a portfolio of 300 positions is about
// 220 KiB. A load lets them go once its replies are read (releaseDecodingBuffers).
constexpr size_t domKeptCapacity = size_t(1) << 20;

// Whether the value holds, anywhere, a number written with a fraction or an exponent that came out
// as zero. QJsonDocument refuses one that underflows ("1e-400", not "0.0"), where simdjson gives
// 0.0; telling them apart needs the text, so such a reply is left to Qt. Nesting is bounded by
// domMaxDepth.
bool hasZeroDouble(simdjson::dom::element element)
{
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
    case Type::ARRAY: {
        // (A copy: value_unsafe() hands out the inside of a temporary.)
        const simdjson::dom::array array = element.get_array().value_unsafe();
        for (const simdjson::dom::element child : array) {
            if (hasZeroDouble(child))
                return true;
        }
        return false;
    }
    case Type::OBJECT: {
        // The values only: the names are not looked at.
        const simdjson::dom::object object = element.get_object().value_unsafe();
        for (auto it = object.begin(), end = object.end(); it != end; ++it) {
            if (hasZeroDouble(it.value()))
                return true;
        }
        return false;
    }
    case Type::DOUBLE:
        return element.get_double().value_unsafe() == 0;
    default:
        return false;
    }
}

} // namespace

DomReading::DomReading()
{
    reset();
}

std::optional<simdjson::dom::element> DomReading::parse(const QByteArray &json)
{
    using Type = simdjson::dom::element_type;
    simdjson::dom::element root;
    // simdjson copies the bytes into a padded buffer of the parser's own.
    if (m_parser.parse_into_document(m_document, json.constData(), size_t(json.size()), true).get(root)
            != simdjson::SUCCESS
        // QJsonDocument refuses a lone value at the top level.
        || (root.type() != Type::OBJECT && root.type() != Type::ARRAY)
        || hasZeroDouble(root))
        return std::nullopt;
    return root;
}

void DomReading::done()
{
    if (m_parser.capacity() > domKeptCapacity || m_document.capacity() > domKeptCapacity)
        reset();
}

void DomReading::reset()
{
    m_parser = simdjson::dom::parser();
    m_document = simdjson::dom::document();
    // The smallest buffers: the first reply makes them grow to its size, and the depth stays.
    // Should this fail, the parser allocates at the first reply with simdjson's own limit of
    // 1024, which is no looser than Qt's.
    (void)!m_parser.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, domMaxDepth);
}

void DomReading::release()
{
    reset();
}

DomReading &domReading()
{
    thread_local DomReading reading;
    return reading;
}

std::optional<QJsonValue> parseDocument(const QByteArray &json, QString &error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = json.isEmpty() ? u"the reply is empty, not JSON"_s
                               : u"the reply is not valid JSON: "_s + parseError.errorString() + u" at offset "_s
                                     + QString::number(parseError.offset);
        return std::nullopt;
    }
    // fromJson gives an object or an array, never a lone value.
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
}

} // namespace JsonReading

void releaseDecodingBuffers()
{
    JsonReading::domReading().release();
}
