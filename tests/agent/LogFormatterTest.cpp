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
    const QString texts[] = {"100% %d %@ %1$@ %s", "", "Grüße “quoted” 📸", "a\ttab", "\\x1b as typed"};
    for (const QString& text : texts)
        EXPECT_EQ(formatter.formatLogMessage(message(LogFlagInfo, 0, text)),
                  QStringLiteral("2019-05-14 09:03:27:412 [Agent][Info] ") + text);
}

// Whoever wrote the text (a server, a file name, the other program), a message is one record:
// a line it breaks reads as no record of its own, and nothing moves a terminal's cursor.
TEST(AgentLogFileFormatterTest, AMessageStaysOneRecord)
{
    const QString prefix = QStringLiteral("2019-05-14 09:03:27:412 [Agent][Error] ");
    const QString forged = QStringLiteral("2026-12-16 09:00:00:000 [Agent][Error] FORGED");
    const struct {
        const char* name;
        QString text;
        QString shown;  // after the prefix
    } cases[] = {
        {"LF", "a\n" + forged, "a\n    " + forged},
        {"CR", "a\r" + forged, "a\n    " + forged},
        {"CR LF", "a\r\n" + forged, "a\n    " + forged},
        {"LF CR: two breaks", "a\n\rb", "a\n    \n    b"},
        {"NEL", QStringLiteral("a\u0085") + forged, "a\n    " + forged},
        {"line separator", QStringLiteral("a\u2028") + forged, "a\n    " + forged},
        {"paragraph separator", QStringLiteral("a\u2029") + forged, "a\n    " + forged},
        {"ESC", "a\x1b[2J\x1b]0;owned\x07" "b", "a\\x1b[2J\\x1b]0;owned\\x07b"},
        {"BEL", "a\ab", "a\\x07b"},
        {"NUL", QStringLiteral("a") + QChar(0) + "b", "a\\x00b"},
        {"DEL and C1", QStringLiteral("a\u007f\u009bb"), "a\\x7f\\x9bb"},
        {"vertical tab and form feed", "a\vb\fc", "a\\x0bb\\x0cc"},
        {"trailing line break", "done\n", "done"},
        {"trailing CR LF after a break inside", "one\ntwo\r\n", "one\n    two"},
        {"trailing breaks of every kind", QStringLiteral("done\r\n\u2028\n"), "done"},
        {"only a line break", "\n", ""},
    };
    AgentLogFileFormatter formatter;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString line = formatter.formatLogMessage(message(LogFlagError, 0, c.text));
        EXPECT_EQ(line, prefix + c.shown);
        // As any reader of the file splits it: the first line is the record, each later one
        // is indented, and no control character is left but the line feed.
        const QStringList lines = line.split(u'\n');
        for (qsizetype i = 1; i < lines.size(); ++i)
            EXPECT_TRUE(lines[i].startsWith(AgentLogFileFormatter::ContinuationIndent)) << lines[i].toStdString();
        for (const QChar ch : line)
            EXPECT_TRUE(ch == u'\n' || (ch.category() != QChar::Other_Control && ch.category() != QChar::Separator_Line
                                         && ch.category() != QChar::Separator_Paragraph))
                << "U+" << std::hex << int(ch.unicode());
    }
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
