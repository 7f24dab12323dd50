#include "core/Format.h"

#include "core/Localization.h"

#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace Format {

namespace {

QString toQString(const icu::UnicodeString &text)
{
    return QString::fromUtf16(text.getBuffer(), text.length());
}

// ICU formatters are costly to build and the figures are formatted on every redraw, so each
// thread builds the ones it uses once and keeps them. They are never changed after creation.
struct Formatters
{
    // One decimal formatter per number of fraction digits.
    std::map<int, std::unique_ptr<icu::DecimalFormat>> decimal;
    std::unique_ptr<icu::RuleBasedNumberFormat> spelloutRu;
    std::unique_ptr<icu::RuleBasedNumberFormat> spelloutEn;
    bool spelloutRuTried = false;
    bool spelloutEnTried = false;
};

Formatters &formatters()
{
    thread_local Formatters instance;
    return instance;
}

const icu::DecimalFormat *decimalFormatter(int fractionDigits)
{
    auto &cache = formatters().decimal;
    if (auto it = cache.find(fractionDigits); it != cache.end())
        return it->second.get();

    UErrorCode status = U_ZERO_ERROR;
    // English symbols give the plain "-" and groups of three; separators are the house style.
    icu::DecimalFormatSymbols symbols(icu::Locale("en_US"), status);
    symbols.setSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol, icu::UnicodeString(u" "));
    symbols.setSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol, icu::UnicodeString(u","));
    symbols.setSymbol(icu::DecimalFormatSymbols::kMinusSignSymbol, icu::UnicodeString(u"-"));
    std::unique_ptr<icu::DecimalFormat> format;
    if (U_SUCCESS(status)) {
        format = std::make_unique<icu::DecimalFormat>(icu::UnicodeString(u"#,##0.###"), symbols, status);
        if (U_SUCCESS(status)) {
            format->setGroupingUsed(true);
            format->setMinimumFractionDigits(0);
            format->setMaximumFractionDigits(fractionDigits);
            format->setRoundingMode(icu::DecimalFormat::kRoundHalfEven);
        } else {
            format.reset();
        }
    }
    // A failed build is remembered as null, so the fallback applies without retrying each call.
    return cache.emplace(fractionDigits, std::move(format)).first->second.get();
}

const icu::RuleBasedNumberFormat *spellout(AppLanguage language)
{
    Formatters &cache = formatters();
    const bool russian = language == AppLanguage::ru;
    auto &format = russian ? cache.spelloutRu : cache.spelloutEn;
    bool &tried = russian ? cache.spelloutRuTried : cache.spelloutEnTried;
    if (!tried) {
        tried = true;
        UErrorCode status = U_ZERO_ERROR;
        auto created = std::make_unique<icu::RuleBasedNumberFormat>(
            icu::URBNF_SPELLOUT, icu::Locale(russian ? "ru_RU" : "en_US"), status);
        if (U_SUCCESS(status))
            format = std::move(created);
    }
    return format.get();
}

QString spell(AppLanguage language, std::int64_t n, const char16_t *ruleSet)
{
    if (const icu::RuleBasedNumberFormat *format = spellout(language)) {
        UErrorCode status = U_ZERO_ERROR;
        icu::FieldPosition position;
        icu::UnicodeString text;
        if (ruleSet)
            format->format(n, icu::UnicodeString(ruleSet), text, position, status);
        else
            format->format(n, text, position);
        if (U_SUCCESS(status) && !text.isEmpty())
            return toQString(text);
    }
    return QString::number(n);
}

// The integer nearest to `value`, halves away from zero; none when that is not a 64-bit integer.
std::optional<std::int64_t> roundedInteger(double value)
{
    // 2^63 is exactly representable; NaN fails both comparisons.
    constexpr double limit = 9223372036854775808.0;
    const double rounded = std::round(value);
    if (!(rounded >= -limit && rounded < limit))
        return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

// The Russian plural category of a whole number, by ICU's rules: one (1, 21, …), few (2–4, 22–24,
// …) or many (0, 5–20, 25–30, …). A number ICU cannot place counts as many.
enum class RuPlural { one, few, many };

const icu::PluralRules *russianPluralRules()
{
    thread_local const std::unique_ptr<icu::PluralRules> rules = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::PluralRules> made(icu::PluralRules::forLocale(icu::Locale("ru"), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return rules.get();
}

RuPlural ruPlural(std::int64_t n)
{
    const icu::PluralRules *rules = russianPluralRules();
    if (!rules)
        return RuPlural::many;
    // Russian forms depend on the last two digits only, so any number of any size is asked as those.
    const std::int64_t lastTwo = n % 100 < 0 ? -(n % 100) : n % 100;
    const icu::UnicodeString category = rules->select(int32_t(lastTwo));
    if (category == icu::UnicodeString(u"one"))
        return RuPlural::one;
    if (category == icu::UnicodeString(u"few"))
        return RuPlural::few;
    return RuPlural::many;
}

} // namespace

QString grouped(double value, int fractionDigits)
{
    if (fractionDigits < 0)
        fractionDigits = 0;
    if (const icu::DecimalFormat *format = decimalFormatter(fractionDigits)) {
        icu::UnicodeString text;
        format->format(value, text);
        if (!text.isEmpty())
            return toQString(text);
    }
    return QString::number(value);
}

QString rub(double value)
{
    const int digits = std::fabs(value) >= 10000 ? 0 : 2;
    return grouped(value, digits) + u" ₽"_s;
}

namespace {

// The sign written after an amount in `currency`: "₽", "$", "€", "¥", the code, or "".
QString currencySign(const QString &currency)
{
    const QString code = currency.toUpper();
    if (code == u"RUB"_s)
        return u"₽"_s;
    if (code == u"USD"_s)
        return u"$"_s;
    if (code == u"EUR"_s)
        return u"€"_s;
    if (code == u"CNY"_s)
        return u"¥"_s;
    return code;
}

} // namespace

QString money(double value, const QString &currency)
{
    const QString sign = currencySign(currency);
    if (sign == u"₽"_s)
        return rub(value);
    const int digits = std::fabs(value) >= 10000 ? 0 : 2;
    return sign.isEmpty() ? grouped(value, digits) : grouped(value, digits) + u' ' + sign;
}

QString hiddenMoney(const QString &currency)
{
    const QString sign = currencySign(currency);
    return sign.isEmpty() ? u"•••"_s : u"••• "_s + sign;
}

QString hiddenRub()
{
    return u"••• ₽"_s;
}

QString hiddenGrams()
{
    return u"•• г"_s;
}

QString grams(double value)
{
    int digits = 1;
    if (value < 1)
        digits = 3;
    else if (value < 100)
        digits = 2;
    return grouped(value, digits) + u" г"_s;
}

QString pct(double value)
{
    return QString::asprintf("%+.2f %%", value);
}

QString rubShort(double value)
{
    const double a = std::fabs(value);
    if (a >= 1000000)
        return QString::asprintf("%.2f ", value / 1000000) + u"млн ₽"_s;
    if (a >= 10000)
        return QString::asprintf("%.1f ", value / 1000) + u"тыс ₽"_s;
    return grouped(value, 2) + u" ₽"_s;
}

QString spellRu(std::int64_t n)
{
    return spell(AppLanguage::ru, n, u"%spellout-cardinal-masculine");
}

QString spellEn(std::int64_t n)
{
    return spell(AppLanguage::en, n, nullptr);
}

QString rubleSuffix(std::int64_t n)
{
    switch (ruPlural(n)) {
    case RuPlural::one: return u"рубль"_s;
    case RuPlural::few: return u"рубля"_s;
    case RuPlural::many: break;
    }
    return u"рублей"_s;
}

QString pctSuffix(std::int64_t n)
{
    switch (ruPlural(n)) {
    case RuPlural::one: return u"процент"_s;
    case RuPlural::few: return u"процента"_s;
    case RuPlural::many: break;
    }
    return u"процентов"_s;
}

QString tenthsWord(std::int64_t n)
{
    // "десятая" is feminine: одна десятая, две десятых, двадцать одна десятая.
    const QString number = spell(AppLanguage::ru, n, u"%spellout-cardinal-feminine");
    return number + (ruPlural(n) == RuPlural::one ? u" десятая"_s : u" десятых"_s);
}

QString rubSpoken(double value)
{
    const std::optional<std::int64_t> rounded = roundedInteger(value);
    if (!rounded)
        return rub(value);
    const std::int64_t n = *rounded;
    if (L10n::language() == AppLanguage::en)
        return spellEn(n) + (n == 1 || n == -1 ? u" ruble"_s : u" rubles"_s);
    return spellRu(n) + u' ' + rubleSuffix(n);
}

QString rubSpokenAccusative(double value)
{
    const std::optional<std::int64_t> rounded = roundedInteger(value);
    if (!rounded || L10n::language() == AppLanguage::en)
        return rubSpoken(value);
    // The noun's forms after a numeral in the accusative are those of the nominative.
    const std::int64_t n = *rounded;
    return spell(AppLanguage::ru, n, u"%spellout-cardinal-masculine-accusative") + u' ' + rubleSuffix(n);
}

QString rubSpokenGenitive(double value)
{
    const std::optional<std::int64_t> rounded = roundedInteger(value);
    if (!rounded || L10n::language() == AppLanguage::en)
        return rubSpoken(value);
    // After a numeral in the genitive the noun is singular for one (одного рубля, двадцати одного
    // рубля), plural for everything else (двух рублей, пяти рублей).
    const std::int64_t n = *rounded;
    return spell(AppLanguage::ru, n, u"%spellout-cardinal-masculine-genitive") + u' '
           + (ruPlural(n) == RuPlural::one ? u"рубля"_s : u"рублей"_s);
}

QString pctSpokenChange(double value)
{
    if (L10n::language() == AppLanguage::en)
        return pctSpoken(value);
    const double a = std::fabs(value);
    const std::optional<std::int64_t> tenths = roundedInteger(a * 10);
    if (!tenths)
        return u"на "_s + grouped(a, 1) + u" %"_s;
    if (a < 0.05)
        return u"менее чем на одну десятую процента"_s;
    const std::int64_t t = *tenths;
    const std::int64_t whole = t / 10;
    const std::int64_t digit = t % 10;
    // ICU's rule sets give each number's words in the case; their fractions are read from the
    // binary value of a double (8192.2 comes out in billionths), so whole and tenths are spelled
    // apart. "целая" and "десятая" are feminine: одну целую, две целых; одну десятую, две десятых.
    const auto feminine = [](std::int64_t n, const QString &one, const QString &other) -> QString {
        return spell(AppLanguage::ru, n, u"%spellout-cardinal-feminine-accusative") + u' '
               + (ruPlural(n) == RuPlural::one ? one : other);
    };
    if (digit == 0)
        return u"на "_s + spell(AppLanguage::ru, whole, u"%spellout-cardinal-masculine-accusative") + u' '
               + pctSuffix(whole);
    const QString fraction = feminine(digit, u"десятую"_s, u"десятых"_s) + u" процента"_s;
    if (whole == 0)
        return u"на "_s + fraction;
    return u"на "_s + feminine(whole, u"целую"_s, u"целых"_s) + u' ' + fraction;
}

QString pctSpoken(double value)
{
    const double a = std::fabs(value);
    const std::optional<std::int64_t> tenths = roundedInteger(a * 10);
    if (!tenths)
        return grouped(a, 1) + u" %"_s;
    const std::int64_t t = *tenths;
    const std::int64_t whole = t / 10;
    const std::int64_t digit = t % 10;

    if (L10n::language() == AppLanguage::en) {
        QString text = spellEn(whole);
        if (digit != 0)
            text += u" point "_s + QString::number(digit);
        return text + u" percent"_s;
    }

    if (a < 0.05)
        return u"менее одной десятой процента"_s;
    if (a < 1)
        return tenthsWord(t) + u" процента"_s;
    if (digit == 0)
        return spellRu(whole) + u' ' + pctSuffix(whole);
    return spellRu(whole) + u" и "_s + tenthsWord(digit) + u" процента"_s;
}

} // namespace Format
