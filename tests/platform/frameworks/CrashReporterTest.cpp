#include "platform/frameworks/CrashReporter.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>

using namespace tw::test;

namespace {

const QString TestKey = QStringLiteral("0123456789abcdef0123456789abcdef01234567");

struct CrashRun {
    QProcess::ExitStatus status;
    int exitCode;
    QStringList reports;
    QString folder;
};

CrashRun runCrashChild(const QString& key, const QString& how, const QStringList& pairs)
{
    const QString data = makeTempDir(QStringLiteral("data"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    // Keep the sanitizers' own catchers of these signals out of the way (the sanitized build's
    // other options, such as where reports go, stay).
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), (asan.isEmpty() ? QString() : asan + QLatin1Char(':'))
                                                   + QStringLiteral("handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0"));
    child.setProcessEnvironment(env);
    child.start(programPath(QStringLiteral("CrashChild")), QStringList{key, how} + pairs);
    child.waitForFinished(30000);
    CrashRun run{child.exitStatus(), child.exitCode(), {}, data + QStringLiteral("/Tallywick/Logs")};
    for (const QString& name : QDir(run.folder).entryList({QStringLiteral("*.crash")}, QDir::Files))
        run.reports << QString::fromUtf8(readFile(run.folder + QLatin1Char('/') + name));
    return run;
}

TEST(CrashReporterTest, AFatalSignalLeavesAReportWithTheValuesButNotTheKey)
{
    struct Case {
        const char* how;
        const char* signalLine;
    };
    const Case cases[] = {
        {"segv", "Signal: 11 (SIGSEGV)"},
        {"abort", "Signal: 6 (SIGABRT)"},
        {"bus", "Signal: 7 (SIGBUS)"},
        {"ill", "Signal: 4 (SIGILL)"},
        {"fpe", "Signal: 8 (SIGFPE)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const CrashRun run = runCrashChild(TestKey, QString::fromLatin1(c.how),
                                           {QStringLiteral("com.apple.screencapture name=Shot"),
                                            QStringLiteral("NSLocaleIdentifier=de_DE"),
                                            QStringLiteral("late=before start")});
        // The process still dies of its signal after the report.
        EXPECT_EQ(run.status, QProcess::CrashExit);
        ASSERT_EQ(run.reports.size(), 1);
        const QString& report = run.reports.first();
        EXPECT_TRUE(report.contains(QLatin1String(c.signalLine))) << report.toStdString();
        EXPECT_TRUE(report.contains(QStringLiteral("  com.apple.screencapture name: Shot\n")));
        EXPECT_TRUE(report.contains(QStringLiteral("  NSLocaleIdentifier: de_DE\n")));
        EXPECT_TRUE(report.contains(QStringLiteral("  late: after start\n")));
        EXPECT_FALSE(report.contains(QStringLiteral("before start")));
        EXPECT_TRUE(report.contains(QStringLiteral("Backtrace:\n")));
        EXPECT_TRUE(report.contains(QStringLiteral("CrashChild")));
        EXPECT_FALSE(report.contains(TestKey));
        EXPECT_FALSE(report.contains(TestKey.left(12)));
    }
}

TEST(CrashReporterTest, AValueCannotForgeLinesOfTheReport)
{
    // Settings such as a file name or a folder may hold line breaks.
    const CrashRun run = runCrashChild(TestKey, QStringLiteral("abort"),
                                       {QStringLiteral("name=Shot\nSignal: 9 (SIGKILL)\r\nBacktrace:"),
                                        QStringLiteral("two\nlines=x\\ny")});
    ASSERT_EQ(run.reports.size(), 1);
    const QString& report = run.reports.first();
    EXPECT_TRUE(report.contains(QStringLiteral("  name: Shot\\nSignal: 9 (SIGKILL)\\r\\nBacktrace:\n"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("  two\\nlines: x\\\\ny\n"))) << report.toStdString();
    EXPECT_FALSE(report.contains(QStringLiteral("\nSignal: 9")));
    EXPECT_EQ(report.count(QStringLiteral("\nBacktrace:")), 1);
    EXPECT_FALSE(report.contains(QLatin1Char('\r')));
}

TEST(CrashReporterTest, AnInvalidKeyStartsNothing)
{
    for (const QString& key : {QString(), QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567"),
                               TestKey.left(39), TestKey + QLatin1Char('0'),
                               QStringLiteral("0123456789abcdef0123456789abcdef0123456g")}) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_FALSE(CrashReporter::isValidAPIKey(key));
        const CrashRun run = runCrashChild(key, QStringLiteral("abort"), {});
        EXPECT_EQ(run.status, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_TRUE(run.reports.isEmpty());
    }
    EXPECT_TRUE(CrashReporter::isValidAPIKey(TestKey));
}

TEST(CrashReporterTest, ValuesAreKeptAndRemovedByKey)
{
    CrashReporter& reporter = CrashReporter::sharedInstance();
    reporter.setObjectValue(QStringLiteral("one"), QStringLiteral("a"));
    reporter.setObjectValue(QStringLiteral("two"), QStringLiteral("a"));
    reporter.setObjectValue(QStringLiteral("<nil>"), QStringLiteral("b"));
    EXPECT_EQ(reporter.customValues().value(QStringLiteral("a")), QStringLiteral("two"));
    EXPECT_EQ(reporter.customValues().value(QStringLiteral("b")), QStringLiteral("<nil>"));
    reporter.setObjectValue(QString(), QStringLiteral("a"));
    EXPECT_FALSE(reporter.customValues().contains(QStringLiteral("a")));
}

TEST(CrashReporterTest, ASecondStartIsRefused)
{
    CrashReporter& reporter = CrashReporter::sharedInstance();
    ASSERT_TRUE(reporter.startWithAPIKey(TestKey));
    EXPECT_TRUE(reporter.isStarted());
    Error error;
    EXPECT_FALSE(reporter.startWithAPIKey(TestKey, &error));
    EXPECT_FALSE(error.isNull());
}

TEST(CrashReporterTest, ReportsGoToTheLogFolder)
{
    EXPECT_EQ(CrashReporter::reportsFolder(), qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tallywick/Logs"));
}

} // namespace
