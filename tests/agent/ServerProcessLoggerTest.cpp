/*
 * Tests the relay that turns log dictionaries from the main application into messages for the
 * agent's own log dispatcher. It covers several behaviours: how a good dictionary is converted
 * field by field, how a value of the wrong type falls back, that the agent's level does not filter
 * relayed lines, how lines look in the shared log file, and that only the main application's posts
 * are accepted over the session bus. Each test gets a recording logger added to the process-wide
 * Log and has the level restored afterwards. Most tests call handleClientLog directly; the last
 * one posts through a helper program.
 */
#include "agent/AgentLogFileFormatter.h"
#include "agent/AgentLogFileManager.h"
#include "agent/ServerProcessLogger.h"
#include "core/TallywickNotifications.h"
#include "platform/logging/FileLogger.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <limits>

using tw::test::waitUntil;

namespace {

// Every key here has a value of the type the relay expects, so each malformed case in the tests
// differs from a valid line in exactly one key. The timestamp is fixed in the past, so a converted
// message dated at or after the test's start shows that the sender's time was ignored.
QVariantMap goodLine()
{
    return {
        {AppLogKey::msg, QStringLiteral("Opening the renaming window")},
        {AppLogKey::level, qlonglong(7)},
        {AppLogKey::flag, qlonglong(LogFlagWarning)},
        {AppLogKey::context, qlonglong(1)},
        {AppLogKey::timestamp, QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC)},
        {AppLogKey::file, QStringLiteral("/src/app/AppDelegate.mm")},
        {AppLogKey::function, QStringLiteral("-[AppDelegate open:]")},
        {AppLogKey::lineNumber, qlonglong(42)},
    };
}

// The map is taken by value, so goodLine() stays intact for the next case. An invalid QVariant
// removes the key, which is how the "no ..." cases model a field that is absent rather than
// mistyped.
QVariantMap with(QVariantMap map, const QString& key, const QVariant& value)
{
    if (value.isValid())
        map.insert(key, value);
    else
        map.remove(key);
    return map;
}

class ServerProcessLoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Some tests change the global level (RelayedLinesIgnoreTheAgentsLevelWord sets it to
        // Error), so the level is saved here and put back in TearDown.
        savedLevel = Log::level();
        Log::addLogger(recorder);
    }
    void TearDown() override
    {
        // Log is process-wide, so without this removal the recorder of a finished test would go on
        // collecting messages from later tests.
        Log::removeLogger(recorder);
        Log::setLevel(savedLevel);
    }
    // The messages the dispatcher delivered, after the relay's asynchronous hand-off.
    std::vector<LogMessage> delivered()
    {
        Log::flush();
        return recorder->messages();
    }

    std::shared_ptr<RecordingLogger> recorder = std::make_shared<RecordingLogger>();
    quint32 savedLevel = 0;
};

// The timestamp comes from the relay's clock at conversion, so it is at or after `before`. It is
// never the dictionary's fixed past time.
TEST_F(ServerProcessLoggerTest, AGoodLineKeepsItsFieldsAndIsDatedAtArrival)
{
    const QDateTime before = QDateTime::currentDateTime();
    const auto m = ServerProcessLogger::messageFromUserInfo(goodLine());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->message, QStringLiteral("Opening the renaming window"));
    EXPECT_EQ(m->level, 7u);
    EXPECT_EQ(m->flag, quint32(LogFlagWarning));
    EXPECT_EQ(m->context, 1);
    EXPECT_EQ(m->file, QStringLiteral("/src/app/AppDelegate.mm"));
    EXPECT_EQ(m->function, QStringLiteral("-[AppDelegate open:]"));
    EXPECT_EQ(m->line, 42u);
    EXPECT_GE(m->timestamp, before) << "the main application's timestamp is not used";
}

// A value of the wrong type counts as missing: what that does to the written line.
struct MalformedCase {
    const char* label;
    QString key;
    QVariant value; // invalid: the key is left out
    // Whether a relayed message comes out at all. When it does, message and context give the text
    // and context expected on it.
    bool written;
    const char* message;
    qint64 context;
    // Whether one warning naming the offending key is delivered alongside, or instead of, the
    // relayed line.
    bool warned;
};

// Taken case by case, the table shows these rules. A flag that is missing, of the wrong type,
// negative, beyond 32 bits or zero drops the line, and only the absent and zero cases drop it
// without a warning. A bad context becomes 0, but -1 is kept. A missing or mistyped msg becomes
// "(null)", while an empty one stays empty. Wrong types in level, file, function or lineNumber
// still write the line but warn. A timestamp of any type is ignored without a warning.
TEST_F(ServerProcessLoggerTest, MalformedValuesCountAsMissingAndNothingCrashes)
{
    // 4294967296, the first value that no longer fits a quint32. Together with -2, it shows the
    // flag must fit an unsigned 32-bit field.
    const qlonglong tooBig = qlonglong(std::numeric_limits<quint32>::max()) + 1;
    const MalformedCase cases[] = {
        {"no flag", AppLogKey::flag, QVariant(), false, "", 0, false},
        {"flag as text", AppLogKey::flag, QStringLiteral("2"), false, "", 0, true},
        {"flag as real", AppLogKey::flag, 2.0, false, "", 0, true},
        {"flag as boolean", AppLogKey::flag, true, false, "", 0, true},
        {"negative flag", AppLogKey::flag, qlonglong(-2), false, "", 0, true},
        {"flag beyond 32 bits", AppLogKey::flag, tooBig, false, "", 0, true},
        {"flag zero", AppLogKey::flag, qlonglong(0), false, "", 0, false},
        {"no context", AppLogKey::context, QVariant(), true, "Opening the renaming window", 0, false},
        {"context as text", AppLogKey::context, QStringLiteral("1"), true, "Opening the renaming window", 0, true},
        {"negative context", AppLogKey::context, qlonglong(-1), true, "Opening the renaming window", -1, false},
        {"no msg", AppLogKey::msg, QVariant(), true, "(null)", 1, false},
        {"msg as number", AppLogKey::msg, qlonglong(5), true, "(null)", 1, true},
        {"msg as list", AppLogKey::msg, QVariantList{QStringLiteral("a")}, true, "(null)", 1, true},
        {"empty msg", AppLogKey::msg, QString(QLatin1String("")), true, "", 1, false},
        {"level as text", AppLogKey::level, QStringLiteral("7"), true, "Opening the renaming window", 1, true},
        {"file as data", AppLogKey::file, QByteArray("x"), true, "Opening the renaming window", 1, true},
        {"function as number", AppLogKey::function, qlonglong(3), true, "Opening the renaming window", 1, true},
        {"lineNumber as date", AppLogKey::lineNumber, QDateTime::currentDateTime(), true, "Opening the renaming window", 1, true},
        {"timestamp as text", AppLogKey::timestamp, QStringLiteral("now"), true, "Opening the renaming window", 1, false},
    };
    ServerProcessLogger relay;
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.label);
        recorder->clear();
        relay.handleClientLog(with(goodLine(), c.key, c.value));
        const std::vector<LogMessage> out = delivered();
        std::vector<LogMessage> relayed, warnings;
        for (const LogMessage& m : out)
            (m.message.startsWith(QLatin1String("A relayed log line had values of the wrong type")) ? warnings : relayed).push_back(m);
        EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u);
        if (c.warned && !warnings.empty()) {
            EXPECT_TRUE(warnings[0].message.contains(c.key));
        }
        ASSERT_EQ(relayed.size(), c.written ? 1u : 0u);
        if (c.written) {
            EXPECT_EQ(relayed[0].message, QString::fromUtf8(c.message));
            EXPECT_EQ(relayed[0].context, c.context);
            // Cases that change the flag write nothing, so every written line keeps goodLine's
            // Warning flag.
            EXPECT_EQ(relayed[0].flag, quint32(LogFlagWarning));
        }
    }
    // Not a dictionary of lines at all.
    recorder->clear();
    // Neither an empty dictionary nor one made only of unknown keys yields a relayed line or a
    // warning.
    relay.handleClientLog({});
    relay.handleClientLog({{QStringLiteral("unrelated"), QVariantMap{{"x", 1}}}});
    EXPECT_TRUE(delivered().empty());
}

// With the agent set to write only errors, lines flagged Verbose, Debug, Info and the raw value 64
// all come through in arrival order. The relay does not check them against the agent's level.
TEST_F(ServerProcessLoggerTest, RelayedLinesIgnoreTheAgentsLevelWord)
{
    Log::setLevel(LogLevelError); // the agent itself would write only errors
    ServerProcessLogger relay;
    for (const quint32 flag : {quint32(LogFlagVerbose), quint32(LogFlagDebug), quint32(LogFlagInfo), 64u})
        relay.handleClientLog(with(goodLine(), AppLogKey::flag, qlonglong(flag)));
    const std::vector<LogMessage> out = delivered();
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].flag, quint32(LogFlagVerbose));
    EXPECT_EQ(out[3].flag, 64u);
}

// The whole path into the shared file: the relayed line between the agent's own, in order of arrival.
TEST_F(ServerProcessLoggerTest, RelayedLinesReachTheLogFileAsAppLinesInOrderOfArrival)
{
    const QString dataHome = tw::test::makeTempDir(QStringLiteral("data"));
    // The file logger places its file under XDG_DATA_HOME, so the temporary folder receives the
    // file read at the end of the test.
    qputenv("XDG_DATA_HOME", dataHome.toUtf8());
    AgentLogFileManager::Hooks hooks;
    // The hooks are no-ops, so the test posts nothing and writes nothing to the system log.
    hooks.poster = [](const QString&) {};
    hooks.systemLog = [](const QString&) {};
    auto fileLogger = AgentLogFileManager::makeAgentFileLogger(hooks);
    Log::addLogger(fileLogger);
    Log::setLevel(LogLevelInfo);
    Log::setContext(0);

    ServerProcessLogger relay;
    OVLogInfo("before");
    // Percent signs and format specifiers must appear literally in the file, showing the relayed
    // text is never used as a format string.
    relay.handleClientLog(with(goodLine(), AppLogKey::msg, QStringLiteral("100% done, %d %@ %1$@ kept")));
    relay.handleClientLog(with(goodLine(), AppLogKey::flag, qlonglong(LogFlagVerbose)));
    OVLogWarn("after");
    Log::removeLogger(fileLogger);

    const QStringList lines = QString::fromUtf8(tw::test::readFile(dataHome + "/Tallywick/Logs/Tallywick log.txt")).split('\n');
    // The file ends with a newline, so four lines split into five parts, the last one empty
    // (checked below).
    ASSERT_EQ(lines.size(), 5) << lines.join('|').toStdString();
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3} "));
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(stamp.match(lines[i]).hasMatch()) << lines[i].toStdString();
        // "today" is read after the lines were written, so a run that crosses midnight leaves
        // yesterday's date on them.
        EXPECT_TRUE(lines[i].startsWith(today) || lines[i].startsWith(QDate::currentDate().addDays(-1).toString(Qt::ISODate)))
            << "dated at arrival, not by the sender: " << lines[i].toStdString();
    }
    // 24 is the stamp's length: "yyyy-MM-dd HH:mm:ss:zzz" is 23 characters, plus the space after
    // it. The tag and the rest of the line follow.
    EXPECT_EQ(lines[0].mid(24), QStringLiteral("[Agent][Info] before"));
    EXPECT_EQ(lines[1].mid(24), QStringLiteral("[  App][Warning] 100% done, %d %@ %1$@ kept"));
    // A Verbose relayed line is written even though the file logger's level is Info.
    EXPECT_EQ(lines[2].mid(24), QStringLiteral("[  App][Verbose] Opening the renaming window"));
    EXPECT_EQ(lines[3].mid(24), QStringLiteral("[Agent][Warning] after"));
    EXPECT_EQ(lines[4], QString());
}

// Over the session bus: only the owner of the main application's name is relayed.
TEST_F(ServerProcessLoggerTest, OnlyTheMainApplicationsPostsAreRelayed)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus (run under scripts/test-session)";
    ServerProcessLogger relay;
    // Runs the helper program with the given arguments, waits up to 20 s for it, and returns its
    // exit code. A non-zero code fails the post before anything is checked on the relay side.
    const auto post = [](const QStringList& args) {
        QProcess p;
        p.start(tw::test::programPath("AppLogPoster"), args);
        p.waitForFinished(20000);
        return p.exitCode();
    };
    // Only the third post, under the main application's name, is expected to arrive. The first two
    // must be dropped by the relay.
    ASSERT_EQ(post({"-", "4", "1", "forged by a nameless process"}), 0);
    ASSERT_EQ(post({"com.obrenvale.TallywickAgent", "4", "1", "forged under another name"}), 0);
    ASSERT_EQ(post({"com.obrenvale.Tallywick", "2", "1", "genuine"}), 0);

    // Waits for the genuine line first, so the forged posts sent before it have had time to arrive
    // if they were going to.
    ASSERT_TRUE(waitUntil([&] {
        for (const LogMessage& m : delivered())
            if (m.message == QLatin1String("genuine"))
                return true;
        return false;
    }));
    // The condition is never true, so this just waits out its 200 ms and gives a late forged line
    // time to show up before counting.
    waitUntil([] { return false; }, 200);
    const std::vector<LogMessage> out = delivered();
    ASSERT_EQ(out.size(), 1u) << out.front().message.toStdString();
    EXPECT_EQ(out[0].flag, quint32(LogFlagWarning));
    EXPECT_EQ(out[0].context, 1);
    EXPECT_EQ(out[0].level, 23u);
    EXPECT_EQ(out[0].line, 321u);
    EXPECT_EQ(out[0].function, QStringLiteral("-[AppDelegate applicationDidFinishLaunching:]"));
}

} // namespace
