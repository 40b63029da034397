#include "agent/ServerProcessLogger.h"

#include "core/DefaultPreferenceValues.h"
#include "core/TallywickNotifications.h"
#include "platform/base/PlaceholderFormat.h"

#include <QDateTime>
#include <limits>

namespace {

// Property-list integers arrive as qlonglong; other integral Qt types are taken as well.
std::optional<qint64> integerValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::Short:
        return value.toLongLong();
    case QMetaType::ULongLong:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::UShort:
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return value.toLongLong();
    default:
        return std::nullopt;
    }
}

// Reads `key` as an integer within [min, max]; absent keys read as 0 without complaint.
template <typename T>
T readInteger(const QVariantMap& info, const QString& key, QStringList* malformed)
{
    const auto it = info.constFind(key);
    if (it == info.constEnd())
        return 0;
    const std::optional<qint64> v = integerValue(*it);
    // Compared as signed values: a negative number is in range of a signed T.
    if (!v || *v < qint64(std::numeric_limits<T>::min())
        || (*v > 0 && quint64(*v) > quint64(std::numeric_limits<T>::max()))) {
        if (malformed)
            *malformed << key;
        return 0;
    }
    return T(*v);
}

QString readText(const QVariantMap& info, const QString& key, QStringList* malformed)
{
    const auto it = info.constFind(key);
    if (it == info.constEnd())
        return {};
    if (it->typeId() != QMetaType::QString) {
        if (malformed)
            *malformed << key;
        return {};
    }
    return it->toString();
}

} // namespace

ServerProcessLogger& ServerProcessLogger::sharedInstance()
{
    // Never destroyed: it stays registered for the rest of the agent's life.
    static ServerProcessLogger* instance = new ServerProcessLogger;
    return *instance;
}

ServerProcessLogger::ServerProcessLogger()
{
    m_observer = DistributedNotificationCenter::defaultCenter().addObserver(
        TallywickAppLogNotification, TallywickBundleIdentifier,
        [this](const QString&, const QVariantMap& userInfo) { handleClientLog(userInfo); });
}

ServerProcessLogger::~ServerProcessLogger()
{
    DistributedNotificationCenter::defaultCenter().removeObserver(m_observer);
}

std::optional<LogMessage> ServerProcessLogger::messageFromUserInfo(const QVariantMap& info, QStringList* malformedKeys)
{
    LogMessage m;
    // A negative, fractional or oversized number is as wrong as a text: the value counts as missing.
    m.level = readInteger<quint32>(info, AppLogKey::level, malformedKeys);
    m.flag = readInteger<quint32>(info, AppLogKey::flag, malformedKeys);
    m.context = readInteger<qint64>(info, AppLogKey::context, malformedKeys);
    m.line = readInteger<quint64>(info, AppLogKey::lineNumber, malformedKeys);
    m.file = readText(info, AppLogKey::file, malformedKeys);
    m.function = readText(info, AppLogKey::function, malformedKeys);
    const QString text = readText(info, AppLogKey::msg, malformedKeys);
    // "%@" with the text, so a relayed percent sign is written as it is.
    m.message = ovFormat("%@", text.isNull() ? QStringLiteral("(null)") : text);
    // The agent's own time: relayed lines stand in the order of their arrival.
    m.timestamp = QDateTime::currentDateTime();
    if (m.flag == 0)
        return std::nullopt;
    return m;
}

void ServerProcessLogger::handleClientLog(const QVariantMap& userInfo)
{
    QStringList malformed;
    const std::optional<LogMessage> message = messageFromUserInfo(userInfo, &malformed);
    if (!malformed.isEmpty())
        OVLogWarn("A relayed log line had values of the wrong type for %@; they were taken as missing", malformed.join(QStringLiteral(", ")));
    // Not tested against the agent's level word: the line already passed the main application's.
    if (message)
        Log::logMessage(true, *message);
}
