/*
 * Sends each log message to other processes as a distributed notification whose user info carries
 * the message's fields. While the logger is holding, logMessage keeps messages in a buffer
 * instead. The buffer holds at most MaximumHeldMessages and drops the oldest message when full.
 * release() posts the held messages in arrival order and then stops holding, so later messages are
 * posted directly. One shared instance is made on first use and then returned by every call.
 */
#include "app/ClientProcessLogger.h"

#include "core/TallywickNotifications.h"
#include "platform/bus/DistributedNotificationCenter.h"

const std::shared_ptr<ClientProcessLogger>& ClientProcessLogger::sharedInstance()
{
    static const std::shared_ptr<ClientProcessLogger> instance = std::make_shared<ClientProcessLogger>();
    return instance;
}

QVariantMap ClientProcessLogger::userInfoForMessage(const LogMessage& m)
{
    // The numeric fields are widened to qlonglong, and a null function name is sent as an empty
    // string instead of a null value.
    return {
        {AppLogKey::msg, m.message},
        {AppLogKey::level, QVariant(qlonglong(m.level))},
        {AppLogKey::flag, QVariant(qlonglong(m.flag))},
        {AppLogKey::context, QVariant(qlonglong(m.context))},
        {AppLogKey::timestamp, m.timestamp},
        {AppLogKey::file, m.file},
        {AppLogKey::function, m.function.isNull() ? QStringLiteral("") : m.function},
        {AppLogKey::lineNumber, QVariant(qlonglong(m.line))},
    };
}

void ClientProcessLogger::post(const LogMessage& message)
{
    DistributedNotificationCenter::defaultCenter().postNotificationName(TallywickAppLogNotification, userInfoForMessage(message));
}

void ClientProcessLogger::logMessage(const LogMessage& message)
{
    {
        std::lock_guard lock(m_mutex);
        // The holding check and the buffering happen under the same lock that release() holds. A
        // message therefore either joins the buffer before release drains it, or waits and is
        // posted after the held ones.
        if (m_holding) {
            // When the buffer is full the oldest entry is dropped, so the buffer keeps the latest
            // messages. For example, with a limit of 3, messages A, B, C and D leave B, C and D.
            if (m_held.size() >= MaximumHeldMessages)
                m_held.pop_front();
            m_held.push_back(message);
            return;
        }
    }
    post(message);
}

void ClientProcessLogger::release()
{
    // Posted under the lock: a line arriving meanwhile on the logger's queue waits, so the
    // held lines leave first and in order.
    std::lock_guard lock(m_mutex);
    // A second call, or a call while not holding, does nothing.
    if (!m_holding)
        return;
    for (const LogMessage& m : m_held)
        post(m);
    m_held.clear();
    m_holding = false;
}

bool ClientProcessLogger::isHolding() const
{
    std::lock_guard lock(m_mutex);
    return m_holding;
}
