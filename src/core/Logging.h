#pragma once

#include <QLoggingCategory>

// One logging category per library. All are silent unless switched on, e.g.
//   QT_LOGGING_RULES="vantelo.*=true"            everything
//   QT_LOGGING_RULES="vantelo.broker.debug=true" the gateway's requests
// Switched on, every failure path says what failed. No message ever holds the token.
Q_DECLARE_LOGGING_CATEGORY(lcCore)
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
Q_DECLARE_LOGGING_CATEGORY(lcBroker)
Q_DECLARE_LOGGING_CATEGORY(lcPortfolio)
Q_DECLARE_LOGGING_CATEGORY(lcAnnouncements)
Q_DECLARE_LOGGING_CATEGORY(lcVoice)
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
Q_DECLARE_LOGGING_CATEGORY(lcUi)
Q_DECLARE_LOGGING_CATEGORY(lcApp)
