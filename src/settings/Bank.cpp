#include "settings/Bank.h"

namespace Banks {

QString rawValue(Bank bank)
{
    switch (bank) {
    case Bank::tbank: return QStringLiteral("tbank");
    case Bank::bcs: return QStringLiteral("bcs");
    case Bank::finam: return QStringLiteral("finam");
    }
    return QStringLiteral("tbank");
}

std::optional<Bank> fromRawValue(const QString &raw)
{
    for (Bank bank : allCases) {
        if (rawValue(bank) == raw)
            return bank;
    }
    return std::nullopt;
}

} // namespace Banks
