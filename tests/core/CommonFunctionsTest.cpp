// Support e-mail, the feedback text and the Dropbox screenshot-sharing detection, with
// fixture Dropbox installations, a fake list of running applications and real host.db files.
#include "BuildSettings.h"
#include "core/AppUserDefaults.h"
#include "core/CommonFunctions.h"
#include "platform/base/PropertyList.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace tw::test;

// Splits on carriage returns, the line ending the feedback text uses. Each line ends with one, so
// the split leaves a trailing empty piece, which is checked and dropped: "a" followed by two
// carriage returns gives "a" and one empty line.
QStringList linesOf(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\r'));
    EXPECT_EQ(lines.takeLast(), QString()) << "every line ends with a carriage return";
    return lines;
}

// A fixed system description, so line formatting is checked apart from the host. One screen and
// one language give the singular forms, and no screenshot-tool field is set, which leaves the last
// line empty.
FeedbackSystemInfo sampleInfo()
{
    FeedbackSystemInfo info;
    info.bundleVersion = "1.2.3";
    info.revision = "abc123";
    info.operatingSystemVersion = "Version 12";
    info.screenCount = 1;
    info.localeIdentifier = "en_US";
    info.preferredLanguages = QStringList{"en"};
    info.mediumTimeFormat = "h:mm:ss a";
    return info;
}

TEST(SupportEmail, MailtoURLCarriesSubjectAndBodyExactly)
{
    const QString subject = "Tallywick Feedback";
    const QString body = "a & b = c + d?\r\r---\r100% \"quoted\" #x é";
    const QUrl url = SupportEmailURL(subject, body);
    ASSERT_TRUE(url.isValid());
    EXPECT_EQ(url.scheme(), "mailto");
    EXPECT_EQ(url.path(), QStringLiteral(TALLYWICK_SUPPORT_EMAIL));
    const QUrlQuery query(url);
    // Fully decoding the query must give back both values unchanged, including ampersand, equals,
    // plus, question mark, carriage returns, percent, quote, hash and the accented letter.
    const auto items = query.queryItems(QUrl::FullyDecoded);
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items.at(0), qMakePair(QString("subject"), subject));
    EXPECT_EQ(items.at(1), qMakePair(QString("body"), body));
    // Delimiters inside values are encoded, so no mail program splits them.
    const QByteArray encoded = url.toEncoded();
    // Spaces appear as %20 and the literal plus as %2B, so the two stay distinct.
    EXPECT_TRUE(encoded.contains("subject=Tallywick%20Feedback&body=a%20%26%20b%20%3D%20c%20%2B%20d%3F%0D%0D---%0D"))
        << encoded.constData();
}

TEST(Feedback, BodyIsSeparatorThenSystemInformation)
{
    const QString body = FeedbackEmailBody();
    // Two empty lines and a --- separator come before the seven system lines, giving 3 + 7 pieces
    // after splitting.
    EXPECT_TRUE(body.startsWith("\r\r---\rTallywick version ")) << qPrintable(body);
    EXPECT_EQ(linesOf(body).size(), 3 + 7);
}

TEST(Feedback, SevenLinesInOrder)
{
    FeedbackSystemInfo info = sampleInfo();
    // Two screens select the plural display line; with no screenshot-tool field set, the seventh
    // line is empty.
    info.screenCount = 2;
    const QStringList lines = linesOf(FeedbackSystemInfoText(info));
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines.at(0), "Tallywick version 1.2.3 (abc123)");
    EXPECT_EQ(lines.at(1), "Mac OS X Version 12");
    EXPECT_EQ(lines.at(2), "2 displays");
    EXPECT_EQ(lines.at(3), "NSLocaleIdentifier: en_US");
    EXPECT_EQ(lines.at(4), "Language Prefs: en");
    EXPECT_EQ(lines.at(5), "Med Time Format: \"h:mm:ss a\"");
    EXPECT_EQ(lines.at(6), "");
}

TEST(Feedback, DisplayAndLanguageLines)
{
    FeedbackSystemInfo info = sampleInfo();
    const struct {
        qint64 screens;
        QString line;
    } displays[] = {{1, "1 display"}, {0, "0 displays"}, {3, "3 displays"}};
    for (const auto& d : displays) {
        info.screenCount = d.screens;
        EXPECT_EQ(linesOf(FeedbackSystemInfoText(info)).at(2), d.line);
    }
    // Five languages are cut to the first three, joined by a comma and a space; two are listed as
    // they are, and an emptied optional leaves nothing after the label.
    info.preferredLanguages = QStringList{"de", "fr", "it", "es", "pt"};
    EXPECT_EQ(linesOf(FeedbackSystemInfoText(info)).at(4), "Language Prefs: de, fr, it");
    info.preferredLanguages = QStringList{"de", "fr"};
    EXPECT_EQ(linesOf(FeedbackSystemInfoText(info)).at(4), "Language Prefs: de, fr");
    info.preferredLanguages.reset();
    EXPECT_EQ(linesOf(FeedbackSystemInfoText(info)).at(4), "Language Prefs: ");
}

TEST(Feedback, CustomScreencaptureLine)
{
    FeedbackSystemInfo info = sampleInfo();
    // Only fields that are set appear, in the order name, type, location, include-date, with text
    // quoted and the flag written YES or NO; here name and location are unset and left out.
    info.screencaptureType = "jpg";
    info.screencaptureIncludeDate = false;
    EXPECT_EQ(linesOf(FeedbackSystemInfoText(info)).at(6),
              "Custom Screencapture Prefs: type = \"jpg\" include-date = NO");
    info.screencaptureName = "Bildschirmfoto";
    info.screencaptureLocation = "/home/u/Shots";
    info.screencaptureIncludeDate = true;
    EXPECT_EQ(linesOf(FeedbackSystemInfoText(info)).at(6),
              "Custom Screencapture Prefs: name = \"Bildschirmfoto\" type = \"jpg\" location = \"/home/u/Shots\" "
              "include-date = YES");
}

TEST(Feedback, GathersFromTheScreenshotToolsSettingsAndEnvironment)
{
    // This test reads the real sources: the shared screenshot-tool store, the LANGUAGE and LC_ALL
    // variables and the screen list.
    AppUserDefaults& screencapture = AppUserDefaults::sharedScreencaptureDefaults();
    screencapture.setObject(QString("jpg"), "type");
    screencapture.setBool(false, "include-date");
    // The colon-separated LANGUAGE list supplies the languages, cut to three below. LC_ALL
    // supplies the locale: its encoding suffix is dropped to give de_DE, and its time format is
    // HH:mm:ss.
    setenv("LANGUAGE", "de:fr:it:es:pt", 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);

    const QStringList lines = linesOf(FeedbackSystemInfoText());
    ASSERT_EQ(lines.size(), 7);
    EXPECT_TRUE(lines.at(0).startsWith("Tallywick version ")) << qPrintable(lines.at(0));
    EXPECT_TRUE(lines.at(0).endsWith(QStringLiteral(" (" TALLYWICK_REVISION ")"))) << qPrintable(lines.at(0));
    EXPECT_EQ(lines.at(2), "1 display");  // the offscreen platform has one screen
    EXPECT_EQ(lines.at(3), "NSLocaleIdentifier: de_DE");
    EXPECT_EQ(lines.at(4), "Language Prefs: de, fr, it");
    EXPECT_EQ(lines.at(5), "Med Time Format: \"HH:mm:ss\"");
    EXPECT_EQ(lines.at(6), "Custom Screencapture Prefs: type = \"jpg\" include-date = NO");

    // The shared store and the environment are process-wide, so they are reset for the tests that
    // run after this one.
    screencapture.removeObjectForKey("type");
    screencapture.removeObjectForKey("include-date");
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
}

// Dropbox ----------------------------------------------------------------------------------

class Dropbox : public ::testing::Test {
protected:
    // Each test starts without a host.db and with a fake process list. That list reports one
    // Dropbox process, pid 4242, while runningExecutable is non-empty, and nothing for any other
    // identifier.
    void SetUp() override
    {
        apps = makeTempDir("apps");
        QDir(QDir::homePath() + "/.dropbox").removeRecursively();
        SetRunningApplicationsProviderForTesting([this](const QString& identifier) {
            QList<RunningApplication> list;
            if (identifier == DropboxBundleIdentifier && !runningExecutable.isEmpty())
                list << RunningApplication{4242, DropboxBundleIdentifier, runningExecutable};
            return list;
        });
    }
    void TearDown() override
    {
        // The provider captures this fixture, so it is cleared before the fixture is destroyed.
        SetRunningApplicationsProviderForTesting({});
        QDir(QDir::homePath() + "/.dropbox").removeRecursively();
    }

    // An X.app bundle with the given Info values (null: absent); returns its executable.
    QString bundleApp(const QString& version, const QString& shortVersion)
    {
        const QString app = makeTempDir("apps") + "/Dropbox.app";
        QVariantMap info{{"CFBundleIdentifier", DropboxBundleIdentifier}};
        if (!version.isNull())
            info.insert("CFBundleVersion", version);
        if (!shortVersion.isNull())
            info.insert("CFBundleShortVersionString", shortVersion);
        // The fake process list hands over only the executable path, so the code under test has to
        // find Info.plist from there.
        EXPECT_TRUE(writeFile(app + "/Contents/Info.plist", PropertyList::toXml(info)));
        EXPECT_TRUE(writeFile(app + "/Contents/MacOS/Dropbox", "#!/bin/sh\n"));
        return app + "/Contents/MacOS/Dropbox";
    }

    // The Linux client's layout: ~/.dropbox-dist/dropbox-lnx.x86_64-<v>/dropbox and VERSION.
    QString linuxApp(const QString& version)
    {
        // VERSION goes in the parent of the versioned folder and ends with a newline, which the
        // reader has to trim, as LinuxClientVersionFile shows.
        const QString dist = makeTempDir("dist") + "/dropbox-lnx.x86_64-" + version;
        EXPECT_TRUE(writeFile(dist + "/dropbox", "ELF"));
        EXPECT_TRUE(writeFile(QFileInfo(dist).path() + "/VERSION", version.toUtf8() + "\n"));
        return dist + "/dropbox";
    }

    void writeHostDb(const QByteArray& contents)
    {
        ASSERT_TRUE(writeFile(QDir::homePath() + "/.dropbox/host.db", contents));
    }

    QString apps;
    // Empty means no Dropbox process is running.
    QString runningExecutable;
};

TEST_F(Dropbox, RunningApplicationNeedsBothVersionsAtLeast240)
{
    // Both Info values must be at least 2.4.0. A leading word such as "Dropbox " is tolerated, and
    // either value missing rejects. 2.3.99 is below 2.4.0 because the second parts compare 3
    // against 4, and 2.4.0b1 is rejected.
    const struct {
        QString version;
        QString shortVersion;
        bool accepted;
    } cases[] = {
        {"2.3.9", "2.3.9", false},
        {"2.4.0", "Dropbox 2.4.0", true},
        {"Dropbox 3.0", "2.4.1", true},
        {"2.4.0", "2.3.99", false},
        {QString(), "2.4.0", false},
        {"2.4.0", QString(), false},
        {"2.4.0b1", "2.4.0", false},
    };
    for (const auto& c : cases) {
        runningExecutable = bundleApp(c.version, c.shortVersion);
        const std::optional<RunningApplication> app = RunningDropboxApplication();
        EXPECT_EQ(app.has_value(), c.accepted) << qPrintable(c.version) << " / " << qPrintable(c.shortVersion);
        if (app) {
            EXPECT_EQ(app->pid, 4242);
        }
    }
    runningExecutable.clear();
    EXPECT_FALSE(RunningDropboxApplication());
}

TEST_F(Dropbox, LinuxClientVersionFile)
{
    // Without Info.plist the VERSION file decides: 190.4.6383 passes and 2.2.0 falls below 2.4.0.
    runningExecutable = linuxApp("190.4.6383");
    EXPECT_TRUE(RunningDropboxApplication());
    EXPECT_EQ(DropboxApplicationVersions(RunningApplication{1, DropboxBundleIdentifier, runningExecutable}).shortVersion,
              "190.4.6383");
    runningExecutable = linuxApp("2.2.0");
    EXPECT_FALSE(RunningDropboxApplication());
    // No version anywhere counts as older.
    runningExecutable = apps + "/bare/dropbox";
    ASSERT_TRUE(writeFile(runningExecutable, "ELF"));
    EXPECT_FALSE(RunningDropboxApplication());
}

TEST_F(Dropbox, FolderFromSecondLineOfHostDatabase)
{
    EXPECT_EQ(DropboxHostDatabaseURL().toLocalFile(), QDir::homePath() + "/.dropbox/host.db");
    EXPECT_FALSE(DropboxFolderURL().isValid()) << "no host.db";

    // The non-ASCII path checks that the decoded bytes are read as UTF-8.
    const QByteArray path = "/home/ünïcode/Dropbox";
    // The folder is the base64 text on the second line, and the final newline is optional. A
    // single line, text with nothing decodable, or bytes that are not UTF-8 give no folder.
    const struct {
        QByteArray contents;
        QString folder;  // empty: none
    } cases[] = {
        {"0123456789abcdef\n" + path.toBase64() + "\n", QString::fromUtf8(path)},
        {"0123456789abcdef\n" + path.toBase64(), QString::fromUtf8(path)},
        {"0123456789abcdef", QString()},
        // Stray characters are skipped on the second try.
        {"x\n" + path.toBase64().insert(4, "*!").insert(10, " ") + "\n", QString::fromUtf8(path)},
        {"x\n!!!!\n", QString()},
        // Not UTF-8 after decoding.
        {"x\n" + QByteArray("\xff\xfe\xfd").toBase64() + "\n", QString()},
    };
    for (const auto& c : cases) {
        writeHostDb(c.contents);
        const QUrl url = DropboxFolderURL();
        if (c.folder.isEmpty())
            EXPECT_FALSE(url.isValid()) << c.contents.constData() << " gave " << qPrintable(url.toString());
        else
            EXPECT_EQ(url.toLocalFile(), c.folder) << c.contents.constData();
    }
}

TEST_F(Dropbox, ScreenshotSharingPossibleOnlyWithClientAndScreenshotsFolder)
{
    // Sharing needs a running client of at least 2.4.0, a host.db whose second line names the
    // folder, and a Screenshots directory in it. 2.10.0 passes because parts compare as numbers,
    // 10 against 4, not as text.
    const QString folder = makeTempDir("Dropbox");
    writeHostDb("key\n" + folder.toUtf8().toBase64() + "\n");
    runningExecutable = bundleApp("2.10.0", "2.10.0");

    EXPECT_FALSE(IsDropboxScreenshotSharingPossible()) << "no Screenshots folder";
    // A regular file named Screenshots does not count as the folder.
    ASSERT_TRUE(writeFile(folder + "/Screenshots", "a file, not a folder"));
    EXPECT_FALSE(IsDropboxScreenshotSharingPossible());
    // The file is removed first, since it would block creating a directory of the same name.
    QFile::remove(folder + "/Screenshots");
    ASSERT_TRUE(QDir().mkpath(folder + "/Screenshots"));
    EXPECT_TRUE(IsDropboxScreenshotSharingPossible());

    runningExecutable.clear();
    EXPECT_FALSE(IsDropboxScreenshotSharingPossible()) << "client not running";
    runningExecutable = bundleApp("2.10.0", "2.10.0");
    // A one-line host.db names no folder, so sharing fails even with the client running.
    writeHostDb("only one line");
    EXPECT_FALSE(IsDropboxScreenshotSharingPossible()) << "no Dropbox folder";
}

} // namespace
