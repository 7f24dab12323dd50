#pragma once

// A speech engine for tests: lists the voices it is given and records every utterance the
// speaker hands over. By default each utterance ends on the next pass of the event loop; with
// holdUtterances() it stays "being spoken" until finishCurrent(). With setListed(false) it has
// not listed its voices yet (not ready) until setListed(true).

#include "core/SpeechEngine.h"
#include "support/TestServices.h"
#include "voice/SpeechSpeaker.h"

#include <QList>
#include <QMetaObject>

#include <memory>

class RecordingSpeechEngine : public SpeechEngine
{
    Q_OBJECT
public:
    explicit RecordingSpeechEngine(QList<VoiceInfo> voices = {}, QObject *parent = nullptr)
        : SpeechEngine(parent), m_voices(std::move(voices))
    {
    }

    // Puts a new recording engine into the tests' speaker (Fixtures::speaker()) and returns it (owned by the speaker).
    static RecordingSpeechEngine *install(QList<VoiceInfo> voices = {})
    {
        auto engine = std::make_unique<RecordingSpeechEngine>(std::move(voices));
        RecordingSpeechEngine *raw = engine.get();
        Fixtures::speaker().setEngine(std::move(engine));
        return raw;
    }

    bool isReady() const override { return m_listed; }
    void setListed(bool listed)
    {
        m_listed = listed;
        if (listed)
            emit ready();
    }
    QList<VoiceInfo> voices() const override { return m_voices; }
    void say(const Utterance &utterance) override
    {
        m_spoken.append(utterance);
        if (!m_hold)
            QMetaObject::invokeMethod(this, &SpeechEngine::finished, Qt::QueuedConnection);
    }

    void holdUtterances(bool hold = true) { m_hold = hold; }
    void finishCurrent() { emit finished(); }

    const QList<Utterance> &spoken() const { return m_spoken; }
    QStringList spokenTexts() const
    {
        QStringList texts;
        for (const Utterance &u : m_spoken)
            texts << u.text;
        return texts;
    }
    void clear() { m_spoken.clear(); }

private:
    QList<VoiceInfo> m_voices;
    QList<Utterance> m_spoken;
    bool m_hold = false;
    bool m_listed = true;
};
