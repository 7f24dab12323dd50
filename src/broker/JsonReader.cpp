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
// domMaxDepth. Only a reply whose text may hold one that underflows (mayHoldUnderflow) is walked.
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

// Whether the reply's text may hold a number that QJsonDocument refuses as an underflow while
// simdjson reads it as 0.0: a number written with a digit other than 0 before any exponent whose
// value still rounds to zero. That takes a negative exponent ("1e-400", "5E-330") or, without one,
// more than 300 zeros after "0." before the first other digit. So its text holds "e-" or "E-", or
// "0." and a long run of zeros, in a token of number characters that a ':', ',' or '[' opens
// (after white space). Read only once simdjson has accepted the reply as JSON. Such a pair inside
// a text (an instrument's uid, "…43de-…") is told apart by what opens its token; one that only
// looks like a number ("a,1e-5") costs the walk through the DOM, which decides.
constexpr size_t zerosThatMayUnderflow = 256;

// Whether "0." or an "e-" in either case is anywhere among the `length` + 1 bytes at `p`.
template<size_t length>
Q_ALWAYS_INLINE bool hasUnderflowShape(const char *p)
{
    uint8_t found = 0;
    for (size_t k = 0; k < length; ++k) {
        const uint8_t a = uint8_t(p[k]);
        const uint8_t b = uint8_t(p[k + 1]);
        found |= (uint8_t(a == '0') & uint8_t(b == '.')) | (uint8_t((a | 0x20) == 'e') & uint8_t(b == '-'));
    }
    return found != 0;
}

// Whether the token of number characters that holds the byte at `last` is one that a ':', ',' or
// '[' opens (after white space), or the start of the text. Asked for ever later bytes, it walks
// back over each run of number characters once, however many pairs the run holds.
class NumberTokens
{
public:
    explicit NumberTokens(const char *text)
        : m_text(text)
    {
    }

    bool opened(size_t last)
    {
        const size_t earlier = m_last;
        m_last = last;
        size_t first = last;
        while (first > 0 && isNumberChar(m_text[first - 1])) {
            if (--first == earlier)
                return m_opened; // the run asked about before
        }
        size_t before = first;
        while (before > 0 && isSpace(m_text[before - 1]))
            --before;
        m_opened = before == 0 || m_text[before - 1] == ':' || m_text[before - 1] == ',' || m_text[before - 1] == '[';
        return m_opened;
    }

private:
    static bool isNumberChar(char c)
    {
        return uchar(c - '0') < 10 || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+';
    }
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    const char *m_text;
    size_t m_last = size_t(-1); // the byte asked about last, in a run that is
    bool m_opened = false;      // opened so
};

// The pair that ends at each of [from, to) (the byte before `from` is the first of the first).
bool underflowAt(const char *text, size_t size, NumberTokens &tokens, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i) {
        const char b = text[i];
        if (b != '-' && b != '.')
            continue;
        const char a = text[i - 1];
        if (b == '-' && (a == 'e' || a == 'E') && tokens.opened(i - 1))
            return true;
        if (b == '.' && a == '0') {
            size_t zeros = 0;
            while (i + 1 + zeros < size && text[i + 1 + zeros] == '0')
                ++zeros;
            if (zeros >= zerosThatMayUnderflow && tokens.opened(i - 1))
                return true;
        }
    }
    return false;
}

// Blocks of 256 bytes are first looked at as a whole, in a loop the compiler turns into vector
// instructions (also in a second, wider form for processors that have them, chosen when the
// program loads): nearly all have no such pair. Within one that has, its quarters; only a
// quarter that has is read byte by byte.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
bool mayHoldUnderflow(const char *text, size_t size)
{
    constexpr size_t block = 256;
    constexpr size_t quarter = block / 4;
    NumberTokens tokens(text);
    size_t start = 1;
    for (; start + block <= size; start += block) {
        if (!hasUnderflowShape<block>(text + start - 1))
            continue;
        for (size_t from = start; from < start + block; from += quarter) {
            if (hasUnderflowShape<quarter>(text + from - 1) && underflowAt(text, size, tokens, from, from + quarter))
                return true;
        }
    }
    return underflowAt(text, size, tokens, start, size);
}

// "-999" to "999", each in a slot of four characters and a terminating zero.
struct SmallNumbers {
    static constexpr int least = -999;
    static constexpr int count = 1999;
    char16_t text[count][5] = {};
    uint8_t size[count] = {};
};

constexpr SmallNumbers makeSmallNumbers()
{
    SmallNumbers numbers;
    for (int i = 0; i < SmallNumbers::count; ++i) {
        const int value = SmallNumbers::least + i;
        char16_t digits[3] = {};
        int count = 0;
        for (int rest = value < 0 ? -value : value; count == 0 || rest > 0; rest /= 10)
            digits[count++] = char16_t(u'0' + rest % 10);
        int at = 0;
        if (value < 0)
            numbers.text[i][at++] = u'-';
        while (count > 0)
            numbers.text[i][at++] = digits[--count];
        numbers.size[i] = uint8_t(at);
    }
    return numbers;
}

constexpr SmallNumbers smallNumbers = makeSmallNumbers();

} // namespace

bool smallWholeNumber(std::string_view text, QString &out)
{
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view digits = text.substr(negative ? 1 : 0);
    if (digits.empty() || digits.size() > 3 || (digits.front() == '0' && (digits.size() > 1 || negative)))
        return false;
    int value = 0;
    for (const char c : digits) {
        if (uchar(c - '0') > 9)
            return false;
        value = value * 10 + (c - '0');
    }
    const int index = (negative ? -value : value) - SmallNumbers::least;
    out = QString::fromRawData(reinterpret_cast<const QChar *>(smallNumbers.text[index]), smallNumbers.size[index]);
    return true;
}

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
        || (mayHoldUnderflow(json.constData(), size_t(json.size())) && hasZeroDouble(root)))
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
