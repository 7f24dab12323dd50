#pragma once

#include "core/Enums.h"

#include <QLatin1StringView>

#include <limits>

// Every preference the program keeps, declared once with what it holds and its default. The
// names are the keys of the preferences file; Config reads and writes them with the rule of
// their kind (see Config::read):
//   Switch  a boolean read leniently (a number, "true"/"yes"); the default when absent
//   Number  an integer (a stored floating-point number is truncated); the default otherwise
//   Text    a text; none when absent or not a text
//   Texts   an array of texts; none otherwise
//   Bytes   a byte string; none otherwise
//   Array   a JSON array (of objects, say; an array of texts too); none otherwise
//   Choice  a case's raw value; the default when absent or not a known value
namespace Keys {

using namespace Qt::StringLiterals;

struct Switch {
    QLatin1StringView name;
    bool fallback;
};
struct Number {
    QLatin1StringView name;
    int fallback;
    // The values that make sense (a file edited by hand may hold others; Config::read returns
    // them as they are, clamped to an int).
    int lowest = std::numeric_limits<int>::min();
    int highest = std::numeric_limits<int>::max();
};
struct Text {
    QLatin1StringView name;
};
struct Texts {
    QLatin1StringView name;
};
struct Bytes {
    QLatin1StringView name;
};
struct Array {
    QLatin1StringView name;
};
template<typename E>
struct Choice {
    QLatin1StringView name;
    E fallback;
};

// The broker, the language and the appearance. An absent language or appearance means
// "system", which is never written.
inline constexpr Choice<Bank> selectedBank{"selectedBank"_L1, Bank::tbank};
inline constexpr Choice<AppLanguage> language{"language"_L1, AppLanguage::system};
inline constexpr Choice<AppTheme> theme{"theme"_L1, AppTheme::system};

// The owner's name for the greetings (trimmed; absent when empty) and the chosen voice.
inline constexpr Text ownerName{"ownerName"_L1};
inline constexpr Text voiceIdentifier{"voiceIdentifier"_L1};

// Whether the metal account's value counts in the total.
inline constexpr Switch includeGoldInTotal{"includeGoldInTotal"_L1, true};

// Whether amounts are hidden everywhere they are shown, posted or spoken (percentages stay).
inline constexpr Switch privacyMode{"privacyMode"_L1, false};

// The alert rules with their armed states (announcements/Alerts.h has the format), and the
// broker's day ("yyyy-MM-dd", Moscow) of the last load they were judged on.
inline constexpr Array alerts{"alerts"_L1};
inline constexpr Text alertsDay{"alerts.day"_L1};

// The gateway's address, when it is not the broker's published one.
inline constexpr Text brokerBaseURL{"brokerBaseURL"_L1};
// Finam's REST gateway's address (the paths v1/... below it), when it is not the published one.
inline constexpr Text finamBaseURL{"finamBaseURL"_L1};

// The greeting times, local wall-clock time. (A greeting whose stored time is out of range is
// not scheduled; the panel shows the nearest time of a day.)
inline constexpr Number morningHour{"morningHour"_L1, 7, 0, 23};
inline constexpr Number morningMinute{"morningMinute"_L1, 0, 0, 59};
inline constexpr Number eveningHour{"eveningHour"_L1, 19, 0, 23};
inline constexpr Number eveningMinute{"eveningMinute"_L1, 0, 0, 59};

// The 48-hour value series of the portfolio and the metal's price per gram (JSON bytes).
inline constexpr Bytes portfolioHistory{"portfolio.history"_L1};
inline constexpr Bytes goldPriceHistory{"gold.history.price"_L1};

// The range the popover's value chart shows: "1d", "1w", "1m", "1y" or "all"; "1w" when absent
// or unknown (which is never written).
inline constexpr Text historyRange{"history.range"_L1};

// The dividend watcher: the operation ids accounted for, whether a first check has recorded
// what was there, and the accounts whose ids have been recorded.
inline constexpr Texts dividendSeenIds{"dividendWatcher.seenIds"_L1};
inline constexpr Switch dividendSeeded{"dividendWatcher.seeded"_L1, false};
inline constexpr Texts dividendSeededAccounts{"dividendWatcher.seededAccounts"_L1};

// Whether the dividend calendar reminds of a dividend's last buy day on its eve.
inline constexpr Switch dividendCalendarRemind{"dividendCalendar.remind"_L1, false};

// Tokens left in the preferences by earlier versions: read, then removed when a token is saved.
// "token" for tbank only, and per broker "token.<raw value>" (as the secret store's account of its
// token, TokenSource::account).
inline constexpr Text legacyToken{"token"_L1};
constexpr Text legacyBankToken(Bank bank)
{
    switch (bank) {
    case Bank::tbank: return {"token.tbank"_L1};
    case Bank::bcs: return {"token.bcs"_L1};
    case Bank::finam: return {"token.finam"_L1};
    }
    return {"token.tbank"_L1};
}

} // namespace Keys
