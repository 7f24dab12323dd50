// The platform's speech engine (speech-dispatcher through Qt TextToSpeech), for real: its voice
// list, an utterance on a machine without audio, and a speech server that never answers.
#include "support/Fixtures.h"
#include "platform/linux/QtSpeechEngine.h"
#include "voice/SpeechSpeaker.h"
#include "voice/Voices.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

class SpeechEngineTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Fixtures::Environment> env;
    QTemporaryDir runtime;

    // A speech server that accepts every client and never reads or answers, at a socket of
    // `name` in the runtime folder; the clients' sockets are kept in `held`.
    bool listenSilently(QLocalServer &server, QList<QLocalSocket *> &held, const QString &name)
    {
        const QString path = runtime.filePath(name);
        if (!server.listen(path))
            return false;
        connect(&server, &QLocalServer::newConnection, this, [&server, &held] {
            while (QLocalSocket *socket = server.nextPendingConnection())
                held << socket; // read nothing, answer nothing
        });
        qputenv("SPEECHD_ADDRESS", "unix_socket:" + QFile::encodeName(path));
        return true;
    }

private slots:
    void initTestCase()
    {
        // A speech server of this test's own: its socket lives in a private runtime folder.
        QVERIFY(runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        qunsetenv("SPEECHD_ADDRESS");
    }

    void cleanupTestCase()
    {
        // The speech server this test spawned: without an audio output it ignores a polite end.
        QProcess::execute(u"pkill"_s, {u"-KILL"_s, u"-f"_s, u"--"_s, u"--socket-path "_s + runtime.path()});
    }

    void init() { env = std::make_unique<Fixtures::Environment>(); }

    void cleanup()
    {
        Fixtures::speaker().setEngine(nullptr);
        env.reset();
        qunsetenv("SPEECHD_ADDRESS");
    }

    // An engine made for some languages lists exactly the voices of the full list that are of
    // those languages, or of the stored voice's language, with the same identifiers and in the
    // same order (the first ru-RU voice is the default). Before anything is spoken: a server
    // without an audio output may stop answering after an utterance.
    void listsOnlyWhatItIsAskedFor_data()
    {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<bool>("withStoredVoice"); // another language's voice from the full list
        QTest::addColumn<std::optional<QString>>("otherStored");
        QTest::newRow("ru-RU") << QStringList{u"ru-RU"_s} << false << std::optional<QString>();
        QTest::newRow("ru-RU and a stored voice of another language") << QStringList{u"ru-RU"_s} << true
                                                                         << std::optional<QString>();
        QTest::newRow("ru-RU and a stored identifier of another platform")
            << QStringList{u"ru-RU"_s} << false
            << std::optional(QString::fromLatin1(Voices::preferredDefaultVoice));
        QTest::newRow("two languages") << QStringList{u"ru-RU"_s, u"en-GB"_s} << false << std::optional<QString>();
    }
    void listsOnlyWhatItIsAskedFor()
    {
        QFETCH(QStringList, languages);
        QFETCH(bool, withStoredVoice);
        QFETCH(std::optional<QString>, otherStored);

        const auto listed = [](std::unique_ptr<QtSpeechEngine> engine) -> std::optional<QList<VoiceInfo>> {
            if (!QTest::qWaitFor([&] { return engine->isReady(); }, 70'000) || !engine->isWorking())
                return std::nullopt;
            return engine->voices();
        };
        static std::optional<QList<VoiceInfo>> all;
        if (!all)
            all = listed(std::make_unique<QtSpeechEngine>(u"speechd"_s, 60'000));
        QVERIFY2(all, "the speech server did not start");

        std::optional<QString> stored = otherStored;
        QString storedLocale; // the locale part of the stored identifier ("en_GB")
        if (withStoredVoice) {
            const auto other = std::find_if(all->cbegin(), all->cend(), [&](const VoiceInfo &voice) {
                return !languages.contains(voice.language) && voice.identifier.contains(u':');
            });
            QVERIFY(other != all->cend());
            stored = other->identifier;
            storedLocale = other->identifier.section(u':', 0, 0);
        }
        QList<VoiceInfo> expected;
        for (const VoiceInfo &voice : *all) {
            if (languages.contains(voice.language)
                || (!storedLocale.isEmpty() && voice.identifier.startsWith(storedLocale + u':')))
                expected << voice;
        }
        QVERIFY(!expected.isEmpty());
        QVERIFY(expected.size() < all->size());

        const auto voices = listed(std::make_unique<QtSpeechEngine>(QtSpeechEngine::Listing{languages, stored},
                                                                    u"speechd"_s, 60'000));
        QVERIFY2(voices, "the speech server did not answer");
        QCOMPARE(voices->size(), expected.size());
        QCOMPARE(*voices, expected);
        if (stored && withStoredVoice)
            QVERIFY(Voices::find(*voices, *stored).has_value());
    }

    void listsRussianVoicesAndSpeaksWithoutAudio()
    {
        // A generous limit: starting the server is slow when other tests share the cores.
        auto engine = std::make_unique<QtSpeechEngine>(u"speechd"_s, 60'000);
        QtSpeechEngine *raw = engine.get();
        Fixtures::speaker().setEngine(std::move(engine));
        QSignalSpy idle(&Fixtures::speaker(), &SpeechSpeaker::idle);

        // Speaking before the voices are known: queued until the engine is ready.
        Fixtures::speaker().speak(u"Привет! Это проверка."_s, 1.15f, 0.36f);
        QTRY_VERIFY_WITH_TIMEOUT(raw->isReady(), 70'000);
        QVERIFY2(raw->isWorking(), "the speech server did not start");

        const QList<VoiceInfo> voices = raw->voices();
        QStringList ids;
        for (const VoiceInfo &voice : voices)
            ids << voice.identifier;
        QCOMPARE(QSet<QString>(ids.cbegin(), ids.cend()).size(), ids.size()); // unique
        const QList<VoiceOption> catalogue = Voices::available(Fixtures::speaker().voices());
        QVERIFY2(!catalogue.isEmpty(), qPrintable(u"no ru-RU voice among: "_s + ids.join(u", "_s)));
        QStringList names;
        for (const VoiceOption &option : catalogue.mid(0, 4))
            names << option.name;
        qInfo("%d voices, %d in the catalogue: %s, …; default %s", int(voices.size()), int(catalogue.size()),
              qPrintable(names.join(u", "_s)), qPrintable(Voices::defaultVoiceIdentifier(Fixtures::speaker().voices()).value_or(QString())));
        QVERIFY(Voices::defaultVoiceIdentifier(Fixtures::speaker().voices()).has_value());

        // No sound card here: the utterance fails or plays into nothing, and the queue goes on.
        Fixtures::speaker().speak(u"Второе."_s, 1.05f, 0.36f);
        QTRY_VERIFY_WITH_TIMEOUT(Fixtures::speaker().isIdle(), 90'000);
        QVERIFY(idle.size() >= 1);
    }

    // A server that takes the connection and never answers: nothing waits for it.
    void silentServerBlocksNothing()
    {
        QLocalServer server;
        QList<QLocalSocket *> held;
        QVERIFY(listenSilently(server, held, QLatin1StringView(QTest::currentTestFunction()) + u".sock"_s));

        auto engine = std::make_unique<QtSpeechEngine>(u"speechd"_s, 2000);
        QtSpeechEngine *raw = engine.get();
        Fixtures::speaker().setEngine(std::move(engine));
        // This returns: the engine's thread is the one waiting for the server.
        Fixtures::speaker().speak(u"Никто не услышит."_s, 1.15f, 0.36f);
        QVERIFY(!raw->isReady());
        QTRY_VERIFY(!held.isEmpty()); // the client did connect

        // After the listing's time limit the engine counts as ready without voices, and the
        // waiting utterance ends unspoken.
        QTRY_VERIFY_WITH_TIMEOUT(raw->isReady(), 2000 + 5000);
        QVERIFY(!raw->isWorking());
        QVERIFY(raw->voices().isEmpty());
        QTRY_VERIFY(Fixtures::speaker().isIdle());
        QVERIFY(Voices::available(Fixtures::speaker().voices()).isEmpty());
        QVERIFY(!raw->hasAnswered()); // its thread is still waiting for the server

        // The server goes away: the client gives up and the engine's thread comes back, so it
        // ends with the engine instead of being left to the end of the process.
        qDeleteAll(held);
        held.clear();
        server.close();
        QTRY_VERIFY_WITH_TIMEOUT(raw->hasAnswered(), 30'000);
        QVERIFY(!raw->isWorking());
        QVERIFY(raw->voices().isEmpty());
    }

    // An engine destroyed while its thread waits inside the speech client leaves that thread
    // behind, and says so until the thread ends: the program then skips its teardown. Ended
    // without waiting (an engine unused for a while), it does not even wait the second.
    void threadLeftBehindIsKnown_data()
    {
        QTest::addColumn<bool>("withoutWaiting");
        QTest::newRow("deleted") << false;
        QTest::newRow("ended without waiting") << true;
    }
    void threadLeftBehindIsKnown()
    {
        QFETCH(bool, withoutWaiting);
        QLocalServer server;
        QList<QLocalSocket *> held;
        QVERIFY(listenSilently(server, held, QLatin1StringView(QTest::currentTestFunction()) + (withoutWaiting ? u"-2.sock"_s : u".sock"_s)));

        auto engine = std::make_unique<QtSpeechEngine>(u"speechd"_s, 2000);
        QtSpeechEngine *raw = engine.get();
        Fixtures::speaker().setEngine(std::move(engine));
        Fixtures::speaker().speak(u"Никто не услышит."_s, 1.15f, 0.36f);
        QTRY_VERIFY(!held.isEmpty());
        QVERIFY(!raw->hasAnswered());
        QVERIFY(!QtSpeechEngine::threadLeftRunning());

        QElapsedTimer ending;
        ending.start();
        if (withoutWaiting)
            raw->endWithoutWaiting();
        Fixtures::speaker().setEngine(nullptr); // deleted: waits a second, then leaves the thread
        if (withoutWaiting)
            QVERIFY2(ending.elapsed() < 900, qPrintable(u"the ending took %1 ms"_s.arg(ending.elapsed())));
        QVERIFY(QtSpeechEngine::threadLeftRunning());

        qDeleteAll(held);
        held.clear();
        server.close();
        QTRY_VERIFY_WITH_TIMEOUT(!QtSpeechEngine::threadLeftRunning(), 30'000);
    }
};

// The speech client keeps threads of its own that can still run while a process tears down its
// globals; this test ends without that teardown, once its results are written.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    SpeechEngineTest test;
    const int status = QTest::qExec(&test, argc, argv);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
#include "tst_speechengine.moc"
