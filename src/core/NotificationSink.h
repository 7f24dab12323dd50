#pragma once

#include <QString>

// The notification port: what the program's code posts to. The desktop's backend lives under
// platform/; tests hand in a recording sink.
class NotificationSink
{
public:
    virtual ~NotificationSink() = default;

    // Shows a notification now. A later one with the same identifier replaces it on the screen
    // (within the same run of the notification service). Returns at once; what the service does
    // with it, including refusing it, is not reported.
    virtual void post(const QString &identifier, const QString &title, const QString &body) = 0;
};
