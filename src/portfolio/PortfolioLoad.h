#pragma once

#include "announcements/Alerts.h"
#include "broker/BrokerRecords.h"
#include "portfolio/Summary.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>

class Broker;

// One load of the portfolio from a broker: the broker's snapshot of the open accounts and the
// metal account (broker/Broker.h), their sums (portfolio/Aggregate.h), the metal valued with its
// price series, the total (with the metal's value when the preference includeGoldInTotal says
// so), the 24-hour change from the value history, and the summary. It publishes nothing and
// records nothing but the metal's price: what it comes to is its owner's to show, record and
// announce (PortfolioStore).
class PortfolioLoad
{
public:
    struct Outcome {
        enum class Kind {
            Stale,  // `wanted` said no (or the broker went) before the end: nothing counts
            Failed, // the broker's error ends the load
            Loaded,
        };
        Kind kind = Kind::Stale;
        QString error; // Failed: the text the user sees

        // Loaded:
        Summary summary;
        QStringList accountIds; // the open accounts, in the broker's order
        QList<BrokerAccount> accounts; // the same, with their positions
        // Every account answered and the metal, when it counts in the total, was found and valued:
        // the alerts are judged only on such a load.
        bool complete = false;
        // The broker told whether there is a metal account (else the metal is only left out this
        // time) ...
        bool metalAnswered = false;
        // ... and the metal counts in the total, but its price could not be found.
        bool metalLacksPrice = false;
        // What the alerts judge: the total, the day's change in percent of the value before it
        // (the metal on neither side), each position's day, the broker's date.
        Alerts::Reading reading;
    };

    // `wanted` (may be empty) is asked at every step: once it says false (another token or broker
    // was chosen since), the load gives up and comes to Stale.
    explicit PortfolioLoad(Broker &broker, std::function<bool()> wanted = {});

    QCoro::Task<Outcome> run();

private:
    QPointer<Broker> m_broker;
    std::function<bool()> m_wanted;
};
