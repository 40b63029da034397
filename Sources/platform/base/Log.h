#pragma once

#include "platform/base/PlaceholderFormat.h"

#include <QDateTime>
#include <QString>
#include <memory>
#include <mutex>
#include <vector>

enum LogFlag : quint32 {
    LogFlagError = 1,
    LogFlagWarning = 2,
    LogFlagInfo = 4,
    LogFlagDebug = 8,
    LogFlagVerbose = 16,
};

// Level words: the flags that pass.
enum LogLevel : quint32 {
    LogLevelOff = 0,
    LogLevelError = LogFlagError,
    LogLevelWarning = LogLevelError | LogFlagWarning,
    LogLevelInfo = LogLevelWarning | LogFlagInfo,
    LogLevelDebug = LogLevelInfo | LogFlagDebug,
    LogLevelVerbose = LogLevelDebug | LogFlagVerbose,
    LogLevelAll = 0xFFFFFFFFu,
};

struct LogMessage {
    QString message;
    quint32 level = 0;
    quint32 flag = 0;
    qint64 context = 0;
    QDateTime timestamp;
    QString file;
    QString function;
    quint64 line = 0;
};

class LogFormatter {
public:
    virtual ~LogFormatter() = default;
    // The text written for a message; a null text drops the message.
    virtual QString formatLogMessage(const LogMessage& message) = 0;
};

// One destination of log messages. The dispatcher calls it on the logger's own queue.
class Logger {
public:
    virtual ~Logger() = default;
    virtual void logMessage(const LogMessage& message) = 0;
    virtual void flush() {}
    // Label of the logger's own queue.
    virtual QString loggerName() const { return QStringLiteral("logger"); }

    void setLogFormatter(std::shared_ptr<LogFormatter> formatter);
    std::shared_ptr<LogFormatter> logFormatter() const;

protected:
    // The message text through the formatter when there is one.
    QString formattedMessage(const LogMessage& message) const;

private:
    mutable std::mutex m_formatterMutex;
    std::shared_ptr<LogFormatter> m_formatter;
};

// The process-wide dispatcher.
class Log {
public:
    static void addLogger(std::shared_ptr<Logger> logger);
    static void removeLogger(const std::shared_ptr<Logger>& logger);
    static void removeAllLoggers();

    // Delivers a message to every logger: synchronously (waits until each wrote it) or not.
    static void log(bool asynchronous, quint32 level, quint32 flag, qint64 context,
                    const char* file, const char* function, quint64 line, const QString& message);
    static void logMessage(bool asynchronous, const LogMessage& message);
    // Waits until every logger has written all messages so far, then flushes it.
    static void flush();

    // The program's level word (starts at info: error, warning and info pass).
    static quint32 level();
    static void setLevel(quint32 level);
    // The program's context number: 0 for the agent, 1 for the main application.
    static qint64 context();
    static void setContext(qint64 context);
};

// A logger that writes "[level] message" lines to standard error.
class StderrLogger : public Logger {
public:
    void logMessage(const LogMessage& message) override;
    QString loggerName() const override { return QStringLiteral("stderr"); }
};

// A logger that keeps the messages in memory, for tests and diagnostics.
class RecordingLogger : public Logger {
public:
    void logMessage(const LogMessage& message) override;
    std::vector<LogMessage> messages() const;
    QStringList texts() const;
    bool contains(const QString& text) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<LogMessage> m_messages;
};

#define OV_LOG_AT(flag_, async_, fmt_, ...)                                                        \
    do {                                                                                           \
        if (Log::level() & (flag_))                                                                \
            Log::log((async_), Log::level(), (flag_), Log::context(), __FILE__, __func__, __LINE__, \
                     ovFormat(QStringLiteral(fmt_) __VA_OPT__(, ) __VA_ARGS__));                   \
    } while (0)

// Error lines are delivered synchronously, all others asynchronously.
#define OVLogError(fmt_, ...) OV_LOG_AT(LogFlagError, false, fmt_ __VA_OPT__(, ) __VA_ARGS__)
#define OVLogWarn(fmt_, ...) OV_LOG_AT(LogFlagWarning, true, fmt_ __VA_OPT__(, ) __VA_ARGS__)
#define OVLogInfo(fmt_, ...) OV_LOG_AT(LogFlagInfo, true, fmt_ __VA_OPT__(, ) __VA_ARGS__)
#define OVLogDebug(fmt_, ...) OV_LOG_AT(LogFlagDebug, true, fmt_ __VA_OPT__(, ) __VA_ARGS__)
#define OVLogVerbose(fmt_, ...) OV_LOG_AT(LogFlagVerbose, true, fmt_ __VA_OPT__(, ) __VA_ARGS__)
