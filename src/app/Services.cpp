#include "app/Services.h"

#include "core/Autostart.h"
#include "core/NotificationSink.h"
#include "core/SleepWatcher.h"
#include "portfolio/LongHistory.h"
#include "settings/Config.h"
#include "settings/TokenSource.h"
#include "voice/SpeechSpeaker.h"
#include "voice/Voices.h"

#include "platform/linux/LibsecretStore.h"
#include "platform/linux/LogindSleepWatcher.h"
#include "platform/linux/Notifications.h"
#include "platform/linux/QtSpeechEngine.h"
#include "platform/linux/XdgAutostart.h"

#include <QDBusConnection>
#include <QDir>

using namespace Qt::StringLiterals;

namespace {

void installCommon(AppServices &services)
{
    services.secrets = std::make_shared<LibsecretStore>(Config::applicationId());
    services.tokens = std::make_unique<TokenSource>(services.secrets);
    // The speech engine (a speech-server client) is made when something is first spoken or the
    // voices are first listed. It lists only the voices the program may speak with: those of
    // the catalogue's language, and the stored voice whatever its language.
    services.speaker = std::make_unique<SpeechSpeaker>([] {
        QtSpeechEngine::Listing listing{{QString::fromLatin1(Voices::catalogueLanguage)}, Config::voiceIdentifier()};
        return std::unique_ptr<SpeechEngine>(std::make_unique<QtSpeechEngine>(std::move(listing)));
    });
    services.history = std::make_unique<LongHistory>(AppServices::historyFilePath());
}

} // namespace

AppServices::AppServices()
{
    followLanguage(&m_context);
}
AppServices::~AppServices() = default;

std::unique_ptr<AppServices> AppServices::forProgram(bool demo)
{
    auto services = std::make_unique<AppServices>();
    installCommon(*services);
    services->notifications =
        std::make_unique<Notifications>(Notifications::programSender(), QDBusConnection::sessionBus());
    services->sleep = std::make_unique<LogindSleepWatcher>(QDBusConnection::systemBus());
    services->autostart = std::make_unique<XdgAutostart>();
    // Opening the history costs tens of milliseconds on a busy machine (the driver, the check of
    // the file): done beside the start, so the first load's recording finds it done. Demo mode
    // reads and records none (a load started from its panel opens it at its first use).
    if (!demo)
        services->history->prepareInBackground();
    return services;
}

std::unique_ptr<AppServices> AppServices::forCommand()
{
    auto services = std::make_unique<AppServices>();
    installCommon(*services);
    return services;
}

QString AppServices::historyFilePath()
{
    // Qt 6.4 has no state location of its own: the XDG base directory rules, by hand.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(state))
        state = QDir::homePath() + u"/.local/state"_s;
    return state + u"/vantelo/history.sqlite"_s;
}

PortfolioStore::Services AppServices::storeServices() const
{
    return {speaker.get(), notifications.get(), sleep.get(), history.get(), tokens.get()};
}

ViewServices AppServices::viewServices() const
{
    return {speaker.get(), autostart.get(), history ? history->query() : HistoryQuery(), tokens.get()};
}

void AppServices::followLanguage(QObject *context)
{
    L10n::setChoice(Config::language());
    QObject::connect(&Config::changes(), &ConfigChanges::changed, context, [](const QString &key) {
        if (key == Keys::language.name)
            L10n::setChoice(Config::language());
    });
}
