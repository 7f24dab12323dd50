#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <optional>

// One installed voice as the speech engine reports it. `identifier` is stable across runs and
// unique in the engine's list; `language` is "<language>-<territory>" ("ru-RU"), or the bare
// language ("ru") when the voice names no territory.
struct VoiceInfo {
    QString identifier;
    QString name;
    QString language;

    friend bool operator==(const VoiceInfo &, const VoiceInfo &) = default;
};

// One utterance as the engine plays it. Pitch and rate are on the engine's -1…1 scales (0 is the
// voice's normal); volume is 0…1. No voice: the engine's default.
struct Utterance {
    QString text;
    std::optional<VoiceInfo> voice;
    double pitch = 0;
    double rate = 0;
    double volume = 1;
};

Q_DECLARE_METATYPE(VoiceInfo)
Q_DECLARE_METATYPE(Utterance)

// A speech synthesizer that plays one utterance at a time. Every call returns at once; an
// engine that stalls or fails must never block its caller.
class SpeechEngine : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // True once the engine has listed its voices, or has given up on them (then voices() stays
    // empty and nothing is spoken).
    virtual bool isReady() const = 0;
    // The voices as last listed, in the engine's order: every installed voice, or those of the
    // languages the engine was made to list.
    virtual QList<VoiceInfo> voices() const = 0;
    // Starts speaking `utterance`. The speaker hands over one utterance at a time and waits for
    // finished() before the next one.
    virtual void say(const Utterance &utterance) = 0;
    // Called right before the engine is deleted while the program goes on (an engine unused for
    // a while): let go of what it holds without making the caller wait, however long its
    // synthesizer takes to say goodbye. (Deleting it without this call may wait a little.)
    virtual void endWithoutWaiting() {}

signals:
    // isReady() turned true (the voice list is known).
    void ready();
    // The utterance handed over last has ended: spoken, interrupted or failed.
    void finished();
};
