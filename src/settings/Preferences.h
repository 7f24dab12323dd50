#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

class QSettings;

// The per-user preferences: a typed key-value store over QSettings with a JSON file format, so a
// number stays a number, a string a string, a boolean a boolean, a byte string a byte string, an
// array of texts a list of texts and any other array (of objects, say) a JSON array. Keys are flat ("selectedBank", "portfolio.history"); a dot is part of
// the key, not a group separator.
//
// Writes go to the file at once and atomically (a crash mid-write leaves the previous file).
class Preferences
{
public:
    // The process-wide preferences: ~/.config/vantelo/preferences.json unless redirected.
    static Preferences &shared();
    // Points the shared preferences at another file (tests); the next shared() opens it.
    static void setSharedFilePath(const QString &path);
    // The default location of the preferences file.
    static QString defaultFilePath();

    explicit Preferences(const QString &filePath);
    ~Preferences();
    Preferences(const Preferences &) = delete;
    Preferences &operator=(const Preferences &) = delete;

    QString filePath() const;

    bool contains(const QString &key) const;
    // The stored value with its type: QString, qlonglong or double, bool, QByteArray, QStringList
    // or QJsonArray; an invalid QVariant when absent.
    QVariant value(const QString &key) const;

    // Typed readers: a value only when the key holds that type.
    std::optional<QString> string(const QString &key) const;
    std::optional<QByteArray> bytes(const QString &key) const;
    std::optional<QStringList> stringList(const QString &key) const;
    // Any array, a list of texts included.
    std::optional<QJsonArray> array(const QString &key) const;
    // A number: integer or floating point.
    std::optional<double> number(const QString &key) const;
    bool isNumber(const QString &key) const;

    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    // Writes pending changes now; setValue/remove already do.
    void sync();

private:
    // Makes the file ready for a rewrite: creates it private to the user when missing and moves
    // a damaged file aside. False when a damaged file could not be moved (nothing is written then).
    bool prepareWrite();

    std::unique_ptr<QSettings> m_settings;
};
