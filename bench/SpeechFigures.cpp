// 8.: the idle program's written memory after it has said one sentence, against its figure before.
#include "Figures.h"
#include "Measure.h"
#include "Programs.h"

#include "announcements/Alerts.h"
#include "support/FakeGateway.h"
#include "support/TestWatcher.h"
#include "voice/SpeechSpeaker.h"

#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace Bench {

namespace {

// The speech engine's thread (QtSpeechEngine names it).
bool hasSpeechThread(qint64 pid)
{
    return threadNames(pid).contains(u"speech"_s);
}

// One run's figures; `failure` says why there are none.
struct SpokenRun {
    Memory before, withEngine, after;
    double cpuMs = -1;        // the program's CPU from `before` to `withEngine`
    double engineEndS = -1;   // when the engine's thread ended, seconds after the announcement
    bool engineSeen = false;  // its thread was there just before the next refresh
    bool engineBefore = false; // and before the announcement already
    QString failure;
};

} // namespace

// 8. The program with one alert rule (the total above 1.6 million), as a user sets it in the
// panel, against the test gateway: its first load shows 1 546 120 ₽ and the figure before is
// read once it has settled; then the gateway serves 1 646 120 ₽, the next refresh announces the
// rule (a notification, and the sentence spoken by speech-dispatcher), and the program is read
// again just before the refresh after that (the engine still there) and once the engine's thread
// has ended (the program ends an engine at the end of a load when it has said nothing for a
// minute), or when that has had its chance: the load after a minute past the longest the
// sentence may take.
void spokenSentence(TestWatcher &watcher, const QString &home)
{
    const char *what = "8. idle written memory after a spoken sentence";
    SpeechServer speech(home);
    NotificationService notifications;
    QString why;
    if (!speech.start(&why)) {
        std::printf("%-44s no figure: %s\n", what, qPrintable(why));
        return;
    }
    if (!notifications.start()) {
        std::printf("%-44s no figure: the bus did not give the bench org.freedesktop.Notifications\n", what);
        return;
    }
    FakeGateway gateway;
    QElapsedTimer clock;
    clock.start();
    RequestLog seen;
    QObject::connect(&gateway, &FakeGateway::requestReceived, &gateway, [&](const FakeGateway::Request &request) {
        seen.append({clock.elapsed(), request.methodPath.section(u'/', -1)});
    });
    const QJsonObject preferences{
        {u"alerts"_s, QJsonArray{Alerts::Rule::make(Alerts::Kind::totalAbove, 1'600'000).toJson()}}};

    const int samples = std::min(runs, 3); // each takes three minutes
    QList<SpokenRun> done;
    for (int run = 0; run < samples; ++run) {
        SpokenRun result;
        serveSmallPortfolio(gateway, u"1546120"_s);
        const RealSetup real = realSetup(home, gateway, preferences);
        QProcessEnvironment environment = real.environment;
        environment.insert(u"SPEECHD_ADDRESS"_s, speech.address());
        seen.clear();
        notifications.bodies.clear();
        QProcess program;
        if (timeToLabel(watcher, program, real.program, {}, environment) < 0) {
            result.failure = u"the program did not show a total from the test gateway"_s;
        } else {
            const qint64 pid = program.processId();
            settle(clock, clock.elapsed(), seen, 3000);
            result.engineBefore = hasSpeechThread(pid);
            result.before = memoryOf(pid);
            const double cpuBefore = cpuMsOf(pid);

            serveSmallPortfolio(gateway, u"1646120"_s);
            if (!waitUntil([&] { return !notifications.bodies.isEmpty(); }, 75'000)) {
                result.failure = u"the rule was not announced at the next refresh"_s;
            } else {
                const qint64 announced = clock.elapsed();
                qint64 refresh = announced;
                for (const auto &[at, method] : std::as_const(seen)) {
                    if (method == u"GetAccounts"_s)
                        refresh = at; // the load that announced
                }
                waitUntil([&] { return clock.elapsed() >= refresh + 58'000; }, refresh + 58'000 - clock.elapsed());
                result.engineSeen = hasSpeechThread(pid);
                result.withEngine = memoryOf(pid);
                result.cpuMs = cpuMsOf(pid) - cpuBefore;

                const qint64 chance = announced + SpeechSpeaker::utteranceGuardMs(notifications.bodies.first())
                                      + 2 * 60'000 + 5'000;
                if (waitUntil([&] { return !hasSpeechThread(pid); }, chance - clock.elapsed()))
                    result.engineEndS = (clock.elapsed() - announced) / 1000.0;
                spin(3000);
                result.after = memoryOf(pid);
            }
        }
        stop(program);
        if (!result.failure.isEmpty()) {
            std::printf("%-44s no figure: %s\n", what, qPrintable(result.failure));
            return;
        }
        done << result;
    }

    QList<Memory> before, withEngine, after;
    QList<double> cpu, ended;
    bool engineBefore = false, engineMissing = false, engineStayed = false;
    for (const SpokenRun &result : std::as_const(done)) {
        before << result.before;
        withEngine << result.withEngine;
        after << result.after;
        cpu << result.cpuMs;
        if (result.engineEndS >= 0)
            ended << result.engineEndS;
        engineBefore = engineBefore || result.engineBefore;
        engineMissing = engineMissing || !result.engineSeen;
        engineStayed = engineStayed || result.engineEndS < 0;
    }
    printGrowth(what, medianOf(after, &Memory::dirtyMiB), "before it", medianOf(before, &Memory::dirtyMiB), "MiB", 1.0);
    std::printf("%-44s (runs: %s MiB written after, %s before)\n", "",
                qPrintable(describe(valuesOf(after, &Memory::dirtyMiB))),
                qPrintable(describe(valuesOf(before, &Memory::dirtyMiB))));
    std::printf("%-44s %8.1f MiB written, before the next refresh\n", "   with the speech engine still there",
                medianOf(withEngine, &Memory::dirtyMiB));
    std::printf("%-44s RSS %.1f / %.1f / %.1f MiB; %d / %d / %d threads\n", "   before / with the engine / after",
                medianOf(before, &Memory::rssMiB), medianOf(withEngine, &Memory::rssMiB), medianOf(after, &Memory::rssMiB),
                before.last().threads, withEngine.last().threads, after.last().threads);
    std::printf("%-44s %8.0f ms (a small load and the sentence; no target of its own)\n",
                "   the program's CPU in that time", median(cpu));
    if (!ended.isEmpty())
        std::printf("%-44s %8.1f s after the announcement (runs: %s)\n", "   the engine's thread ended", median(ended),
                    qPrintable(describe(ended)));
    if (engineStayed)
        std::printf("%-44s the speech engine's thread was still there after its idle end had had its chance\n", "");
    if (engineMissing)
        std::printf("%-44s no speech engine thread was seen before the next refresh\n", "");
    if (engineBefore)
        std::printf("%-44s the speech engine was there before the sentence already\n", "");
}

} // namespace Bench
