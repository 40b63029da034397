#include "agent/AgentLogFileFormatter.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {

LogMessage message(quint32 flag, qint64 context, const QString& text)
{
    LogMessage m;
    m.flag = flag;
    m.context = context;
    m.message = text;
    // Local time, so the expected text holds in any time zone.
    m.timestamp = QDateTime(QDate(2019, 5, 14), QTime(9, 3, 27, 412));
    return m;
}

struct LineCase {
    quint32 flag;
    qint64 context;
    const char* expected;
};

TEST(AgentLogFileFormatterTest, LineFormatForEveryLevelAndContext)
{
    const LineCase cases[] = {
        {LogFlagError, 0, "2019-05-14 09:03:27:412 [Agent][Error] text"},
        {LogFlagWarning, 0, "2019-05-14 09:03:27:412 [Agent][Warning] text"},
        {LogFlagInfo, 0, "2019-05-14 09:03:27:412 [Agent][Info] text"},
        {LogFlagDebug, 0, "2019-05-14 09:03:27:412 [Agent][Debug] text"},
        {LogFlagVerbose, 0, "2019-05-14 09:03:27:412 [Agent][Verbose] text"},
        {LogFlagError, 1, "2019-05-14 09:03:27:412 [  App][Error] text"},
        {LogFlagWarning, 1, "2019-05-14 09:03:27:412 [  App][Warning] text"},
        {LogFlagInfo, 1, "2019-05-14 09:03:27:412 [  App][Info] text"},
        {LogFlagDebug, 1, "2019-05-14 09:03:27:412 [  App][Debug] text"},
        {LogFlagVerbose, 1, "2019-05-14 09:03:27:412 [  App][Verbose] text"},
        // Any context but 0 is the main application's.
        {LogFlagInfo, -3, "2019-05-14 09:03:27:412 [  App][Info] text"},
        // A flag that is not exactly one level gets no level tag.
        {0, 0, "2019-05-14 09:03:27:412 [Agent] text"},
        {LogFlagError | LogFlagWarning, 0, "2019-05-14 09:03:27:412 [Agent] text"},
        {32, 1, "2019-05-14 09:03:27:412 [  App] text"},
    };
    AgentLogFileFormatter formatter;
    for (const LineCase& c : cases)
        EXPECT_EQ(formatter.formatLogMessage(message(c.flag, c.context, "text")), QString::fromUtf8(c.expected))
            << "flag " << c.flag << " context " << c.context;
}

TEST(AgentLogFileFormatterTest, MessageTextIsWrittenUnchanged)
{
    AgentLogFileFormatter formatter;
    const QString texts[] = {"100% %d %@ %1$@ %s", "two\nlines", "", "Grüße “quoted” 📸"};
    for (const QString& text : texts)
        EXPECT_EQ(formatter.formatLogMessage(message(LogFlagInfo, 0, text)),
                  QStringLiteral("2019-05-14 09:03:27:412 [Agent][Info] ") + text);
}

TEST(AgentLogFileFormatterTest, DateIsInTheCurrentTimeZoneWithMillisecondsAfterAColon)
{
    // India is 5:30 ahead of UTC all year: a zone where a UTC stamp would show.
    const QByteArray oldTz = qgetenv("TZ");
    qputenv("TZ", "Asia/Kolkata");
    AgentLogFileFormatter formatter;
    LogMessage m = message(LogFlagInfo, 0, "x");
    m.timestamp = QDateTime(QDate(2020, 12, 31), QTime(18, 29, 59, 7), Qt::UTC);
    EXPECT_EQ(formatter.formatLogMessage(m), QStringLiteral("2020-12-31 23:59:59:007 [Agent][Info] x"));
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
}

} // namespace
