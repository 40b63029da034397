#pragma once

#include "platform/i18n/DateFormatter.h"
#include "platform/base/Log.h"

#include <QString>
#include <memory>
#include <mutex>

// The text of one line of the shared log file:
// "yyyy-MM-dd HH:mm:ss:SSS [Agent][Info] message", "[  App]" for the main application's lines.
class AgentLogFileFormatter : public LogFormatter {
public:
    AgentLogFileFormatter();

    QString formatLogMessage(const LogMessage& message) override;

    // "[Agent]" for context 0, "[  App]" for any other.
    static QString contextTag(qint64 context);
    // "[Error]" … "[Verbose]"; the empty text for a flag that is not exactly one of them.
    static QString levelTag(quint32 flag);

    // en_US, "yyyy-MM-dd HH:mm:ss:SSS", the current time zone. Use it under dateFormatterMutex().
    const DateFormatter& dateFormatter() const { return *m_dateFormatter; }
    std::mutex& dateFormatterMutex() const { return m_mutex; }

private:
    mutable std::mutex m_mutex;
    std::unique_ptr<DateFormatter> m_dateFormatter;
};
