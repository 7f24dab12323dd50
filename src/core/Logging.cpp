#include "core/Logging.h"

// Nothing is written by default: the categories start with only critical messages on, and the
// program writes none. QT_LOGGING_RULES switches them on.
Q_LOGGING_CATEGORY(lcCore, "vantelo.core", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcSettings, "vantelo.settings", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcBroker, "vantelo.broker", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcPortfolio, "vantelo.portfolio", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcAnnouncements, "vantelo.announcements", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcVoice, "vantelo.voice", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcPlatform, "vantelo.platform", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcUi, "vantelo.ui", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcApp, "vantelo.app", QtCriticalMsg)
