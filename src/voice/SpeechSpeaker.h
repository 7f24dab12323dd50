#pragma once

#include "core/SpeechEngine.h"

#include <QElapsedTimer>
#include <QObject>
#include <QQueue>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

// All spoken output of the program goes through one speaker, made by the composition root and
// handed to whoever speaks. It keeps its own first-in-first-out queue and hands one utterance at a time to the engine, so a
// new text never interrupts the one being spoken. speak() returns at once and may be called from
// any thread; the queue lives on the speaker's (main) thread.
//
// The engine is made at the first use (a speak() or a look at the voices) by the factory handed
// in (the platform's engine in the program), unless one was put in with setEngine(). An engine
// the factory made can be ended once it has had nothing to say for a while (endEngineIfIdle: its
// thread, its connection to the speech server and what it holds go with it; speech comes twice a
// day, and the program runs all day); the next use makes a new one.
class SpeechSpeaker : public QObject
{
    Q_OBJECT
public:
    // How long an utterance of `text` may take before it counts as ended and the queue goes
    // on (a speech server without an audio output may never say that it has finished).
    static int utteranceGuardMs(const QString &text);
    // Utterances waiting beyond this many are dropped (an engine that stalls must not pile
    // them up without end).
    static constexpr int maximumQueued = 32;
    // How long an engine the factory made is kept with nothing to say.
    static constexpr int defaultIdleEndMs = 60'000;

    using EngineFactory = std::function<std::unique_ptr<SpeechEngine>()>;
    // `factory` makes the engine at the first use; without one nothing is spoken until an
    // engine is put in.
    explicit SpeechSpeaker(EngineFactory factory = {}, QObject *parent = nullptr);

    // Queues `text`. `voiceIdentifier`: the voice to use when it is installed; otherwise the
    // voice comes from Voices::resolve() (the chosen one, else the default Russian voice), and
    // without any the engine's own default speaks. Pitch multiplier 1.0 and rate 0.5 are normal.
    void speak(const QString &text, float pitchMultiplier, float rate,
               const std::optional<QString> &voiceIdentifier = std::nullopt);

    // The voices as the engine last listed them (the program's engine lists only those it may
    // speak with; empty until one has listed; an engine made anew after an idle end answers with
    // its predecessor's list until it has listed its own); makes the engine if there is none
    // yet. voicesChanged() tells when the list arrives.
    QList<VoiceInfo> voices();

    // Nothing queued and nothing being spoken.
    bool isIdle() const;

    // Replaces the engine (nullptr: no engine; nothing is ever spoken). What is queued is
    // dropped. The default engine is not made after this.
    void setEngine(std::unique_ptr<SpeechEngine> engine);
    SpeechEngine *engine() const { return m_engine.get(); }

    // Ends an engine the factory made when nothing has been said or asked of it for `quietMs`
    // (nothing queued, nothing being spoken); true when it did. The caller picks the moment (the
    // program: the end of a load, so that the idle program wakes no more often than it does).
    bool endEngineIfIdle(int quietMs = defaultIdleEndMs);


    // The mapping onto the engine's -1…1 scales:
    //   rate r (0…1, 0.5 normal)             → (r − 0.5) × 2, clamped
    //   pitch multiplier p (0.5…2, 1 normal) → log2(p), clamped (1.15 → 0.20, 1.05 → 0.07)
    static double enginePitch(float pitchMultiplier);
    static double engineRate(float rate);

signals:
    // The engine's voice list arrived or changed.
    void voicesChanged();
    // The last queued utterance has ended.
    void idle();

private:
    struct Pending {
        QString text;
        float pitchMultiplier;
        float rate;
        std::optional<QString> voiceIdentifier;
    };

    void enqueue(const Pending &pending);
    void ensureEngine();
    void attach(std::unique_ptr<SpeechEngine> engine);
    void pump();
    void utteranceEnded();

    EngineFactory m_factory;
    std::unique_ptr<SpeechEngine> m_engine;
    bool m_engineChosen = false;
    bool m_engineFromFactory = false;
    bool m_speaking = false;
    QQueue<Pending> m_queue;
    QTimer m_guard;
    QElapsedTimer m_quiet; // since the last use; invalid while in use
    QList<VoiceInfo> m_lastVoices;
};
