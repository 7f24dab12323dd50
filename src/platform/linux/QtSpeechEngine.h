#pragma once

#include "core/SpeechEngine.h"

#include <QStringList>
#include <QTimer>

#include <optional>

class QThread;
class SpeechWorker;

// The platform's speech synthesizer (Qt TextToSpeech; speech-dispatcher on Linux) on a thread
// of its own. The speech-dispatcher client waits for its server without a time-out, and a server
// stuck on a broken audio output would stall whoever calls it; here that is only this engine's
// thread. The voice list is fetched there once; when it has not arrived within the list's time
// limit the engine counts as ready with no voices, and every utterance then ends at once unspoken
// (a list that arrives later still brings the voices in).
class QtSpeechEngine : public SpeechEngine
{
    Q_OBJECT
public:
    // speech-dispatcher takes about 5 s to start its modules when the first client spawns it,
    // more on a busy machine.
    static constexpr int defaultListTimeoutMs = 15'000;

    // Which of the synthesizer's voices the engine lists. A speech server may hold thousands
    // (speech-dispatcher's espeak-ng module: every language in about a hundred variants, 13 000
    // voices), and a program that speaks one language needs a few of them.
    struct Listing {
        // Language tags as in VoiceInfo::language ("ru-RU"); empty: every language.
        QStringList languages;
        // A voice identifier (as this engine makes them) whose voices' language is listed too,
        // whatever it is: a voice chosen earlier stays in the list.
        std::optional<QString> voice;
    };

    // `engineName`: the Qt TextToSpeech engine ("speechd"; empty: Qt's default). Lists every voice.
    explicit QtSpeechEngine(const QString &engineName = QStringLiteral("speechd"),
                            int listTimeoutMs = defaultListTimeoutMs, QObject *parent = nullptr);
    // Lists the voices `listing` names.
    explicit QtSpeechEngine(Listing listing, const QString &engineName = QStringLiteral("speechd"),
                            int listTimeoutMs = defaultListTimeoutMs, QObject *parent = nullptr);
    ~QtSpeechEngine() override;

    bool isReady() const override { return m_ready; }
    QList<VoiceInfo> voices() const override { return m_voices; }
    void say(const Utterance &utterance) override;
    // Asks the engine's thread to end and returns at once; the thread is deleted once it has
    // ended, and counts as left running (threadLeftRunning) until then.
    void endWithoutWaiting() override;

    // Whether the engine answered (false: it failed or did not answer in time).
    bool isWorking() const { return m_working; }
    // Whether the engine's thread has come back with its voice list (or its failure), in time
    // or late. Until then that thread may be waiting inside the speech client.
    bool hasAnswered() const { return m_answered; }

    // "<language>-<territory>" of a locale ("ru-RU"), or the bare language without a territory.
    static QString languageTag(const QLocale &locale);

    // Whether an engine's thread was left behind inside the speech client (see the destructor)
    // and has not ended yet. Such a thread keeps using the speech plugin and the heap, so the
    // process must not run its global teardown while it does: end with _Exit instead.
    static bool threadLeftRunning();

private:
    void listed(const QList<VoiceInfo> &voices, bool working);

    QThread *m_thread;
    SpeechWorker *m_worker;
    QTimer m_listGuard;
    QList<VoiceInfo> m_voices;
    bool m_ready = false;
    bool m_working = false;
    bool m_answered = false;
};
