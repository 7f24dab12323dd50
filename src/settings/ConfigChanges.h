#pragma once

#include <QObject>
#include <QString>

// Tells of every change of the program's preferences, right after it is written: each value stored
// or removed through Config (and the legacy token copies the token source removes), with its key
// (a name of settings/Keys.h). One object for the whole program (Config::changes()); whoever
// follows a preference connects to it: the composition root (the interface language), the store
// (the gold switch, the greeting times, the privacy switch).
//
// Emitted on the thread that wrote, which is the main thread for every writer of the program.
class ConfigChanges : public QObject
{
    Q_OBJECT
public:
    static ConfigChanges &instance();

signals:
    void changed(const QString &key);

private:
    ConfigChanges() = default;
};
