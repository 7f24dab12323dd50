// Any double and any 64-bit integer through every number formatter, in both interface languages.
// Nothing may fail; a written amount of a finite value holds only digits, spaces, one comma and a
// leading minus, with no more fraction digits than asked; the word forms are never empty.

#include "FuzzSupport.h"

#include "settings/Config.h"
#include "core/Format.h"
#include "settings/Preferences.h"

#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

void checkGrouped(const QString &text, double value, int digits)
{
    if (!std::isfinite(value))
        return;
    const qsizetype comma = text.indexOf(u',');
    FUZZ_CHECK(comma < 0 || text.size() - comma - 1 <= digits, "%s: too many fraction digits", qPrintable(text));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool ok = c.isDigit() || c == u' ' || (c == u',' && i == comma) || (c == u'-' && i == 0);
        FUZZ_CHECK(ok, "%s: unexpected character at %lld", qPrintable(text), qlonglong(i));
    }
    FUZZ_CHECK(!text.isEmpty() && text.back().isDigit(), "%s: does not end in a digit", qPrintable(text));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Preferences::setSharedFilePath(Fuzz::workDir() + u"/preferences.json"_s);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 17)
        return 0;
    double value;
    std::int64_t n;
    std::memcpy(&value, data, sizeof value);
    std::memcpy(&n, data + 8, sizeof n);
    const int digits = data[16] % 8;

    static AppLanguage current = AppLanguage::system;
    const AppLanguage language = size > 17 && (data[17] & 1) ? AppLanguage::en : AppLanguage::ru;
    if (language != current) {
        Config::setLanguage(language);
        current = language;
    }

    checkGrouped(Format::grouped(value, digits), value, digits);
    FUZZ_CHECK(Format::rub(value).endsWith(u" ₽"_s), "rub");
    FUZZ_CHECK(Format::grams(value).endsWith(u" г"_s), "grams");
    FUZZ_CHECK(Format::pct(value).endsWith(u" %"_s), "pct");
    FUZZ_CHECK(Format::rubShort(value).endsWith(u" ₽"_s), "rubShort");
    FUZZ_CHECK(!Format::rubSpoken(value).isEmpty(), "rubSpoken");
    FUZZ_CHECK(!Format::pctSpoken(value).isEmpty(), "pctSpoken");
    FUZZ_CHECK(!Format::spellRu(n).isEmpty() && !Format::spellEn(n).isEmpty(), "spell %lld", qlonglong(n));
    FUZZ_CHECK(!Format::rubleSuffix(n).isEmpty() && !Format::pctSuffix(n).isEmpty(), "suffix");
    FUZZ_CHECK(!Format::tenthsWord(n).isEmpty(), "tenths");
    return 0;
}
