#pragma once

#include "platform/bus/DistributedNotificationCenter.h"
#include "platform/base/Log.h"

#include <QStringList>
#include <QVariantMap>
#include <optional>

// The agent's end of the main application's log relay: every "TallywickAppLog" that the main
// application (the owner of "com.obrenvale.Tallywick") posts is logged again here, so the
// agent's file logger writes it into the shared log file. Relayed lines bypass the agent's
// level word (they passed the main application's), keep their context (1: "[  App]") and are
// dated at their arrival here.
class ServerProcessLogger {
public:
    // Made on first use; lives until the agent exits.
    static ServerProcessLogger& sharedInstance();

    // Registers with the distributed notification centre (on the main thread).
    ServerProcessLogger();
    ~ServerProcessLogger();
    ServerProcessLogger(const ServerProcessLogger&) = delete;
    ServerProcessLogger& operator=(const ServerProcessLogger&) = delete;

    // Logs the line a relay dictionary describes. A value of the wrong type counts as missing:
    // no flag writes nothing, no context makes an agent line, no text writes "(null)".
    void handleClientLog(const QVariantMap& userInfo);

    // The message a relay dictionary describes (timestamp: now); `malformedKeys` gets the keys
    // whose values were present but of the wrong type. Nothing when there is no flag.
    static std::optional<LogMessage> messageFromUserInfo(const QVariantMap& userInfo, QStringList* malformedKeys = nullptr);

private:
    DistributedNotificationCenter::ObserverId m_observer = 0;
};
