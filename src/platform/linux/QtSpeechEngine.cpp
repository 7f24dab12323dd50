#include "platform/linux/QtSpeechEngine.h"

#include <QHash>
#include <QLocale>
#include <QMutex>
#include <QPointer>
#include <QTextToSpeech>
#include <QThread>
#include <QTimer>
#include <QVoice>

#include <algorithm>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace Qt::StringLiterals;

// Lives on the engine's thread and owns the Qt synthesizer there.
class SpeechWorker : public QObject
{
    Q_OBJECT
public:
    // A started utterance that has not begun to play within this time counts as failed (the
    // server took it but has no audio output to play it on).
    static constexpr int startTimeoutMs = 10'000;

    // Runs on the engine's thread as it ends.
    ~SpeechWorker() override
    {
        // The synthesizer first (it says goodbye to its server and lets go of its voice list),
        // then the pages this thread's heap no longer uses go back to the system: glibc keeps
        // them in the thread's arena after the thread has gone, a few MiB after a voice list.
        delete m_tts;
        m_qtVoices.clear();
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
    }

    void start(const QString &engineName, const QtSpeechEngine::Listing &listing)
    {
        m_languages = listing.languages;
        // Our identifiers start with the name of the voice's locale: "ru_RU:Russian+Adam".
        if (listing.voice && listing.voice->contains(u':'))
            m_voiceLocaleName = listing.voice->section(u':', 0, 0);
        m_tts = engineName.isEmpty() ? new QTextToSpeech(this) : new QTextToSpeech(engineName, this);
        m_startGuard.setSingleShot(true);
        m_startGuard.setInterval(startTimeoutMs);
        connect(&m_startGuard, &QTimer::timeout, this, &SpeechWorker::end);
        connect(m_tts, &QTextToSpeech::stateChanged, this, &SpeechWorker::stateChanged);
        // Some engines become ready only after construction.
        if (m_tts->state() == QTextToSpeech::Ready || m_tts->state() == QTextToSpeech::Error)
            list();
    }

    void say(const Utterance &utterance)
    {
        if (!m_tts || m_tts->state() == QTextToSpeech::Error) {
            emit finished();
            return;
        }
        if (utterance.voice && m_qtVoices.contains(utterance.voice->identifier)) {
            const QVoice voice = m_qtVoices.value(utterance.voice->identifier);
            if (m_tts->locale() != voice.locale())
                m_tts->setLocale(voice.locale());
            m_tts->setVoice(voice);
        } else if (m_tts->locale() != QLocale::system()) {
            m_tts->setLocale(QLocale::system());
        }
        m_tts->setPitch(utterance.pitch);
        m_tts->setRate(utterance.rate);
        m_tts->setVolume(utterance.volume);
        m_active = true;
        m_started = false;
        m_startGuard.start();
        m_tts->say(utterance.text);
    }

signals:
    void listed(const QList<VoiceInfo> &voices, bool working);
    void finished();

private:
    void stateChanged(QTextToSpeech::State state)
    {
        if (!m_listed) {
            if (state == QTextToSpeech::Ready || state == QTextToSpeech::Error)
                list();
            return;
        }
        if (!m_active)
            return;
        switch (state) {
        case QTextToSpeech::Speaking:
            m_started = true;
            m_startGuard.stop();
            break;
        case QTextToSpeech::Ready:
            if (m_started)
                end();
            break;
        case QTextToSpeech::Error:
            end();
            break;
        case QTextToSpeech::Paused:
            break;
        }
    }

    void end()
    {
        m_startGuard.stop();
        if (!m_active)
            return;
        m_active = false;
        emit finished();
    }

    void list()
    {
        m_listed = true;
        QList<VoiceInfo> voices;
        if (m_tts->state() != QTextToSpeech::Error) {
            const QLocale original = m_tts->locale();
            bool moved = false;
            QHash<QString, int> seen;
            // Qt lists the voices of the current locale only: go through every locale wanted.
            // (Each change of locale is a few round trips to the speech server.)
            for (const QLocale &locale : m_tts->availableLocales()) {
                if (!wanted(locale))
                    continue;
                m_tts->setLocale(locale);
                moved = true;
                for (const QVoice &voice : m_tts->availableVoices()) {
                    // Stable across runs for the same installed voices, and unique in the list.
                    QString identifier = voice.locale().name() + u':' + voice.name();
                    const int n = ++seen[identifier];
                    if (n > 1)
                        identifier += u'#' + QString::number(n);
                    m_qtVoices.insert(identifier, voice);
                    voices.append({identifier, voice.name(), QtSpeechEngine::languageTag(voice.locale())});
                }
            }
            if (moved)
                m_tts->setLocale(original);
        }
        emit listed(voices, m_tts->state() != QTextToSpeech::Error);
    }

    bool wanted(const QLocale &locale) const
    {
        return m_languages.isEmpty() || m_languages.contains(QtSpeechEngine::languageTag(locale))
            || (!m_voiceLocaleName.isEmpty() && locale.name() == m_voiceLocaleName);
    }

    QTextToSpeech *m_tts = nullptr;
    QStringList m_languages;   // empty: every language
    QString m_voiceLocaleName; // the locale of the voice to list whatever its language
    QHash<QString, QVoice> m_qtVoices;
    QTimer m_startGuard{this}; // a child, so it moves to the engine's thread with the worker
    bool m_listed = false;
    bool m_active = false;
    bool m_started = false;
};

namespace {
// Engine threads left running inside the speech client by a destroyed engine.
QMutex leftBehindMutex;
QList<QThread *> leftBehind;
} // namespace

QtSpeechEngine::QtSpeechEngine(const QString &engineName, int listTimeoutMs, QObject *parent)
    : QtSpeechEngine(Listing{}, engineName, listTimeoutMs, parent)
{
}

QtSpeechEngine::QtSpeechEngine(Listing listing, const QString &engineName, int listTimeoutMs, QObject *parent)
    : SpeechEngine(parent)
    , m_thread(new QThread)
    , m_worker(new SpeechWorker)
{
    m_thread->setObjectName(u"speech"_s);
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &SpeechWorker::listed, this, [this](const QList<VoiceInfo> &voices, bool working) {
        m_answered = true;
        listed(voices, working);
    });
    connect(m_worker, &SpeechWorker::finished, this, &SpeechEngine::finished);

    m_listGuard.setSingleShot(true);
    m_listGuard.setInterval(listTimeoutMs);
    connect(&m_listGuard, &QTimer::timeout, this, [this] {
        if (!m_ready)
            listed({}, false);
    });

    m_thread->start();
    m_listGuard.start();
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, engineName, listing = std::move(listing)] {
        worker->start(engineName, listing);
    }, Qt::QueuedConnection);
}

void QtSpeechEngine::endWithoutWaiting()
{
    if (!m_thread)
        return;
    m_worker->disconnect(this);
    QThread *thread = std::exchange(m_thread, nullptr);
    {
        QMutexLocker locker(&leftBehindMutex);
        leftBehind.append(thread);
    }
    // The thread object belongs to this (main) thread: its end is handled here.
    connect(thread, &QThread::finished, thread, [thread] {
        {
            QMutexLocker locker(&leftBehindMutex);
            leftBehind.removeOne(thread);
        }
        thread->deleteLater();
    }, Qt::QueuedConnection);
    thread->quit();
}

QtSpeechEngine::~QtSpeechEngine()
{
    if (!m_thread)
        return; // ended without waiting
    m_worker->disconnect(this);
    m_thread->quit();
    // A thread stuck inside the speech client cannot be stopped; it is left to the end of the
    // process rather than wait for it. It is never deleted, so it can be asked about until then.
    if (m_thread->wait(1000)) {
        delete m_thread;
        return;
    }
    QMutexLocker locker(&leftBehindMutex);
    leftBehind.append(m_thread);
}

bool QtSpeechEngine::threadLeftRunning()
{
    QMutexLocker locker(&leftBehindMutex);
    return std::any_of(leftBehind.cbegin(), leftBehind.cend(), [](const QThread *thread) { return !thread->isFinished(); });
}

void QtSpeechEngine::listed(const QList<VoiceInfo> &voices, bool working)
{
    m_listGuard.stop();
    const bool wasReady = m_ready;
    // A late list after the time-out still brings the voices in.
    m_voices = voices;
    m_working = working;
    m_ready = true;
    if (!wasReady || !voices.isEmpty())
        emit ready();
}

void QtSpeechEngine::say(const Utterance &utterance)
{
    if (!m_working) {
        // Nothing would be spoken: end on the next pass, like an utterance that failed.
        QMetaObject::invokeMethod(this, &SpeechEngine::finished, Qt::QueuedConnection);
        return;
    }
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, utterance] { worker->say(utterance); },
                              Qt::QueuedConnection);
}

QString QtSpeechEngine::languageTag(const QLocale &locale)
{
    const QString language = QLocale::languageToCode(locale.language());
    if (locale.territory() == QLocale::AnyTerritory)
        return language;
    return language + u'-' + QLocale::territoryToCode(locale.territory());
}

#include "QtSpeechEngine.moc"
