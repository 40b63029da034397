#pragma once

#include "platform/i18n/DateFormatter.h"
#include "platform/base/Log.h"

#include <QString>
#include <memory>
#include <mutex>

// The text of one record of the shared log file:
// "yyyy-MM-dd HH:mm:ss:SSS [Agent][Info] message", "[  App]" for the main application's lines.
// Whoever wrote the message (a server, a file name, the other program), it stays one record:
// see recordText().
class AgentLogFileFormatter : public LogFormatter {
public:
    AgentLogFileFormatter();

    QString formatLogMessage(const LogMessage& message) override;

    // "[Agent]" for context 0, "[  App]" for any other.
    static QString contextTag(qint64 context);
    // "[Error]" … "[Verbose]"; the empty text for a flag that is not exactly one of them.
    static QString levelTag(quint32 flag);
    // The message as the record shows it. A line break inside it (CR, LF, CR LF, NEL, U+2028,
    // U+2029) becomes a line feed followed by ContinuationIndent, so no text starts a line that
    // reads as a record of its own; line breaks at its end are dropped (the file logger ends
    // the record). Every other control character but the tab is written as a visible escape,
    // "\x1b", so nothing moves a terminal's cursor or clears its screen.
    static QString recordText(const QString& message);
    static constexpr QStringView ContinuationIndent = u"    ";

    // en_US, "yyyy-MM-dd HH:mm:ss:SSS", the current time zone. Use it under dateFormatterMutex().
    const DateFormatter& dateFormatter() const { return *m_dateFormatter; }
    std::mutex& dateFormatterMutex() const { return m_mutex; }

private:
    mutable std::mutex m_mutex;
    std::unique_ptr<DateFormatter> m_dateFormatter;
};
