#pragma once

// The stand-ins a test hands to what it constructs, in place of the program's composition root:
// one speaker (silent until the test puts an engine in) and one notification slot (dropping
// everything until the test puts a sink in). A test passes services() to a store, or the
// speaker alone to what speaks.

#include "core/NotificationSink.h"
#include "support/FollowLanguage.h"
#include "support/TestSecrets.h"
#include "portfolio/PortfolioStore.h"
#include "voice/SpeechSpeaker.h"

#include <memory>

namespace Fixtures {

inline SpeechSpeaker &speaker()
{
    static SpeechSpeaker *const instance = new SpeechSpeaker;
    return *instance;
}

class NotificationSlot final : public NotificationSink
{
public:
    void set(std::unique_ptr<NotificationSink> sink) { m_sink = std::move(sink); }
    void post(const QString &identifier, const QString &title, const QString &body) override
    {
        if (m_sink)
            m_sink->post(identifier, title, body);
    }

private:
    std::unique_ptr<NotificationSink> m_sink;
};

inline NotificationSlot &notifications()
{
    static NotificationSlot slot;
    return slot;
}

inline PortfolioStore::Services services()
{
    return {&speaker(), &notifications(), nullptr, nullptr, &tokens()};
}

// The test's token source alone: nothing spoken, posted or kept.
inline PortfolioStore::Services withTokens()
{
    PortfolioStore::Services services;
    services.tokens = &tokens();
    return services;
}

} // namespace Fixtures
