/*
 * Fans log messages out to the registered loggers, and every call to a logger goes through that
 * logger's own DispatchQueue. The registry sits behind a mutex, and delivery works on a copy of it
 * taken under the lock, so loggers can be added or removed while messages are being sent. Removing
 * loggers and flushing both wait on each logger's queue until what was queued before has run. The
 * level word and the context number are atomics that the logging macros read.
 */
#include "platform/base/Log.h"

#include "platform/dispatch/DispatchQueue.h"

#include <QFileInfo>
#include <atomic>
#include <cstdio>

void Logger::setLogFormatter(std::shared_ptr<LogFormatter> formatter)
{
    std::lock_guard lock(m_formatterMutex);
    m_formatter = std::move(formatter);
}

std::shared_ptr<LogFormatter> Logger::logFormatter() const
{
    std::lock_guard lock(m_formatterMutex);
    return m_formatter;
}

QString Logger::formattedMessage(const LogMessage& message) const
{
    // The formatter is copied out under the lock and held by this shared pointer, so a concurrent
    // setLogFormatter cannot free it while the message is being formatted.
    const auto f = logFormatter();
    return f ? f->formatLogMessage(message) : message.message;
}

namespace {

struct Entry {
    std::shared_ptr<Logger> logger;
    std::shared_ptr<DispatchQueue> queue;
};

struct Dispatcher {
    std::mutex mutex;
    std::vector<Entry> entries;
    std::atomic<quint32> level{LogLevelInfo};
    std::atomic<qint64> context{0};

    std::vector<Entry> snapshot()
    {
        std::lock_guard lock(mutex);
        return entries;
    }
};

Dispatcher& dispatcher()
{
    // Never destroyed: loggers may still run while static objects go away at exit.
    static Dispatcher* d = new Dispatcher;
    return *d;
}

} // namespace

void Log::addLogger(std::shared_ptr<Logger> logger)
{
    if (!logger)
        return;
    // Each call adds a new entry with a new queue, so adding the same logger twice delivers each
    // message to it twice; removeLogger drops only the first match.
    auto queue = std::make_shared<DispatchQueue>(QStringLiteral("com.obrenvale.Tallywick.log.") + logger->loggerName());
    std::lock_guard lock(dispatcher().mutex);
    dispatcher().entries.push_back({std::move(logger), std::move(queue)});
}

void Log::removeLogger(const std::shared_ptr<Logger>& logger)
{
    std::shared_ptr<DispatchQueue> queue;
    {
        std::lock_guard lock(dispatcher().mutex);
        auto& e = dispatcher().entries;
        for (auto it = e.begin(); it != e.end(); ++it) {
            if (it->logger == logger) {
                queue = it->queue;
                e.erase(it);
                break;
            }
        }
    }
    // The wait happens after the lock is released; because the flush runs on the logger's queue,
    // it comes after every message already queued for this logger.
    if (queue)
        queue->sync([logger] { logger->flush(); });
}

void Log::removeAllLoggers()
{
    std::vector<Entry> old;
    {
        std::lock_guard lock(dispatcher().mutex);
        // Swapping empties the registry at once, so new messages reach none of the removed loggers
        // while they are being flushed.
        old.swap(dispatcher().entries);
    }
    for (const Entry& e : old)
        e.queue->sync([l = e.logger] { l->flush(); });
}

void Log::log(bool asynchronous, quint32 level, quint32 flag, qint64 context, const char* file,
              const char* function, quint64 line, const QString& message)
{
    LogMessage m;
    m.message = message;
    m.level = level;
    m.flag = flag;
    m.context = context;
    m.timestamp = QDateTime::currentDateTime();
    // A null file or function pointer becomes an empty string; the timestamp is taken here, at the
    // call, not when the logger runs.
    m.file = QString::fromUtf8(file ? file : "");
    m.function = QString::fromUtf8(function ? function : "");
    m.line = line;
    logMessage(asynchronous, m);
}

void Log::logMessage(bool asynchronous, const LogMessage& message)
{
    for (const Entry& e : dispatcher().snapshot()) {
        if (asynchronous)
            e.queue->async([l = e.logger, message] { l->logMessage(message); });
        else
            e.queue->sync([&] { e.logger->logMessage(message); });
    }
}

void Log::flush()
{
    for (const Entry& e : dispatcher().snapshot())
        e.queue->sync([l = e.logger] { l->flush(); });
}

quint32 Log::level()
{
    return dispatcher().level.load(std::memory_order_relaxed);
}

void Log::setLevel(quint32 level)
{
    dispatcher().level.store(level);
}

qint64 Log::context()
{
    return dispatcher().context.load(std::memory_order_relaxed);
}

void Log::setContext(qint64 context)
{
    dispatcher().context.store(context);
}

static const char* flagTag(quint32 flag)
{
    // Matches one flag exactly; a combined or unknown value is tagged "Log".
    switch (flag) {
    case LogFlagError: return "Error";
    case LogFlagWarning: return "Warning";
    case LogFlagInfo: return "Info";
    case LogFlagDebug: return "Debug";
    case LogFlagVerbose: return "Verbose";
    default: return "Log";
    }
}

void StderrLogger::logMessage(const LogMessage& message)
{
    const QString text = formattedMessage(message);
    // Only a null text from the formatter drops the message; an empty but non-null text still
    // writes an empty line.
    if (text.isNull())
        return;
    // The bracketed flag tag is added only when there is no formatter; with a formatter, its text
    // is written as it is.
    const QByteArray line = logFormatter() ? text.toUtf8()
        : QByteArray("[") + flagTag(message.flag) + "] " + text.toUtf8();
    std::fprintf(stderr, "%s\n", line.constData());
}

void RecordingLogger::logMessage(const LogMessage& message)
{
    std::lock_guard lock(m_mutex);
    m_messages.push_back(message);
}

std::vector<LogMessage> RecordingLogger::messages() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

QStringList RecordingLogger::texts() const
{
    std::lock_guard lock(m_mutex);
    QStringList out;
    for (const LogMessage& m : m_messages)
        out << m.message;
    return out;
}

// A substring match on the raw message text, not on the formatted text.
bool RecordingLogger::contains(const QString& text) const
{
    std::lock_guard lock(m_mutex);
    for (const LogMessage& m : m_messages)
        if (m.message.contains(text))
            return true;
    return false;
}

void RecordingLogger::clear()
{
    std::lock_guard lock(m_mutex);
    m_messages.clear();
}
