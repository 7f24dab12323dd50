#pragma once

#include "app/LaunchOptions.h"
#include "broker/TInvestClient.h"
#include "portfolio/Summary.h"

#include <QObject>

#include <functional>

class PortfolioStore;

// `vantelo --print [--format waybar]`: loads once as the refresh cycle does (the same store,
// client, history point and dividend check), prints the status item's title, or one JSON object
// for waybar's custom module, and finishes with status 0. When the load yields no summary it
// prints the title's error state, reports the error and finishes with status 1. Needs no display.
class PrintCommand : public QObject
{
    Q_OBJECT
public:
    using Output = std::function<void(const QString &line)>;

    // Reads the selected broker and its token as the program does at start.
    PrintCommand(LaunchOptions::PrintFormat format, const TInvestClient::Options &clientOptions, Output out,
                 Output err, QObject *parent = nullptr);
    ~PrintCommand() override;

    void start();

    // The title as a status bar shows it: the item's title without its leading spacer.
    static QString barText(const std::optional<Summary> &summary, const std::optional<QString> &error);
    // waybar's custom-module object: text, tooltip (the accounts and the day's change, or the
    // error), class "ok" or "error". One line, no percentage.
    static QByteArray waybarJson(const std::optional<Summary> &summary, const std::optional<QString> &error);

signals:
    void finished(int exitCode);

private:
    void loaded();

    LaunchOptions::PrintFormat m_format;
    PortfolioStore *m_store;
    Output m_out;
    Output m_err;
};
