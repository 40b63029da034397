/*
 * Checks AppUserDefaults, a settings store for one bundle identifier that lays written values over
 * a registered table of defaults. Unwritten keys read from the table, and typed readers convert or
 * refuse a stored value by its type. Writes reach persistent storage, because reads after a
 * Preferences cache reset still see them. The fixture resets that cache and registers
 * DefaultPreferenceValues before every test. Later tests check that registering replaces the
 * table, that synchronize picks up writes from elsewhere, and what agent registration sets up.
 */
#include "core/AppUserDefaults.h"
#include "core/DefaultPreferenceValues.h"
#include "platform/settings/Preferences.h"
#include "platform/settings/UserDefaults.h"

#include <gtest/gtest.h>

namespace {

class AppUserDefaultsTest : public ::testing::Test {
protected:
    // The cache is dropped before registering, so reads come from persisted storage and not from
    // in-memory state that a previous test left behind.
    void SetUp() override
    {
        Preferences::resetCache();
        store.registerDefaults(DefaultPreferenceValues());
    }
    AppUserDefaults store{QStringLiteral("com.example.settings")};
};

TEST_F(AppUserDefaultsTest, NeverWrittenKeysReadTheirTableValues)
{
    EXPECT_TRUE(store.boolForKey(DefaultsKey::showTallywickWindow));
    EXPECT_EQ(store.stringForKey(DefaultsKey::autoReformatExtension), QStringLiteral("jpg"));
    EXPECT_EQ(store.integerForKey(DefaultsKey::logFontSize), 9);
    EXPECT_EQ(store.stringForKey(DefaultsKey::openWithBundleIdentifier), QStringLiteral("com.apple.Preview"));
    // These keys have no string in the table, so the reader returns a null QString, which isNull
    // tells apart from an empty one.
    EXPECT_TRUE(store.stringForKey(DefaultsKey::autoRenameFormat).isNull());
    EXPECT_TRUE(store.stringForKey(DefaultsKey::autoMoveFolder).isNull());
    // The dictionary reader returns an optional; the shortcut entry holds a 64-bit key code and
    // its modifiers as one comma-separated string.
    const auto mail = store.dictionaryForKey(DefaultsKey::keyShortcutShareViaMail);
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->value("keyCode"), QVariant(qlonglong(46)));
    EXPECT_EQ(mail->value("modFlags"), QVariant(QStringLiteral("command,option")));
}

TEST_F(AppUserDefaultsTest, TheTableHasThirtyOneKeysInOrder)
{
    // The key list fixes the table order: index 12 is autoRenameCount, whose value is stored as a
    // 64-bit integer.
    const QStringList keys = DefaultPreferenceKeys();
    ASSERT_EQ(keys.size(), 31);
    EXPECT_EQ(keys.first(), DefaultsKey::firstRunVers2);
    EXPECT_EQ(keys.at(12), DefaultsKey::autoRenameCount);
    EXPECT_EQ(keys.last(), DefaultsKey::NSApplicationCrashOnExceptions);
    EXPECT_EQ(DefaultPreferenceValues().value(DefaultsKey::autoRenameCount).typeId(), QMetaType::LongLong);
}

TEST_F(AppUserDefaultsTest, TypedReadersFollowTheValueType)
{
    struct Case {
        QVariant stored;
        QString string;
        qint64 integer;
        bool boolean;
        bool isArray;
        bool isStringArray;
    };
    // Each row stores one value and lists what every reader should give. "42" parses to 42 and
    // counts as true, while "YES" gives integer 0 but true. Numbers give no string, and 2.9
    // truncates to 2. Any list passes arrayForKey, but stringArrayForKey needs every element to be
    // a string, so an empty list passes both.
    const Case cases[] = {
        {QStringLiteral("42"), QStringLiteral("42"), 42, true, false, false},
        {QStringLiteral("YES"), QStringLiteral("YES"), 0, true, false, false},
        {QVariant(qlonglong(7)), QString(), 7, true, false, false},
        {QVariant(2.9), QString(), 2, true, false, false},
        {QVariant(false), QString(), 0, false, false, false},
        {QVariantList{1LL, 2LL}, QString(), 0, false, true, false},
        {QVariantList{QStringLiteral("a"), 3LL}, QString(), 0, false, true, false},
        {QVariantList{QStringLiteral("a"), QStringLiteral("b")}, QString(), 0, false, true, true},
        {QVariantList{}, QString(), 0, false, true, true},
        {QVariantMap{{"k", 1LL}}, QString(), 0, false, false, false},
        {QByteArray("xy"), QString(), 0, false, false, false},
    };
    for (const Case& c : cases) {
        store.setObject(c.stored, "k");
        SCOPED_TRACE(c.stored.toString().toStdString() + " / " + c.stored.typeName());
        EXPECT_EQ(store.stringForKey("k"), c.string);
        EXPECT_EQ(store.integerForKey("k"), c.integer);
        EXPECT_EQ(store.boolForKey("k"), c.boolean);
        EXPECT_EQ(store.arrayForKey("k").has_value(), c.isArray);
        EXPECT_EQ(store.stringArrayForKey("k").has_value(), c.isStringArray);
    }
    EXPECT_FALSE(store.stringArrayForKey("missing").has_value());
    // Every row reuses "k", so after the loop it still holds the last row's byte array, which is
    // why the data reader finds it.
    EXPECT_TRUE(store.dataForKey("k").has_value());
}

TEST_F(AppUserDefaultsTest, WritesAreFlushedAndRemovalFallsBackToTheTable)
{
    store.setBool(false, DefaultsKey::showTallywickWindow);
    store.setInteger(12, DefaultsKey::autoRenameCount);
    store.setDouble(1.5, "d");
    store.setFloat(0.25f, "f");
    Preferences::resetCache(); // as another process would see the file
    // Since the cache was just reset, these reads pass only if each setter wrote through to
    // storage; "d" and "f" are not table keys.
    EXPECT_FALSE(store.boolForKey(DefaultsKey::showTallywickWindow));
    EXPECT_EQ(store.integerForKey(DefaultsKey::autoRenameCount), 12);
    EXPECT_DOUBLE_EQ(store.doubleForKey("d"), 1.5);
    EXPECT_FLOAT_EQ(store.floatForKey("f"), 0.25f);

    // Removing the written value exposes the table's true again.
    store.removeObjectForKey(DefaultsKey::showTallywickWindow);
    EXPECT_TRUE(store.boolForKey(DefaultsKey::showTallywickWindow));
}

TEST_F(AppUserDefaultsTest, RegistrationReplacesRatherThanMerges)
{
    store.registerDefaults({{"only", QStringLiteral("first")}});
    store.registerDefaults({{"other", QStringLiteral("second")}});
    // The second registration dropped the first dictionary, so "only" now reads as an invalid
    // QVariant.
    EXPECT_FALSE(store.objectForKey("only").isValid());
    EXPECT_EQ(store.stringForKey("other"), QStringLiteral("second"));
}

TEST_F(AppUserDefaultsTest, AnotherWriterIsSeenAfterSynchronize)
{
    // This store exists before the direct Preferences write and flush, so it needs synchronize,
    // which reports success, to see the new key.
    AppUserDefaults other(QStringLiteral("com.example.settings"));
    Preferences::setAppValue("fromElsewhere", QStringLiteral("v"), QStringLiteral("com.example.settings"));
    Preferences::appSynchronize(QStringLiteral("com.example.settings"));
    EXPECT_TRUE(other.synchronize());
    EXPECT_EQ(other.stringForKey("fromElsewhere"), QStringLiteral("v"));
}

TEST(AgentRegistration, RegistersTheTableAndTheCrashFlag)
{
    // Registration gives the shared store the table and sets the crash-on-exceptions flag in the
    // standard defaults' registration domain.
    RegisterAgentDefaultPreferenceValues();
    AppUserDefaults& shared = AppUserDefaults::sharedTallywickDefaults();
    EXPECT_EQ(shared.bundleIdentifier(), TallywickBundleIdentifier);
    EXPECT_EQ(shared.registrationDictionary(), DefaultPreferenceValues());
    EXPECT_TRUE(UserDefaults::standardUserDefaults().registrationDomain().value(DefaultsKey::NSApplicationCrashOnExceptions).toBool());
    EXPECT_EQ(&AppUserDefaults::sharedTallywickDefaults(), &shared);
    EXPECT_EQ(AppUserDefaults::sharedScreencaptureDefaults().bundleIdentifier(), ScreencaptureBundleIdentifier);
    EXPECT_TRUE(ExcludedOpenWithBundleIdentifiers().contains(TallywickBundleIdentifier));
    EXPECT_TRUE(ExcludedOpenWithBundleIdentifiers().contains(QStringLiteral("com.apple.TextEdit")));
    // The excluded open-with list has exactly two entries, one of them this app's own identifier.
    EXPECT_EQ(ExcludedOpenWithBundleIdentifiers().size(), 2);
}

} // namespace
