#include "platform/base/Log.h"
#include "platform/settings/Preferences.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QPoint>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Preferences::resetCache();
        logger = std::make_shared<RecordingLogger>();
        Log::addLogger(logger);
    }
    void TearDown() override { Log::removeLogger(logger); }
    std::shared_ptr<RecordingLogger> logger;
};

TEST_F(PreferencesTest, ValuesSurviveAReloadWithTheirTypes)
{
    const QString domain = QStringLiteral("com.example.roundtrip");
    Preferences::setAppValue("i", QVariant(qlonglong(5)), domain);
    Preferences::setAppValue("s", QStringLiteral("x"), domain);
    Preferences::setAppValue("b", true, domain);
    ASSERT_TRUE(Preferences::appSynchronize(domain));
    Preferences::resetCache();
    EXPECT_EQ(Preferences::copyAppValue("i", domain), QVariant(qlonglong(5)));
    EXPECT_EQ(Preferences::copyAppValue("s", domain), QVariant(QStringLiteral("x")));
    EXPECT_EQ(Preferences::copyAppValue("b", domain), QVariant(true));
    EXPECT_TRUE(QFile::exists(QDir::homePath() + "/.config/Tallywick/Preferences/com.example.roundtrip.plist"));

    Preferences::setAppValue("s", QVariant(), domain);
    ASSERT_TRUE(Preferences::appSynchronize(domain));
    Preferences::resetCache();
    EXPECT_FALSE(Preferences::copyAppValue("s", domain).isValid());
}

TEST_F(PreferencesTest, TwoProcessesWritingDifferentKeysLoseNothing)
{
    const QString domain = QStringLiteral("com.example.merge");
    const int count = 1000;
    QProcess a, b;
    a.start(tw::test::programPath("PrefsWriter"), {domain, "a", QString::number(count)});
    b.start(tw::test::programPath("PrefsWriter"), {domain, "b", QString::number(count)});
    ASSERT_TRUE(a.waitForFinished(120000));
    ASSERT_TRUE(b.waitForFinished(120000));
    ASSERT_EQ(a.exitCode(), 0) << a.readAllStandardError().constData();
    ASSERT_EQ(b.exitCode(), 0) << b.readAllStandardError().constData();

    Preferences::resetCache();
    const QVariantMap all = Preferences::copyAllValues(domain);
    int missing = 0;
    for (int i = 0; i < count; ++i) {
        missing += all.value("a" + QString::number(i)) != QVariant(qlonglong(i));
        missing += all.value("b" + QString::number(i)) != QVariant(qlonglong(i));
    }
    EXPECT_EQ(missing, 0);
}

TEST_F(PreferencesTest, ADamagedFileIsSetAsideLoggedAndReadAsEmpty)
{
    const QString domain = QStringLiteral("com.example.damaged");
    const QString path = Preferences::domainPath(domain);
    const QByteArray damaged[] = {QByteArray("<?xml version=\"1.0\"?><plist><dict><key>a</key><str"), QByteArray("\x00\x01junk", 6)};
    for (const QByteArray& bytes : damaged) {
        Preferences::resetCache();
        for (const QString& f : QDir(QFileInfo(path).absolutePath()).entryList({"*.corrupt-*"}))
            QFile::remove(QFileInfo(path).absolutePath() + "/" + f);
        ASSERT_TRUE(tw::test::writeFile(path, bytes));
        EXPECT_FALSE(Preferences::copyAppValue("a", domain).isValid());
        Log::flush();
        EXPECT_TRUE(logger->contains("is damaged"));
        const QStringList aside = QDir(QFileInfo(path).absolutePath()).entryList({"com.example.damaged.plist.corrupt-*"});
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(tw::test::readFile(QFileInfo(path).absolutePath() + "/" + aside.first()), bytes);

        // The store carries on: a new write makes a sound file.
        Preferences::setAppValue("a", QStringLiteral("fresh"), domain);
        ASSERT_TRUE(Preferences::appSynchronize(domain));
        Preferences::resetCache();
        EXPECT_EQ(Preferences::copyAppValue("a", domain), QVariant(QStringLiteral("fresh")));
        QFile::remove(path);
    }
}

// A domain file another user's process cannot read (mode 0600, someone else's) must not be
// replaced by that process's own keys: the owner's keys would all be lost.
TEST_F(PreferencesTest, AFileThatCannotBeReadIsNeverReplaced)
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
        GTEST_SKIP() << "needs root and setpriv to run the writer as another user";
    const QString domain = QStringLiteral("com.example.unreadable");
    Preferences::setAppValue("kept", QStringLiteral("by the owner"), domain);
    ASSERT_TRUE(Preferences::appSynchronize(domain));
    const QString path = Preferences::domainPath(domain);
    const QByteArray before = tw::test::readFile(path);

    // The other user may enter the folders, write in the preferences folder and take the
    // lock, but not read the domain file.
    for (QString dir = QFileInfo(path).absolutePath(); dir != QDir::tempPath() && dir != "/"; dir = QFileInfo(dir).absolutePath())
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0777), 0) << dir.toStdString();
    ASSERT_EQ(::chmod(QFile::encodeName(path + ".lock").constData(), 0666), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);

    QProcess writer;
    writer.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", tw::test::programPath("PrefsWriter"),
                             domain, "other", "1"});
    ASSERT_TRUE(writer.waitForFinished(60000));
    EXPECT_NE(writer.exitCode(), 0) << "the writer cannot have synchronized";
    EXPECT_EQ(tw::test::readFile(path), before);
    Preferences::resetCache();
    EXPECT_EQ(Preferences::copyAppValue("kept", domain), QVariant(QStringLiteral("by the owner")));
}

TEST_F(PreferencesTest, RefusesBadDomainsAndNonPropertyListValues)
{
    EXPECT_FALSE(Preferences::setAppValue("k", 1, QStringLiteral("../escape")));
    EXPECT_FALSE(Preferences::setAppValue("k", 1, QString()));
    EXPECT_FALSE(Preferences::setAppValue("k", QVariant::fromValue(QPoint()), QStringLiteral("com.example.ok")));
}

} // namespace
