/*
 * Tests OVTWCrashReportManager, which gathers the screenshot tool's name, location, include-date
 * and type settings plus the locale identifier into key/value pairs for crash reports. It hands
 * those pairs to a CrashReporter. Missing or non-text values are reported as <nil>, and the flag
 * as YES or NO. The fixture clears the four settings before each test, and the last test crashes a
 * child process and reads the report it writes.
 */
#include "core/OVTWCrashReportManager.h"

#include "core/DefaultPreferenceValues.h"
#include "platform/i18n/Calendar.h"
#include "platform/frameworks/CrashReporter.h"
#include "platform/settings/Preferences.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

using namespace tw::test;

namespace {

// Report keys are the screenshot tool's settings domain, a space and the setting name.
const QString Name = QStringLiteral("com.apple.screencapture name");
const QString Location = QStringLiteral("com.apple.screencapture location");
const QString IncludeDate = QStringLiteral("com.apple.screencapture include-date");
const QString Type = QStringLiteral("com.apple.screencapture type");

class CrashReportManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Writing an invalid QVariant clears a setting, as the <nil> result in the last case of
        // ValuesFollowTheScreenshotSettings relies on.
        for (const char* key : {"name", "location", "include-date", "type"})
            setScreencapture(QString::fromLatin1(key), QVariant());
    }
    static void setScreencapture(const QString& key, const QVariant& value)
    {
        Preferences::setAppValue(key, value, ScreencaptureBundleIdentifier);
        // Each write is flushed at once, so the manager reading that domain sees it.
        Preferences::appSynchronize(ScreencaptureBundleIdentifier);
    }
    static QMap<QString, QString> values()
    {
        // A QMap keeps keys sorted, which the exact key list below depends on.
        QMap<QString, QString> out;
        for (const auto& [key, value] : OVTWCrashReportManager::valuesToSendWithCrashes())
            out.insert(key, value);
        return out;
    }
};

TEST_F(CrashReportManagerTest, WithoutCustomSettingsTheScreenshotKeysAreNil)
{
    const QMap<QString, QString> v = values();
    // Sorted order puts NSLocaleIdentifier first, because uppercase N sorts before lowercase c;
    // the four screenshot keys follow by setting name.
    EXPECT_EQ(v.keys(), (QStringList{QStringLiteral("NSLocaleIdentifier"), IncludeDate, Location, Name, Type}));
    for (const QString& key : {Name, Location, IncludeDate, Type})
        EXPECT_EQ(v.value(key), QStringLiteral("<nil>")) << key.toStdString();
    EXPECT_EQ(v.value(QStringLiteral("NSLocaleIdentifier")), Calendar::currentLocaleIdentifier());
}

TEST_F(CrashReportManagerTest, ValuesFollowTheScreenshotSettings)
{
    struct Case {
        const char* key;
        QVariant stored;
        QString reportKey;
        QString expected;
    };
    // Rows for the same setting overwrite each other. include-date accepts a bool or the text
    // "YES", while a number stored as name is not text and reports <nil>.
    const Case cases[] = {
        {"name", QStringLiteral("Bildschirmfoto"), Name, QStringLiteral("Bildschirmfoto")},
        {"name", QVariant(qlonglong(5)), Name, QStringLiteral("<nil>")},  // not a text
        {"location", QStringLiteral("~/Pictures"), Location, QStringLiteral("~/Pictures")},
        {"type", QStringLiteral("jpg"), Type, QStringLiteral("jpg")},
        {"include-date", QVariant(false), IncludeDate, QStringLiteral("NO")},
        {"include-date", QVariant(true), IncludeDate, QStringLiteral("YES")},
        {"include-date", QStringLiteral("YES"), IncludeDate, QStringLiteral("YES")},
        {"include-date", QVariant(), IncludeDate, QStringLiteral("<nil>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        setScreencapture(QString::fromLatin1(c.key), c.stored);
        EXPECT_EQ(values().value(c.reportKey), c.expected);
    }
}

TEST_F(CrashReportManagerTest, HandsEveryPairToTheService)
{
    setScreencapture(QStringLiteral("type"), QStringLiteral("png"));
    CrashReporter& reporter = CrashReporter::sharedInstance();
    // No key: the service stays off, the values are set all the same.
    OVTWCrashReportManager manager(reporter, QString());
    EXPECT_FALSE(reporter.isStarted());
    // customValues shows what the manager handed over, even though the reporter did not start.
    const QMap<QString, QString> given = reporter.customValues();
    EXPECT_EQ(given.value(Type), QStringLiteral("png"));
    EXPECT_EQ(given.value(Name), QStringLiteral("<nil>"));
    EXPECT_TRUE(given.contains(QStringLiteral("NSLocaleIdentifier")));
}

TEST_F(CrashReportManagerTest, ACrashReportCarriesTheValuesButNeverTheKey)
{
    setScreencapture(QStringLiteral("name"), QStringLiteral("Capture"));
    setScreencapture(QStringLiteral("include-date"), QVariant(false));
    const QString key = QStringLiteral("fedcba9876543210fedcba9876543210fedcba98");
    const QString data = makeTempDir(QStringLiteral("data"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Pointing XDG_DATA_HOME at a temporary folder puts the report under data/Tallywick/Logs,
    // where exactly one .crash file is expected.
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    child.setProcessEnvironment(env);
    // The child gets the key, a segv mode and --manager, and must end by crashing within 30
    // seconds.
    child.start(programPath(QStringLiteral("CrashChild")), {key, QStringLiteral("segv"), QStringLiteral("--manager")});
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    const QString folder = data + QStringLiteral("/Tallywick/Logs");
    const QStringList reports = QDir(folder).entryList({QStringLiteral("*.crash")}, QDir::Files);
    ASSERT_EQ(reports.size(), 1);
    const QString report = QString::fromUtf8(readFile(folder + QLatin1Char('/') + reports.first()));
    // Each value is written as an indented "key: value" line. type reads <nil> because SetUp
    // cleared it, and the key passed to the child must not appear anywhere.
    EXPECT_TRUE(report.contains(QStringLiteral("  com.apple.screencapture name: Capture\n")));
    EXPECT_TRUE(report.contains(QStringLiteral("  com.apple.screencapture include-date: NO\n")));
    EXPECT_TRUE(report.contains(QStringLiteral("  com.apple.screencapture type: <nil>\n")));
    EXPECT_TRUE(report.contains(QStringLiteral("  NSLocaleIdentifier: ")));
    EXPECT_FALSE(report.contains(key));
}

} // namespace
