/*
 * Passes texts to the speech engine one by one on the speaker's own thread. A text goes from
 * speak() through enqueue() to pump(), which starts it only when the engine is ready and silent.
 * Its end, reported by the engine or by the guard timer, reaches utteranceEnded(), which pumps the
 * next text or emits idle(). Engines are installed and replaced through attach(), which resets the
 * queue, the speaking flag and the guard together.
 */
#include "voice/SpeechSpeaker.h"

#include "core/Logging.h"
#include "settings/Config.h"
#include "voice/Voices.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cmath>

SpeechSpeaker::SpeechSpeaker(EngineFactory factory, QObject *parent)
    : QObject(parent)
    , m_factory(std::move(factory))
{
    m_guard.setSingleShot(true);
    connect(&m_guard, &QTimer::timeout, this, &SpeechSpeaker::utteranceEnded);
    // The engine's thread ends with the event loop, not after it: the synthesizer says goodbye
    // to its server while the program is still whole.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { setEngine(nullptr); });
}

// 50 characters give 10,000 + 10,000 ms, or 20 s; the cap of 180 s is reached at 850 characters.
int SpeechSpeaker::utteranceGuardMs(const QString &text)
{
    // Slow speech is about ten characters a second; allow twice that time and a start-up.
    return int(std::min<qsizetype>(10'000 + 200 * text.size(), 180'000));
}

double SpeechSpeaker::enginePitch(float pitchMultiplier)
{
    // The negated comparison also catches NaN, which a plain test for zero or less would let
    // through to log2().
    if (!(pitchMultiplier > 0))
        return 0;
    return std::clamp(std::log2(double(pitchMultiplier)), -1.0, 1.0);
}

double SpeechSpeaker::engineRate(float rate)
{
    // std::clamp() would hand NaN on. As an example of the mapping, 0.75 gives 0.5.
    if (std::isnan(rate))
        return 0;
    return std::clamp((double(rate) - 0.5) * 2.0, -1.0, 1.0);
}

void SpeechSpeaker::speak(const QString &text, float pitchMultiplier, float rate,
                          const std::optional<QString> &voiceIdentifier)
{
    const Pending pending{text, pitchMultiplier, rate, voiceIdentifier};
    // The queue and the timers belong to the speaker's thread, so a call from another one is
    // posted there with its own copy of the text.
    if (QThread::currentThread() != thread()) {
        QPointer<SpeechSpeaker> self(this);
        QMetaObject::invokeMethod(this, [self, pending] {
            if (self)
                self->enqueue(pending);
        }, Qt::QueuedConnection);
        return;
    }
    enqueue(pending);
}

void SpeechSpeaker::enqueue(const Pending &pending)
{
    ensureEngine();
    if (!m_engine) {
        qCDebug(lcVoice) << "no speech engine: an utterance is dropped";
        return;
    }
    if (m_queue.size() >= maximumQueued) {
        qCWarning(lcVoice) << "speech queue full: an utterance is dropped";
        return;
    }
    m_queue.enqueue(pending);
    // While work is waiting the quiet time is invalid, which keeps endEngineIfIdle() from ending
    // the engine.
    m_quiet.invalidate();
    // Does nothing if the engine is not ready yet; its ready signal pumps again.
    pump();
}

QList<VoiceInfo> SpeechSpeaker::voices()
{
    ensureEngine();
    if (m_engineFromFactory && isIdle())
        m_quiet.start(); // a look at the voices counts as a use
    if (!m_engine)
        return {};
    if (m_engine->isReady() || m_lastVoices.isEmpty())
        return m_engine->voices();
    return m_lastVoices;
}

bool SpeechSpeaker::isIdle() const
{
    return !m_speaking && m_queue.isEmpty();
}

void SpeechSpeaker::ensureEngine()
{
    if (m_engineChosen)
        return;
    // Set before the factory runs: a factory that returns nothing is not asked again at each use,
    // and a listener of voicesChanged() that calls voices() does not start a second engine.
    m_engineChosen = true;
    attach(m_factory ? m_factory() : nullptr);
    m_engineFromFactory = m_engine != nullptr;
}

void SpeechSpeaker::setEngine(std::unique_ptr<SpeechEngine> engine)
{
    m_engineChosen = true;
    m_engineFromFactory = false;
    m_quiet.invalidate();
    m_lastVoices.clear();
    attach(std::move(engine));
}

bool SpeechSpeaker::endEngineIfIdle(int quietMs)
{
    if (!m_engine || !m_engineFromFactory || !isIdle() || !m_quiet.isValid() || m_quiet.elapsed() < quietMs)
        return false;
    // The list has to be copied while the engine still exists; voices() falls back on it until a
    // successor is ready.
    if (m_engine->isReady())
        m_lastVoices = m_engine->voices();
    qCDebug(lcVoice) << "nothing said for" << m_quiet.elapsed() << "ms: the speech engine ends";
    // Disconnected first, so that no signal sent during the shutdown reaches the speaker.
    m_engine->disconnect(this);
    m_engine->endWithoutWaiting();
    m_engine.reset();
    m_engineChosen = false; // the next use makes a new one
    m_engineFromFactory = false;
    m_quiet.invalidate();
    return true;
}

void SpeechSpeaker::attach(std::unique_ptr<SpeechEngine> engine)
{
    // Read before the queue is cleared, so that dropping unfinished work is still announced with
    // idle().
    const bool wasIdle = isIdle();
    m_guard.stop();
    m_queue.clear();
    m_speaking = false;
    if (m_engine)
        m_engine->disconnect(this);
    m_engine = std::move(engine);
    if (m_engine) {
        connect(m_engine.get(), &SpeechEngine::ready, this, [this] {
            emit voicesChanged();
            pump();
        });
        connect(m_engine.get(), &SpeechEngine::finished, this, &SpeechSpeaker::utteranceEnded);
    }
    emit voicesChanged();
    if (!wasIdle)
        emit idle();
}

void SpeechSpeaker::pump()
{
    if (m_speaking || m_queue.isEmpty() || !m_engine || !m_engine->isReady())
        return;
    const Pending next = m_queue.dequeue();
    const QList<VoiceInfo> installed = m_engine->voices();

    Utterance utterance;
    utterance.text = next.text;
    if (next.voiceIdentifier)
        utterance.voice = Voices::find(installed, *next.voiceIdentifier);
    if (!utterance.voice)
        utterance.voice = Voices::resolve(installed, Config::voiceIdentifier());
    utterance.pitch = enginePitch(next.pitchMultiplier);
    utterance.rate = engineRate(next.rate);
    utterance.volume = 1.0;

    // The flag and the guard are set before say(), so an engine that reports its end from within
    // that call is not ignored.
    m_speaking = true;
    m_guard.start(utteranceGuardMs(utterance.text));
    m_engine->say(utterance);
}

void SpeechSpeaker::utteranceEnded()
{
    // The guard and the engine may both report an end; one that arrives when nothing is being
    // spoken is ignored.
    if (!m_speaking)
        return;
    m_speaking = false;
    m_guard.stop();
    if (m_queue.isEmpty()) {
        if (m_engineFromFactory)
            m_quiet.start();
        emit idle();
    } else {
        pump();
    }
}
