#include "agent/AgentLogFileFormatter.h"

#include "platform/base/PlaceholderFormat.h"

AgentLogFileFormatter::AgentLogFileFormatter()
    : m_dateFormatter(std::make_unique<DateFormatter>())
{
    m_dateFormatter->setLocaleIdentifier(QStringLiteral("en_US"));
    m_dateFormatter->setDateFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss:SSS"));
}

QString AgentLogFileFormatter::contextTag(qint64 context)
{
    return context != 0 ? QStringLiteral("[  App]") : QStringLiteral("[Agent]");
}

QString AgentLogFileFormatter::levelTag(quint32 flag)
{
    switch (flag) {
    case LogFlagError: return QStringLiteral("[Error]");
    case LogFlagWarning: return QStringLiteral("[Warning]");
    case LogFlagInfo: return QStringLiteral("[Info]");
    case LogFlagDebug: return QStringLiteral("[Debug]");
    case LogFlagVerbose: return QStringLiteral("[Verbose]");
    default: return QString(QLatin1String(""));
    }
}

QString AgentLogFileFormatter::formatLogMessage(const LogMessage& message)
{
    QString date;
    {
        std::lock_guard lock(m_mutex);
        date = m_dateFormatter->stringFromDate(message.timestamp);
    }
    return ovFormat("%@ %@%@ %@", date, contextTag(message.context), levelTag(message.flag), message.message);
}
