// The voice catalogue, the resolution of the voice to speak with, and the speaker's queue, with
// a recording engine in place of the platform's.
#include "settings/Config.h"
#include "support/Fixtures.h"
#include "support/RecordingSpeechEngine.h"
#include "voice/SpeechSpeaker.h"
#include "voice/Voices.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The language defaults to ru-RU, so a row names one only where it tests another language.
VoiceInfo voice(const QString &id, const QString &name, const QString &language = u"ru-RU"_s)
{
    return {id, name, language};
}

// The platform's five Russian voices of the catalogue example, in its order.
QList<VoiceInfo> fiveVoices()
{
    // Order matters here. Milena and Yuri each occur twice, and the catalogue rows expect the
    // compact identifiers, which stand before their doubles. Yelena, the default that the
    // resolution rows expect, is only fourth, so taking the first Russian voice would not pass.
    return {voice(u"com.apple.voice.compact.ru-RU.Milena"_s, u"Milena"_s),
            voice(u"com.apple.voice.enhanced.ru-RU.Milena"_s, u"Milena (Enhanced)"_s),
            voice(u"com.apple.voice.compact.ru-RU.Yuri"_s, u"Yuri"_s),
            voice(u"com.apple.ttsbundle.gryphon-neural_Yelena_ru-RU_premium"_s, u"Yelena (Premium)"_s),
            voice(u"com.apple.eloquence.super-compact.ru-RU.Yuri"_s, u"Yuri"_s)};
}

} // namespace

// QTest keeps table cells by meta type, so both list types are declared for use as columns in the
// _data functions.
Q_DECLARE_METATYPE(QList<VoiceInfo>)
Q_DECLARE_METATYPE(QList<VoiceOption>)

class VoiceTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Fixtures::Environment> env;

private slots:
    // QtTest runs this before every test function and again for each data row, so rows share no
    // environment.
    void init()
    {
        // The pattern matches any text, so a single warning fails the test. QtTest forgets it when
        // the test function ends, which is why it is set here and not once for the whole class.
        QTest::failOnWarning(QRegularExpression(u".*"_s));
        env = std::make_unique<Fixtures::Environment>();
    }
    void cleanup()
    {
        // The engine is taken out while the environment still stands, so neither a recording nor a
        // held utterance reaches the next test through the shared speaker.
        Fixtures::speaker().setEngine(nullptr);
        env.reset();
    }

    void catalogue_data()
    {
        QTest::addColumn<QList<VoiceInfo>>("installed");
        QTest::addColumn<QList<VoiceOption>>("expected");

        // Five installed voices shrink to three entries. The Latin name comes first, then Е
        // (U+0415) before М (U+041C). Yelena and Milena are shown under Russian names, while Yuri
        // keeps the name it was installed with.
        QTest::newRow("five voices: Yuri, Елена (нейро), Милена, each once")
            << fiveVoices()
            << QList<VoiceOption>{{u"com.apple.voice.compact.ru-RU.Yuri"_s, u"Yuri"_s},
                                  {u"com.apple.ttsbundle.gryphon-neural_Yelena_ru-RU_premium"_s, u"Елена (нейро)"_s},
                                  {u"com.apple.voice.compact.ru-RU.Milena"_s, u"Милена"_s}};
        QTest::newRow("a voice of bare \"ru\" and an English one are not listed")
            << QList<VoiceInfo>{voice(u"ru:Russian"_s, u"Russian"_s, u"ru"_s),
                                voice(u"en_US:English"_s, u"English"_s, u"en-US"_s),
                                voice(u"ru_RU:Russian"_s, u"Russian"_s)}
            << QList<VoiceOption>{{u"ru_RU:Russian"_s, u"Russian"_s}};
        // The voices are installed out of order so that the sorting shows: R (U+0052) precedes r
        // (U+0072), which precedes А (U+0410), and "Russian" precedes "Russian+Annie" as its
        // prefix.
        QTest::newRow("Latin before Cyrillic, code-point order, case counts")
            << QList<VoiceInfo>{voice(u"v3"_s, u"Анна"_s), voice(u"v2"_s, u"russian+max"_s),
                                voice(u"v1"_s, u"Russian"_s), voice(u"v4"_s, u"Russian+Annie"_s)}
            << QList<VoiceOption>{{u"v1"_s, u"Russian"_s}, {u"v4"_s, u"Russian+Annie"_s},
                                  {u"v2"_s, u"russian+max"_s}, {u"v3"_s, u"Анна"_s}};
        QTest::newRow("no voices") << QList<VoiceInfo>{} << QList<VoiceOption>{};
    }

    void catalogue()
    {
        QFETCH(QList<VoiceInfo>, installed);
        QFETCH(QList<VoiceOption>, expected);
        QCOMPARE(Voices::available(installed), expected);
        // Through the shared speaker: the engine's list.
        RecordingSpeechEngine::install(installed);
        QCOMPARE(Voices::available(Fixtures::speaker().voices()), expected);
    }

    void resolution_data()
    {
        QTest::addColumn<QList<VoiceInfo>>("installed");
        // An empty optional means that nothing is stored here, and in the next two columns that no
        // voice is found. Cells must have exactly the column's type, so the rows wrap their
        // strings in std::optional and write std::optional<QString>() for none.
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<std::optional<QString>>("resolved");
        QTest::addColumn<std::optional<QString>>("defaultIdentifier");

        const QString yelena = u"com.apple.ttsbundle.gryphon-neural_Yelena_ru-RU_premium"_s;
        const QString milena = u"com.apple.voice.compact.ru-RU.Milena"_s;
        // The English voice stands first, so the fallback has to look at the language and cannot
        // simply take the head of the list.
        const QList<VoiceInfo> withoutYelena{voice(u"en:Alex"_s, u"Alex"_s, u"en-US"_s), voice(milena, u"Milena"_s)};

        // The default differs from the stored voice here, which shows that a stored voice wins
        // while it is installed.
        QTest::newRow("stored voice installed") << fiveVoices() << std::optional(milena) << std::optional(milena)
                                                << std::optional(yelena);
        QTest::newRow("stored voice removed: the neural voice")
            << fiveVoices() << std::optional(u"gone"_s) << std::optional(yelena) << std::optional(yelena);
        QTest::newRow("stored voice removed, no neural voice: the first ru-RU voice")
            << withoutYelena << std::optional(u"gone"_s) << std::optional(milena) << std::optional(milena);
        QTest::newRow("nothing stored, only bare ru and English: none")
            << QList<VoiceInfo>{voice(u"ru:Russian"_s, u"Russian"_s, u"ru"_s), voice(u"en:Alex"_s, u"Alex"_s, u"en-US"_s)}
            << std::optional<QString>() << std::optional<QString>() << std::optional<QString>();
        QTest::newRow("no voices at all") << QList<VoiceInfo>{} << std::optional(milena) << std::optional<QString>()
                                          << std::optional<QString>();
    }

    void resolution()
    {
        QFETCH(QList<VoiceInfo>, installed);
        QFETCH(std::optional<QString>, stored);
        QFETCH(std::optional<QString>, resolved);
        QFETCH(std::optional<QString>, defaultIdentifier);

        const auto voice = Voices::resolve(installed, stored);
        // The result is reduced to its identifier, or to nothing, so that one comparison covers
        // both outcomes.
        QCOMPARE(voice ? std::optional(voice->identifier) : std::nullopt, resolved);
        QCOMPARE(Voices::defaultVoiceIdentifier(installed), defaultIdentifier);

        // The same through the settings: a stored identifier is kept only for an installed voice.
        RecordingSpeechEngine::install(installed);
        // The engine has to be installed before this call, because the list the identifier is
        // checked against comes from the speaker. A row with "gone" must resolve the same way here
        // as in the direct call above.
        Config::setVoiceIdentifier(stored, Fixtures::speaker().voices());
        const auto viaSettings = Voices::resolve(Fixtures::speaker().voices(), Config::voiceIdentifier());
        QCOMPARE(viaSettings ? std::optional(viaSettings->identifier) : std::nullopt, resolved);
        QCOMPARE(Voices::defaultVoiceIdentifier(Fixtures::speaker().voices()), defaultIdentifier);
    }

    void scaleMapping_data()
    {
        QTest::addColumn<float>("pitchMultiplier");
        QTest::addColumn<float>("rate");
        QTest::addColumn<double>("enginePitch");
        QTest::addColumn<double>("engineRate");
        QTest::newRow("normal") << 1.0f << 0.5f << 0.0 << 0.0;
        // The pitch agrees with the base-2 logarithm of the multiplier: log2(1.15) is about
        // 0.2016. The rate is measured from 0.5 and doubled: (0.36 - 0.5) * 2 = -0.28.
        QTest::newRow("greeting") << 1.15f << 0.36f << 0.2016 << -0.28;
        QTest::newRow("preview") << 1.05f << 0.36f << 0.0704 << -0.28;
        // Unclamped, these would be log2(4) = 2 and (1.2 - 0.5) * 2 = 1.4; both stop at 1.
        QTest::newRow("beyond the scales: clamped") << 4.0f << 1.2f << 1.0 << 1.0;
        // Zero has no logarithm, so the pitch is expected to stay neutral, while a zero rate is
        // the slow end of the scale.
        QTest::newRow("zero pitch, zero rate") << 0.0f << 0.0f << 0.0 << -1.0;
    }

    void scaleMapping()
    {
        QFETCH(float, pitchMultiplier);
        QFETCH(float, rate);
        QFETCH(double, enginePitch);
        QFETCH(double, engineRate);
        // The table rounds pitches to four decimals, hence the wider tolerance; the rate needs
        // room only for float error.
        QVERIFY(qAbs(SpeechSpeaker::enginePitch(pitchMultiplier) - enginePitch) < 1e-3);
        QVERIFY(qAbs(SpeechSpeaker::engineRate(rate) - engineRate) < 1e-6);
    }

    // Two quick calls: the second is spoken after the first ended, not instead of it, each with
    // its own parameters and voice.
    void queueSpeaksInOrder()
    {
        auto *engine = RecordingSpeechEngine::install(fiveVoices());
        // Utterances now last until finishCurrent(), so the queue can be examined between the two.
        engine->holdUtterances();
        Config::setVoiceIdentifier(u"com.apple.voice.compact.ru-RU.Yuri"_s, Fixtures::speaker().voices());
        // The spy is attached before the first speak() so that it counts every idle signal of the
        // run.
        QSignalSpy idle(&Fixtures::speaker(), &SpeechSpeaker::idle);

        Fixtures::speaker().speak(u"первый"_s, 1.15f, 0.36f);
        Fixtures::speaker().speak(u"второй"_s, 1.05f, 0.5f, u"com.apple.voice.compact.ru-RU.Milena"_s);
        // The second text waits in the speaker and has not been handed to the engine yet.
        QCOMPARE(engine->spokenTexts(), QStringList{u"первый"_s});
        QVERIFY(!Fixtures::speaker().isIdle());

        engine->finishCurrent();
        QCOMPARE(engine->spokenTexts(), (QStringList{u"первый"_s, u"второй"_s}));
        // Passing from one utterance to the next is not idleness; the signal comes once, after the
        // last one.
        QCOMPARE(idle.size(), 0);
        engine->finishCurrent();
        QCOMPARE(idle.size(), 1);
        QVERIFY(Fixtures::speaker().isIdle());

        const Utterance first = engine->spoken().at(0);
        QCOMPARE(first.voice->identifier, u"com.apple.voice.compact.ru-RU.Yuri"_s); // the chosen voice
        QVERIFY(qAbs(first.pitch - 0.2016) < 1e-3);
        QVERIFY(qAbs(first.rate + 0.28) < 1e-6);
        QCOMPARE(first.volume, 1.0);
        const Utterance second = engine->spoken().at(1);
        QCOMPARE(second.voice->identifier, u"com.apple.voice.compact.ru-RU.Milena"_s); // asked for by name
        QVERIFY(qAbs(second.pitch - 0.0704) < 1e-3);
        // Exact comparison works because 0.5f has an exact binary form and maps to precisely zero.
        QCOMPARE(second.rate, 0.0);
    }

    void uninstalledVoiceFallsBack()
    {
        auto *engine = RecordingSpeechEngine::install(fiveVoices());
        Fixtures::speaker().speak(u"текст"_s, 1.0f, 0.5f, u"no.such.voice"_s);
        QCOMPARE(engine->spoken().size(), 1);
        // An unknown identifier in the call leads to the neural default, not to silence.
        QCOMPARE(engine->spoken().at(0).voice->identifier, u"com.apple.ttsbundle.gryphon-neural_Yelena_ru-RU_premium"_s);

        // No Russian voice at all: the engine's own default speaks.
        engine = RecordingSpeechEngine::install({voice(u"en:Alex"_s, u"Alex"_s, u"en-US"_s)});
        Fixtures::speaker().speak(u"text"_s, 1.0f, 0.5f);
        QCOMPARE(engine->spoken().size(), 1);
        QVERIFY(!engine->spoken().at(0).voice);
    }

    void speakFromAnotherThread()
    {
        auto *engine = RecordingSpeechEngine::install(fiveVoices());
        QThread *thread = QThread::create([] { Fixtures::speaker().speak(u"из потока"_s, 1.0f, 0.5f); });
        thread->start();
        // wait() runs no events in this thread, so speak() has to return without relying on them.
        // The thread must also have finished before it is deleted.
        QVERIFY(thread->wait(5000));
        delete thread;
        // The macro runs the event loop while it waits, so a call passed over to this thread can
        // arrive.
        QTRY_COMPARE(engine->spokenTexts(), QStringList{u"из потока"_s});
    }

    // An engine the speaker made itself ends when asked after a quiet spell, and the next use
    // makes another; never while something is said or waits, never before the spell is over,
    // and never one that was put in.
    void idleEngineEnds()
    {
        int made = 0;
        // It becomes null when the engine is destroyed, which makes the deletion observable.
        QPointer<RecordingSpeechEngine> current;
        bool nextListed = true;
        // The factory captures the locals above by reference, so they are declared before the
        // speaker and outlive it. Its count shows when the speaker really makes an engine.
        SpeechSpeaker speaker([&] {
            auto engine = std::make_unique<RecordingSpeechEngine>(fiveVoices());
            engine->setListed(nextListed);
            engine->holdUtterances();
            current = engine.get();
            ++made;
            return std::unique_ptr<SpeechEngine>(std::move(engine));
        });

        speaker.speak(u"первый"_s, 1.0f, 0.5f);
        speaker.speak(u"второй"_s, 1.0f, 0.5f);
        QCOMPARE(made, 1);
        RecordingSpeechEngine *first = current;
        // The argument is the required quiet time in milliseconds. Zero accepts any spell, so a
        // refusal here can only come from the utterance in progress.
        QVERIFY(!speaker.endEngineIfIdle(0)); // speaking
        first->finishCurrent();
        QVERIFY(!speaker.endEngineIfIdle(0)); // the second waits its turn
        QCOMPARE(first->spokenTexts(), (QStringList{u"первый"_s, u"второй"_s}));
        first->finishCurrent();
        QVERIFY(speaker.isIdle());
        QVERIFY(!speaker.endEngineIfIdle(3'600'000)); // not quiet for an hour yet
        QVERIFY(current);
        QVERIFY(speaker.endEngineIfIdle(0));
        // Deletion may wait for the event loop, so this polls instead of checking once.
        QTRY_VERIFY(!current); // deleted
        QVERIFY(!speaker.endEngineIfIdle(0)); // nothing left to end

        // The next utterance makes a new engine, which says it.
        speaker.speak(u"третий"_s, 1.0f, 0.5f);
        QCOMPARE(made, 2);
        QVERIFY(current);
        QCOMPARE(current->spokenTexts(), QStringList{u"третий"_s});
        current->finishCurrent();
        QVERIFY(speaker.endEngineIfIdle(0));
        QTRY_VERIFY(!current);

        // A look at the voices makes one too; until it has listed them, the last list answers.
        nextListed = false;
        // The new engine has not listed its voices, so this answer comes from what the speaker
        // remembers of the earlier ones. Having nothing to say, the engine can be ended even
        // before it is ready.
        QCOMPARE(speaker.voices(), fiveVoices());
        QCOMPARE(made, 3);
        QVERIFY(current && !current->isReady());
        QVERIFY(speaker.endEngineIfIdle(0));
        QTRY_VERIFY(!current);

        // One put in stays.
        auto *engine = new RecordingSpeechEngine(fiveVoices());
        QPointer<RecordingSpeechEngine> putIn(engine);
        // The speaker takes ownership here; the QPointer only watches. This engine holds nothing
        // back, so its utterance ends by itself.
        speaker.setEngine(std::unique_ptr<SpeechEngine>(engine));
        speaker.speak(u"четвёртый"_s, 1.0f, 0.5f);
        QTRY_VERIFY(speaker.isIdle());
        // The speaker is idle and the spell is zero, so only the engine's origin can explain the
        // refusal.
        QVERIFY(!speaker.endEngineIfIdle(0));
        QVERIFY(putIn);
        QCOMPARE(made, 3);
    }

    // Without an engine, speak() must leave nothing queued, or the speaker would never be idle
    // again. The voice list is then empty and there is no default.
    void noEngineSpeaksNothing()
    {
        Fixtures::speaker().setEngine(nullptr);
        Fixtures::speaker().speak(u"текст"_s, 1.0f, 0.5f);
        QVERIFY(Fixtures::speaker().isIdle());
        QVERIFY(Voices::available(Fixtures::speaker().voices()).isEmpty());
        QCOMPARE(Voices::defaultVoiceIdentifier(Fixtures::speaker().voices()), std::nullopt);
    }
};

// The core application supplies the event loop that the waiting checks need, without a GUI.
QTEST_GUILESS_MAIN(VoiceTest)
#include "tst_voice.moc"
