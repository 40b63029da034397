/*
 * Checks the preference store end to end. Values keep their type across a cache reset and land in
 * a plist under the home folder's config tree, and a value written as an invalid QVariant is
 * removed. Two processes writing at the same time lose no keys, and a damaged file is renamed
 * aside, logged and read as empty. Bad domains and values that no property list can hold are
 * refused. Each test clears the in-memory cache first so reads come from disk.
 */
#include "platform/Log.h"
#include "platform/Preferences.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QPoint>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears what earlier tests left cached, so each test reads only the files on disk.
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
    // Stored as a qlonglong, so the comparison after the reload shows the integer type survived,
    // not just the number.
    Preferences::setAppValue("i", QVariant(qlonglong(5)), domain);
    Preferences::setAppValue("s", QStringLiteral("x"), domain);
    Preferences::setAppValue("b", true, domain);
    ASSERT_TRUE(Preferences::appSynchronize(domain));
    // Forces the next reads to come from the file written by appSynchronize.
    Preferences::resetCache();
    EXPECT_EQ(Preferences::copyAppValue("i", domain), QVariant(qlonglong(5)));
    EXPECT_EQ(Preferences::copyAppValue("s", domain), QVariant(QStringLiteral("x")));
    EXPECT_EQ(Preferences::copyAppValue("b", domain), QVariant(true));
    EXPECT_TRUE(QFile::exists(QDir::homePath() + "/.config/Tallywick/Preferences/com.example.roundtrip.plist"));

    // Writing an invalid QVariant deletes the key: after a sync and a reload it reads back as
    // invalid.
    Preferences::setAppValue("s", QVariant(), domain);
    ASSERT_TRUE(Preferences::appSynchronize(domain));
    Preferences::resetCache();
    EXPECT_FALSE(Preferences::copyAppValue("s", domain).isValid());
}

// Two PrefsWriter processes each write 1000 keys with their own prefix to one domain at the same
// time; afterwards every a<i> and b<i> must equal i. A writer that saved an old copy of the file
// over the other's work would show up in missing.
TEST_F(PreferencesTest, TwoProcessesWritingDifferentKeysLoseNothing)
{
    const QString domain = QStringLiteral("com.example.merge");
    const int count = 1000;
    QProcess a, b;
    a.start(tw::test::programPath("PrefsWriter"), {domain, "a", QString::number(count)});
    b.start(tw::test::programPath("PrefsWriter"), {domain, "b", QString::number(count)});
    // Two minutes each; a hang fails the test rather than blocking it.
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
    // Two kinds of damage: XML cut off mid-element, and non-XML bytes. The explicit length of 6
    // keeps the leading NUL, which a plain C string would end at.
    const QByteArray damaged[] = {QByteArray("<?xml version=\"1.0\"?><plist><dict><key>a</key><str"), QByteArray("\x00\x01junk", 6)};
    for (const QByteArray& bytes : damaged) {
        Preferences::resetCache();
        // Removes the copies set aside by earlier rounds, so exactly one match is expected below.
        for (const QString& f : QDir(QFileInfo(path).absolutePath()).entryList({"*.corrupt-*"}))
            QFile::remove(QFileInfo(path).absolutePath() + "/" + f);
        ASSERT_TRUE(tw::test::writeFile(path, bytes));
        EXPECT_FALSE(Preferences::copyAppValue("a", domain).isValid());
        Log::flush();
        EXPECT_TRUE(logger->contains("is damaged"));
        const QStringList aside = QDir(QFileInfo(path).absolutePath()).entryList({"com.example.damaged.plist.corrupt-*"});
        // Exactly one copy is set aside, and it holds the damaged bytes unchanged.
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(tw::test::readFile(QFileInfo(path).absolutePath() + "/" + aside.first()), bytes);

        // The store carries on: a new write makes a sound file.
        Preferences::setAppValue("a", QStringLiteral("fresh"), domain);
        ASSERT_TRUE(Preferences::appSynchronize(domain));
        Preferences::resetCache();
        EXPECT_EQ(Preferences::copyAppValue("a", domain), QVariant(QStringLiteral("fresh")));
        // Removed so the next damaged form is written to an absent file.
        QFile::remove(path);
    }
}

TEST_F(PreferencesTest, RefusesBadDomainsAndNonPropertyListValues)
{
    // A domain that climbs out of the folder, an empty domain, and a QPoint value are each
    // refused.
    EXPECT_FALSE(Preferences::setAppValue("k", 1, QStringLiteral("../escape")));
    EXPECT_FALSE(Preferences::setAppValue("k", 1, QString()));
    EXPECT_FALSE(Preferences::setAppValue("k", QVariant::fromValue(QPoint()), QStringLiteral("com.example.ok")));
}

} // namespace
