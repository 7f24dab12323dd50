#pragma once

// A notification sink for tests: keeps every notification it is given, in order.

#include "core/NotificationSink.h"
#include "support/TestServices.h"

#include <QList>
#include <QString>

#include <memory>

class RecordingNotificationSink : public NotificationSink
{
public:
    struct Posted {
        QString identifier;
        QString title;
        QString body;

        friend bool operator==(const Posted &, const Posted &) = default;
    };

    // Makes a new recording sink the tests' sink (Fixtures::notifications()) and returns it (owned by the program).
    static RecordingNotificationSink *install()
    {
        auto sink = std::make_unique<RecordingNotificationSink>();
        RecordingNotificationSink *raw = sink.get();
        Fixtures::notifications().set(std::move(sink));
        return raw;
    }

    void post(const QString &identifier, const QString &title, const QString &body) override
    {
        m_posted.append({identifier, title, body});
    }

    const QList<Posted> &posted() const { return m_posted; }
    QStringList identifiers() const
    {
        QStringList ids;
        for (const Posted &p : m_posted)
            ids << p.identifier;
        return ids;
    }
    void clear() { m_posted.clear(); }

private:
    QList<Posted> m_posted;
};
