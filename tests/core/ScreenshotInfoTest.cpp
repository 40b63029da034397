/*
 * Exercises ScreenshotInfo through its public surface: reading file attributes when it is built
 * from a local file URL, logging when they cannot be read, round-tripping through the notification
 * dictionary, leaving out dates that a property list cannot hold, rejecting malformed
 * dictionaries, and building launch arguments. Files come from the test support helpers in fresh
 * temp folders. A RecordingLogger is added to Log before the object under test is built and
 * removed afterwards, because the messages being checked are produced during construction.
 */
#include "core/ScreenshotInfo.h"
#include "platform/files/FileManager.h"
#include "platform/base/Log.h"
#include "platform/base/PropertyList.h"
#include "support/TestEnvironment.h"

#include <QDateTime>
#include <QFile>
#include <gtest/gtest.h>

namespace {

TEST(ScreenshotInfo, ReadsAttributesWithACreationDate)
{
    const QString path = tw::test::makeTempDir() + "/Screenshot 1.png";
    ASSERT_TRUE(tw::test::writeFile(path, "png"));
    ScreenshotInfo info(QUrl::fromLocalFile(path), false, 1);
    ASSERT_TRUE(info.fileAttributes().has_value());
    // The file holds the three bytes "png", so the reported size must be exactly 3.
    EXPECT_EQ(info.fileAttributes()->value(NSFileSize).toLongLong(), 3);
    EXPECT_TRUE(info.fileCreationDate().isValid());
    // qAbs allows the creation time to fall on either side of now, within one minute.
    EXPECT_LT(qAbs(info.fileCreationDate().secsTo(QDateTime::currentDateTimeUtc())), 60);
}

TEST(ScreenshotInfo, AMissingFileGivesNoAttributesAndOneErrorLine)
{
    auto logger = std::make_shared<RecordingLogger>();
    Log::addLogger(logger);
    ScreenshotInfo info(QUrl::fromLocalFile("/nonexistent/shot.png"), true, 2);
    Log::removeLogger(logger);
    EXPECT_FALSE(info.fileAttributes().has_value());
    // A single failed lookup must give exactly one line, flagged as an error.
    ASSERT_EQ(logger->messages().size(), 1u);
    EXPECT_TRUE(logger->texts().first().startsWith("Could not get file attributes for '/nonexistent/shot.png'.  "));
    EXPECT_EQ(logger->messages().front().flag, LogFlagError);
    // With no attributes and no target path, only these three keys are written, in QVariantMap's
    // sorted key order.
    EXPECT_EQ(info.notificationDictionary().keys(), (QStringList{"filePath", "isTouchBarShot", "screenNum"}));
}

TEST(ScreenshotInfo, DictionaryRoundTripKeepsEverything)
{
    const QString path = tw::test::makeTempDir() + "/shot.png";
    ASSERT_TRUE(tw::test::writeFile(path, "x"));
    // The target path contains a space, to show that it survives the dictionary unchanged.
    auto original = ScreenshotInfo(QUrl::fromLocalFile(path), true, 3).screenshotInfoWithNewTargetFilePath("/tmp/new name.jpg");
    const auto back = ScreenshotInfo::fromNotificationDictionary(original->notificationDictionary());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->fileURL(), original->fileURL());
    EXPECT_EQ(back->screenNumber(), 3);
    EXPECT_TRUE(back->isTouchBarShot());
    EXPECT_EQ(back->targetFilePath(), QStringLiteral("/tmp/new name.jpg"));
    EXPECT_EQ(back->fileAttributes(), original->fileAttributes());

    // Swapping the file URL drops any target path but keeps the screen number.
    const auto moved = original->screenshotInfoWithNewFileURL(QUrl::fromLocalFile(path));
    EXPECT_TRUE(moved->targetFilePath().isNull());
    EXPECT_EQ(moved->screenNumber(), 3);
}

TEST(ScreenshotInfo, DatesAPropertyListCannotHoldAreLeftOutOfTheDictionary)
{
    auto logger = std::make_shared<RecordingLogger>();
    Log::addLogger(logger);
    const QString path = tw::test::makeTempDir() + "/shot.png";
    ASSERT_TRUE(tw::test::writeFile(path, "x"));
    // Per the table, dates up to 1932-06-01 and from 2070 on must be dropped, while 1934 through
    // 2068-06-01 must be kept.
    const QDateTime in1932 = QDateTime(QDate(1932, 6, 1), QTime(0, 0), Qt::UTC);
    const QDateTime in2068 = QDateTime(QDate(2068, 6, 1), QTime(0, 0), Qt::UTC);
    const struct {
        QDateTime modified;
        bool sent;
    } cases[] = {
        {QDateTime(QDate(1920, 1, 1), QTime(0, 0), Qt::UTC), false},
        {in1932, false},
        {QDateTime(QDate(1934, 1, 1), QTime(0, 0), Qt::UTC), true},
        {in2068, true},
        {QDateTime(QDate(2070, 1, 1), QTime(0, 0), Qt::UTC), false},
        {QDateTime(QDate(2100, 1, 1), QTime(0, 0), Qt::UTC), false},
    };
    for (const auto& c : cases) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // setFileTime needs an open file, hence the ReadWrite open before it.
        ASSERT_TRUE(file.setFileTime(c.modified, QFileDevice::FileModificationTime));
        file.close();
        // Cleared each pass so that the warning count below covers this date only.
        logger->clear();
        const ScreenshotInfo info(QUrl::fromLocalFile(path), false, 1);
        ASSERT_TRUE(info.fileAttributes());
        // Guards that the file system stored the exact time, so each case really tests its own
        // date.
        ASSERT_EQ(info.fileAttributes()->value(NSFileModificationDate).toDateTime(), c.modified);
        const QVariantMap dictionary = info.notificationDictionary();
        const QVariantMap sent = dictionary.value("fileAttributes").toMap();
        const std::string what = c.modified.toString(Qt::ISODate).toStdString();
        // The rest of the attributes still travel, and the whole dictionary can be posted.
        EXPECT_EQ(sent.contains(NSFileModificationDate), c.sent) << what;
        // The size is checked in every case, to show that dropping the date does not drop the
        // other attributes.
        EXPECT_EQ(sent.value(NSFileSize), info.fileAttributes()->value(NSFileSize)) << what;
        EXPECT_FALSE(PropertyList::toXml(dictionary).isEmpty()) << what;
        // Flushed before counting, so the check sees the lines logged while building this case's
        // dictionary.
        Log::flush();
        // Exactly one warning for a dropped date and none for a kept one; the joined log is
        // printed if this fails.
        EXPECT_EQ(logger->texts().filter("cannot be sent to the Tallywick app; it is left out.").size(), c.sent ? 0 : 1)
            << what << logger->texts().join('\n').toStdString();
    }
    Log::removeLogger(logger);
}

TEST(ScreenshotInfo, MalformedDictionariesGiveNoRecordOrDefaults)
{
    // record says whether fromNotificationDictionary should give a record at all.
    struct Case {
        const char* what;
        QVariantMap dictionary;
        bool record;
    };
    // Only an absolute filePath string is required; an optional value of the wrong type, or a
    // relative target, still gives a record with that field at its default.
    const Case cases[] = {
        {"empty", {}, false},
        {"number path", {{"filePath", 12LL}}, false},
        {"empty path", {{"filePath", QString()}}, false},
        {"relative path", {{"filePath", QStringLiteral("shot.png")}}, false},
        {"list path", {{"filePath", QVariantList{QStringLiteral("/a")}}}, false},
        {"only path", {{"filePath", QStringLiteral("/a.png")}}, true},
        {"wrong optional types", {{"filePath", QStringLiteral("/a.png")}, {"newFilePath", 3LL}, {"screenNum", QStringLiteral("2")},
                                  {"isTouchBarShot", QStringLiteral("YES")}, {"fileAttributes", QStringLiteral("x")}}, true},
        // Taken from the working folder of whoever reads it otherwise.
        {"relative target", {{"filePath", QStringLiteral("/a.png")}, {"newFilePath", QStringLiteral("elsewhere/b.png")}}, true},
        {"dot target", {{"filePath", QStringLiteral("/a.png")}, {"newFilePath", QStringLiteral("./b.png")}}, true},
    };
    // Every record the table accepts must show the defaults: screen 0, not a Touch Bar shot, a
    // null target and no attributes.
    for (const Case& c : cases) {
        const auto info = ScreenshotInfo::fromNotificationDictionary(c.dictionary);
        EXPECT_EQ(bool(info), c.record) << c.what;
        if (info) {
            EXPECT_EQ(info->screenNumber(), 0) << c.what;
            EXPECT_FALSE(info->isTouchBarShot()) << c.what;
            EXPECT_TRUE(info->targetFilePath().isNull()) << c.what;
            EXPECT_FALSE(info->fileAttributes().has_value()) << c.what;
        }
    }
}

TEST(ScreenshotInfo, LaunchArgumentsInOrder)
{
    auto info = ScreenshotInfo(QUrl::fromLocalFile("/pics/Screen Shot.png"), false, 2)
                    .screenshotInfoWithNewTargetFilePath("/pics/new.png");
    // The pairs come in a fixed order, the flag is written as "0" or "1", and a path with a space
    // stays one argument.
    EXPECT_EQ(info->launchArguments(),
              (QStringList{"-filePath", "/pics/Screen Shot.png", "-screenNum", "2", "-isTouchBarShot", "0", "-newFilePath", "/pics/new.png"}));
    ScreenshotInfo bar(QUrl::fromLocalFile("/pics/bar.png"), true, 1);
    // Without a target path, the -newFilePath pair is left out entirely.
    EXPECT_EQ(bar.launchArguments(), (QStringList{"-filePath", "/pics/bar.png", "-screenNum", "1", "-isTouchBarShot", "1"}));
}

} // namespace
