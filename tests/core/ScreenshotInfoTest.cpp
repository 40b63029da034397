#include "core/ScreenshotInfo.h"
#include "platform/files/FileManager.h"
#include "platform/base/Log.h"
#include "support/TestEnvironment.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {

TEST(ScreenshotInfo, ReadsAttributesWithACreationDate)
{
    const QString path = tw::test::makeTempDir() + "/Screenshot 1.png";
    ASSERT_TRUE(tw::test::writeFile(path, "png"));
    ScreenshotInfo info(QUrl::fromLocalFile(path), false, 1);
    ASSERT_TRUE(info.fileAttributes().has_value());
    EXPECT_EQ(info.fileAttributes()->value(NSFileSize).toLongLong(), 3);
    EXPECT_TRUE(info.fileCreationDate().isValid());
    EXPECT_LT(qAbs(info.fileCreationDate().secsTo(QDateTime::currentDateTimeUtc())), 60);
}

TEST(ScreenshotInfo, AMissingFileGivesNoAttributesAndOneErrorLine)
{
    auto logger = std::make_shared<RecordingLogger>();
    Log::addLogger(logger);
    ScreenshotInfo info(QUrl::fromLocalFile("/nonexistent/shot.png"), true, 2);
    Log::removeLogger(logger);
    EXPECT_FALSE(info.fileAttributes().has_value());
    ASSERT_EQ(logger->messages().size(), 1u);
    EXPECT_TRUE(logger->texts().first().startsWith("Could not get file attributes for '/nonexistent/shot.png'.  "));
    EXPECT_EQ(logger->messages().front().flag, LogFlagError);
    EXPECT_EQ(info.notificationDictionary().keys(), (QStringList{"filePath", "isTouchBarShot", "screenNum"}));
}

TEST(ScreenshotInfo, DictionaryRoundTripKeepsEverything)
{
    const QString path = tw::test::makeTempDir() + "/shot.png";
    ASSERT_TRUE(tw::test::writeFile(path, "x"));
    auto original = ScreenshotInfo(QUrl::fromLocalFile(path), true, 3).screenshotInfoWithNewTargetFilePath("/tmp/new name.jpg");
    const auto back = ScreenshotInfo::fromNotificationDictionary(original->notificationDictionary());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->fileURL(), original->fileURL());
    EXPECT_EQ(back->screenNumber(), 3);
    EXPECT_TRUE(back->isTouchBarShot());
    EXPECT_EQ(back->targetFilePath(), QStringLiteral("/tmp/new name.jpg"));
    EXPECT_EQ(back->fileAttributes(), original->fileAttributes());

    const auto moved = original->screenshotInfoWithNewFileURL(QUrl::fromLocalFile(path));
    EXPECT_TRUE(moved->targetFilePath().isNull());
    EXPECT_EQ(moved->screenNumber(), 3);
}

TEST(ScreenshotInfo, MalformedDictionariesGiveNoRecordOrDefaults)
{
    struct Case {
        const char* what;
        QVariantMap dictionary;
        bool record;
    };
    const Case cases[] = {
        {"empty", {}, false},
        {"number path", {{"filePath", 12LL}}, false},
        {"empty path", {{"filePath", QString()}}, false},
        {"relative path", {{"filePath", QStringLiteral("shot.png")}}, false},
        {"list path", {{"filePath", QVariantList{QStringLiteral("/a")}}}, false},
        {"only path", {{"filePath", QStringLiteral("/a.png")}}, true},
        {"wrong optional types", {{"filePath", QStringLiteral("/a.png")}, {"newFilePath", 3LL}, {"screenNum", QStringLiteral("2")},
                                  {"isTouchBarShot", QStringLiteral("YES")}, {"fileAttributes", QStringLiteral("x")}}, true},
    };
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
    EXPECT_EQ(info->launchArguments(),
              (QStringList{"-filePath", "/pics/Screen Shot.png", "-screenNum", "2", "-isTouchBarShot", "0", "-newFilePath", "/pics/new.png"}));
    ScreenshotInfo bar(QUrl::fromLocalFile("/pics/bar.png"), true, 1);
    EXPECT_EQ(bar.launchArguments(), (QStringList{"-filePath", "/pics/bar.png", "-screenNum", "1", "-isTouchBarShot", "1"}));
}

} // namespace
