// 4. and 4b.: loads from the test gateway against the same requests made bare.
#include "Figures.h"
#include "Measure.h"
#include "Programs.h"

#include "broker/Models.h"
#include "portfolio/Aggregate.h"
#include "portfolio/PortfolioStore.h"
#include "support/Fixtures.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>

#include <cstdio>
#include <numeric>

using namespace Qt::StringLiterals;
using namespace Fixtures;

namespace Bench {

namespace {

// One load of the store, waited for in an event loop that sleeps until something happens (as
// the bare requests below are), not one that polls.
void runLoad(PortfolioStore &store)
{
    QEventLoop loop;
    // The load may finish before connect() returns. A quit() before exec() has no effect, so
    // without this flag the loop would then wait forever.
    bool done = false;
    QCoro::connect(store.load(), &store, [&done, &loop] {
        done = true;
        loop.quit();
    });
    if (!done)
        loop.exec();
}

// The same requests, one after the other, with nothing decoded.
void networkFloor(QNetworkAccessManager &network, const FakeGateway &gateway, const QList<FakeGateway::Request> &sequence)
{
    // Only the test root is accepted for these requests: setCaCertificates replaces the default
    // list rather than adding to it.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates({FakeGateway::testRoot()});
    for (const FakeGateway::Request &sent : sequence) {
        QNetworkRequest request(gateway.baseUrl().resolved(QUrl(sent.methodPath)));
        request.setSslConfiguration(ssl);
        request.setRawHeader("Content-Type", "application/json");
        request.setRawHeader("Authorization", "Bearer t.bench");
        // The recorded body is sent again unchanged, so the gateway has the same accounts to
        // answer for as in the store's load.
        QNetworkReply *reply = network.post(request, sent.body);
        QEventLoop loop;
        // finished also follows an error, so a failed request ends the wait too. Each request
        // waits for the one before it, which makes this floor strictly serial.
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        // The body is taken out and dropped: its transfer belongs to the floor, its decoding
        // doesn't.
        reply->readAll();
        reply->deleteLater();
    }
}

} // namespace

// 4.
void loadAtScale()
{
    Environment environment;
    FakeGateway gateway;
    QList<QByteArray> bodies;
    serveLargePortfolio(gateway, 20, &bodies);

    QList<double> program, floor, programCpu, floorCpu;
    QList<FakeGateway::Request> sequence;
    for (int run = 0; run < runs; ++run) {
        // The list must hold this run's requests alone, because the floor repeats whatever is in
        // it.
        gateway.clearRequests();
        // A new store for each run, built before the clock starts: the figure covers the load, not
        // the construction.
        PortfolioStore store(Bank::tbank, u"t.bench"_s, clientOptions(gateway));
        QElapsedTimer clock;
        clock.start();
        // This is the CPU of the whole process, with the in-process gateway's share in it. The
        // floor carries a similar share, which is why only the difference of the two is printed as
        // the program's.
        const double cpu = cpuMs();
        runLoad(store);
        program << clock.nsecsElapsed() / 1e6;
        programCpu << cpuMs() - cpu;
        if (!store.summary() || store.summary()->accounts.size() != 20)
            std::printf("  (the load did not give 20 accounts: %s)\n", qPrintable(store.error().value_or(QString())));
        // Copied before the floor runs, since the floor's requests reach the same gateway.
        sequence = gateway.requests();

        // A new manager has no connections left from an earlier run, so each floor run opens its
        // own, as each new store's load does.
        QNetworkAccessManager network;
        clock.restart();
        const double floorStart = cpuMs();
        networkFloor(network, gateway, sequence);
        floor << clock.nsecsElapsed() / 1e6;
        floorCpu << cpuMs() - floorStart;
    }
    std::printf("   (%lld requests, %.1f MiB of portfolio replies)\n", qint64(sequence.size()),
                std::accumulate(bodies.cbegin(), bodies.cend(), 0.0,
                                [](double sum, const QByteArray &b) { return sum + b.size(); }) / 1048576.0);
    printRatio("4. load of 20 accounts × 300 positions", median(program), median(floor), "ms", 1.1);
    // Everything the program's thread does that the bare requests do not: the trust list in each
    // TLS context, the store's bookkeeping, the history file, as well as the decoding.
    const double beyond = median(programCpu) - median(floorCpu);
    std::printf("%-44s %8.1f ms (no target of its own)\n", "   CPU beyond the bare requests", beyond);

    // The same ids and names as in serveLargePortfolio, in the same order: bodies[a] has to be the
    // reply of open[a].
    QList<Account> open;
    for (int a = 0; a < 20; ++a)
        open.append({u"20000000%1"_s.arg(a, 2, 10, QChar(u'0')), u"ACCOUNT_TYPE_TINKOFF"_s,
                     u"Счёт %1"_s.arg(a + 1), u"ACCOUNT_STATUS_OPEN"_s});
    QList<double> decoding, work;
    for (int run = 0; run < runs; ++run) {
        // Both readings below count from this start, so the work includes the decoding and the
        // second printed line is a part of the first.
        const double start = cpuMs();
        QList<PortfolioResponse> portfolios;
        // A body that doesn't decode leaves an empty portfolio in its place, which keeps the later
        // ones beside their accounts; the count of 6000 rows then shows the gap.
        for (const QByteArray &body : std::as_const(bodies))
            portfolios.append(Wire::decode<PortfolioResponse>(body).value.value_or(PortfolioResponse{}));
        decoding << cpuMs() - start;
        const Portfolio::Aggregate sums = Portfolio::aggregate(open, portfolios);
        work << cpuMs() - start;
        if (sums.accounts.size() != 20 || sums.rows.size() != 20 * 300)
            std::printf("  (the replies did not add up to 20 accounts of 300 rows)\n");
    }
    // The unrounded median is compared: 10.04 ms prints as 10.0 and is still MISSED.
    std::printf("%-44s %8.1f ms (target ≤ 10) %s\n", "   CPU of decoding and adding up the replies", median(work),
                median(work) <= 10 ? "met" : "MISSED");
    std::printf("%-44s %8.1f ms (part of the line above)\n", "   of which decoding the 20 portfolio replies",
                median(decoding));
}

// 4b. Three accounts and a metal account, each request answered 50 ms late on kept-alive
// connections, as over a real network. The load cannot take less than one delay per dependency
// step: the accounts; the portfolios with the bank accounts; the currencies; the metal's price; the
// dividend check (which follows the summary). The rest of the floor is the bare transfer: the same
// requests made one after the other with bare calls, without the delay.
void loadWithLatency()
{
    constexpr int latencyMs = 50;
    // Change this together with the store's chain of dependent requests: each step adds 50 ms to
    // the floor, 250 ms in all.
    constexpr int steps = 5;
    Environment environment;
    FakeGateway gateway;
    gateway.setKeepAlive(true);
    QList<QByteArray> bodies;
    serveLargePortfolio(gateway, 3, &bodies,
                        {QJsonObject{{u"id"_s, u"OMS-1"_s}, {u"name"_s, u"Золото"_s}, {u"type"_s, u"ACCOUNT_TYPE_OMS"_s},
                                     {u"money"_s, QJsonArray{money(u"2"_s, 0, u"xau"_s)}}}});
    // The currency and the last price carry the same figi, GOLDFIGI. The check after the load
    // wants a metal value above zero, so a price has to be served as well as the balance.
    gateway.setReply(currenciesPath(), FakeGateway::Reply::json(json({{u"instruments"_s, QJsonArray{QJsonObject{
        {u"figi"_s, u"GOLDFIGI"_s}, {u"ticker"_s, u"GLDRUB_TOM"_s}, {u"name"_s, u"Золото"_s}}}}})));
    gateway.setReply(lastPricesPath(), FakeGateway::Reply::json(json({{u"lastPrices"_s, QJsonArray{QJsonObject{
        {u"figi"_s, u"GOLDFIGI"_s}, {u"price"_s, quotation(u"6500"_s)}}}}})));

    QList<double> program, bare;
    QList<FakeGateway::Request> sequence;
    for (int run = 0; run < runs; ++run) {
        gateway.clearRequests();
        // Set again in each run, because the bare half of the run before turned it off.
        gateway.setLatency(latencyMs);
        {
            // The inner block destroys the store before the bare requests start, so nothing it
            // owns runs beside them.
            PortfolioStore store(Bank::tbank, u"t.bench"_s, clientOptions(gateway));
            QElapsedTimer clock;
            clock.start();
            runLoad(store);
            program << clock.nsecsElapsed() / 1e6;
            if (!store.summary() || store.summary()->accounts.size() != 3 || !store.summary()->goldAccount
                || !(store.summary()->goldAccount->valueRub > 0))
                std::printf("  (the load did not give 3 accounts and the metal: %s)\n",
                            qPrintable(store.error().value_or(QString())));
        }
        sequence = gateway.requests();

        // The delay is added to the floor by arithmetic below. Left on, it would count once for
        // each serial request instead of once for each step.
        gateway.setLatency(0);
        QNetworkAccessManager network;
        QElapsedTimer clock;
        clock.start();
        networkFloor(network, gateway, sequence);
        bare << clock.nsecsElapsed() / 1e6;
    }
    // With a bare median of 30 ms the floor is 250 + 30 = 280 ms, and the target of 1.2 allows a
    // load of up to 336 ms.
    printRatio("4b. load of 3 accounts + metal, 50 ms a request", median(program), steps * latencyMs + median(bare),
               "ms", 1.2);
    std::printf("%-44s (floor: %d steps × %d ms + %.1f ms bare transfer of %lld requests)\n", "", steps, latencyMs,
                median(bare), qint64(sequence.size()));
}

} // namespace Bench
