#pragma once

#include "broker/TInvestClient.h"

#include <QObject>

#include <functional>

class LongHistory;
class PortfolioStore;
class SpeechSpeaker;
class TokenSource;

// `vantelo --greet morning|evening`: composes the greeting as the timer would (loading once,
// since a fresh program has no summary, without the dividend check), prints it, speaks it and
// finishes when the speech has ended (at once when nothing can speak). Without a summary after
// the load it reports the load's error and finishes with status 1. Needs no display.
class GreetCommand : public QObject
{
    Q_OBJECT
public:
    using Output = std::function<void(const QString &line)>;

    // Reads the selected broker and its token (from `tokens`; none: the preferences, the
    // environment and the token file only) as the program does at start; speaks through `speaker`
    // and records its load in `history` (none: not recorded). All must outlive the command.
    GreetCommand(bool morning, SpeechSpeaker &speaker, const TInvestClient::Options &clientOptions, Output out,
                 Output err, LongHistory *history = nullptr, TokenSource *tokens = nullptr, QObject *parent = nullptr);
    ~GreetCommand() override;

    void start();

signals:
    void finished(int exitCode);

private:
    void composed(const std::optional<QString> &text);

    bool m_morning;
    SpeechSpeaker &m_speaker;
    PortfolioStore *m_store;
    Output m_out;
    Output m_err;
};
