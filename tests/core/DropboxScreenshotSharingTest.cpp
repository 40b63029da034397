// The Dropbox screenshot-sharing detection, with fixture Dropbox installations, a fake list of
// running applications and real host.db files.
#include "core/DropboxScreenshotSharing.h"
#include "platform/base/PropertyList.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

using namespace tw::test;

class Dropbox : public ::testing::Test {
protected:
    // Every test starts with no ~/.dropbox folder and a fake process list. That list reports a
    // single Dropbox process, pid 4242, while runningExecutable is set, and no process otherwise.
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
        // The lambda holds this fixture's pointer, so it is removed before the fixture goes away.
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
        // Only the executable path reaches the code under test, so Info.plist, one folder above
        // the executable's folder, has to be found from it.
        EXPECT_TRUE(writeFile(app + "/Contents/Info.plist", PropertyList::toXml(info)));
        EXPECT_TRUE(writeFile(app + "/Contents/MacOS/Dropbox", "#!/bin/sh\n"));
        return app + "/Contents/MacOS/Dropbox";
    }

    // The Linux client's layout: ~/.dropbox-dist/dropbox-lnx.x86_64-<v>/dropbox and VERSION.
    QString linuxApp(const QString& version)
    {
        const QString dist = makeTempDir("dist") + "/dropbox-lnx.x86_64-" + version;
        EXPECT_TRUE(writeFile(dist + "/dropbox", "ELF"));
        // VERSION sits in the folder holding the versioned directory and ends with a newline that
        // must be trimmed for the shortVersion check.
        EXPECT_TRUE(writeFile(QFileInfo(dist).path() + "/VERSION", version.toUtf8() + "\n"));
        return dist + "/dropbox";
    }

    void writeHostDb(const QByteArray& contents)
    {
        // The file is written to the real home directory, which SetUp and TearDown clear.
        ASSERT_TRUE(writeFile(QDir::homePath() + "/.dropbox/host.db", contents));
    }

    QString apps;
    // Empty means the fake list reports no Dropbox process.
    QString runningExecutable;
};

TEST_F(Dropbox, RunningApplicationNeedsBothVersionsAtLeast240)
{
    // CFBundleVersion and CFBundleShortVersionString must each be 2.4.0 or later. Text before the
    // number is tolerated, and either value missing rejects. 2.3.99 fails on its second part (3
    // below 4), and 2.4.0b1 is rejected.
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
            // The pid comes from the fake process list.
            EXPECT_EQ(app->pid, 4242);
        }
    }
    runningExecutable.clear();
    EXPECT_FALSE(RunningDropboxApplication());
}

TEST_F(Dropbox, LinuxClientVersionFile)
{
    // Without Info.plist the VERSION file decides: 190.4.6383 passes and 2.2.0 does not.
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

    // Non-ASCII text checks that the decoded bytes are taken as UTF-8.
    const QByteArray path = "/home/ünïcode/Dropbox";
    // The second line holds the folder in base64, and a missing final newline is fine. A single
    // line, undecodable text or non-UTF-8 bytes give an invalid URL.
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
    // Sharing needs a running client of at least 2.4.0, a host.db naming the folder, and a
    // Screenshots directory inside it; 2.10.0 passes since 10 is compared with 4 as a number.
    const QString folder = makeTempDir("Dropbox");
    writeHostDb("key\n" + folder.toUtf8().toBase64() + "\n");
    runningExecutable = bundleApp("2.10.0", "2.10.0");

    EXPECT_FALSE(IsDropboxScreenshotSharingPossible()) << "no Screenshots folder";
    // A plain file named Screenshots is not enough.
    ASSERT_TRUE(writeFile(folder + "/Screenshots", "a file, not a folder"));
    EXPECT_FALSE(IsDropboxScreenshotSharingPossible());
    // The file has to go before a directory of that name can be made.
    QFile::remove(folder + "/Screenshots");
    ASSERT_TRUE(QDir().mkpath(folder + "/Screenshots"));
    EXPECT_TRUE(IsDropboxScreenshotSharingPossible());

    runningExecutable.clear();
    EXPECT_FALSE(IsDropboxScreenshotSharingPossible()) << "client not running";
    // The client is restored, so the one-line host.db alone causes the failure.
    runningExecutable = bundleApp("2.10.0", "2.10.0");
    writeHostDb("only one line");
    EXPECT_FALSE(IsDropboxScreenshotSharingPossible()) << "no Dropbox folder";
}

} // namespace
