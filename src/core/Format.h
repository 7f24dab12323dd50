#pragma once

#include <QString>

#include <cstdint>

// Amounts and percentages as text. Written forms (the same in both interface languages) use a
// space (U+0020) between digit groups, a comma before the fraction and "₽" after the number,
// except the C-style forms (percentages and the compact menu-bar amounts), which print a point.
// Spoken forms spell the number out in words in the current interface language.
//
// Amounts are roubles, percentages are in percent (3.5 means 3.5 %). Nothing here fails or
// throws: values that are not finite are written in their plain form.
namespace Format {

// Written forms.
QString rub(double value);        // "1 234,5 ₽"; no fraction from 10 000 on
QString grams(double value);      // "12,35 г"
QString pct(double value);        // "+1.23 %"
QString rubShort(double value);   // "1.23 млн ₽", "-25.0 тыс ₽", "5 000 ₽"
// An amount in `currency` (an ISO code): rub() for "RUB"; otherwise the same digits with the
// currency's sign ("1 234,5 $", "12,00 €") or its code ("250 HKD"), and no sign at all when the
// currency is not known ("").
QString money(double value, const QString &currency);

// What stands in for an amount while amounts are hidden: always the same width, so the mask
// never tells how many digits it covers.
QString hiddenRub();              // "••• ₽"
QString hiddenGrams();            // "•• г"
QString hiddenMoney(const QString &currency); // "••• ₽", "••• $", "•••"

// Spoken forms.
QString rubSpoken(double value);  // "двадцать два рубля" / "twenty-two rubles"
QString pctSpoken(double value);  // unsigned: "один и пять десятых процента" / "one point 5 percent"

// Spoken forms in the case a Russian sentence asks for (English has no cases: the same as above).
// The amount as the object of a verb ("превысил одну тысячу рублей"), rounded as rubSpoken.
QString rubSpokenAccusative(double value); // "одну тысячу рублей", "двадцать один рубль"
// The amount after "ниже", "менее" ("ниже двадцати одной тысячи рублей").
QString rubSpokenGenitive(double value);   // "двадцати одной тысячи рублей", "двух рублей"
// The unsigned size of a change after a verb of rising or falling, "на" and the accusative
// included, to the tenth as pctSpoken: "на одну десятую процента", "на одну целую две десятых
// процента", "на двадцать один процент"; under 0.05 "менее чем на одну десятую процента".
// English: "one point 5 percent", the same as pctSpoken.
QString pctSpokenChange(double value);

// Helpers behind the forms above.

// `value` with at most `fractionDigits` fraction digits (trailing zeros dropped), rounded half
// to even, grouped by threes with a space, comma as decimal separator, leading "-".
QString grouped(double value, int fractionDigits);
// `n` in words: Russian in the masculine ("один", "два"), English ("twenty-one").
QString spellRu(std::int64_t n);
QString spellEn(std::int64_t n);
// Russian word forms agreeing with `n`: рубль/рубля/рублей, процент/процента/процентов.
QString rubleSuffix(std::int64_t n);
QString pctSuffix(std::int64_t n);
// `n` tenths in Russian: "одна десятая", "две десятых", "пять десятых".
QString tenthsWord(std::int64_t n);

} // namespace Format
