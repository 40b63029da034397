#pragma once

#include "platform/base/Log.h"

#include <QVariantMap>
#include <deque>
#include <memory>
#include <mutex>

// The main application's only logger: it writes no file but posts each line as
// "TallywickAppLog" for the agent, which writes it into the shared log file. The agent
// accepts the post only from the owner of the main application's bus name, so lines logged
// before the name is claimed are held (a bounded number, oldest dropped first) and posted
// in order once release() is called.
class ClientProcessLogger : public Logger {
public:
    static const std::shared_ptr<ClientProcessLogger>& sharedInstance();

    void logMessage(const LogMessage& message) override;
    QString loggerName() const override { return QStringLiteral("com.obrenvale.ClientProcessLogger"); }

    // Posts what was held and every later line at once.
    void release();
    bool isHolding() const;

    // The relay dictionary of one line.
    static QVariantMap userInfoForMessage(const LogMessage& message);

    static constexpr size_t MaximumHeldMessages = 500;

private:
    void post(const LogMessage& message);

    mutable std::mutex m_mutex;
    bool m_holding = true;
    std::deque<LogMessage> m_held;
};
