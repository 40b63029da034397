/*
 * Checks how the registered default table ranks against other values. A command-line argument
 * outranks both a registered default and a later stored write. Registered values never reach the
 * domain file. A reset writes the table to disk, clears a fixed list of keys, zeroes two counters,
 * leaves unrelated keys alone and tells each observer once per key. Both tests start with
 * Preferences::resetCache and write to the same domain file.
 */
#include "app/AppDefaults.h"

#include "core/AppUserDefaults.h"
#include "core/DefaultPreferenceValues.h"
#include "platform/settings/Preferences.h"
#include "platform/settings/UserDefaults.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// The preference domain whose file both tests fill and then read back with copyAllValues.
const QString Domain = QStringLiteral("com.obrenvale.Tallywick");

TEST(AppDefaultsTest, RegisteredValuesGiveWayAndAreNeverStored)
{
    Preferences::resetCache();
    // After the program name, "-autoReformatExtension gif" is passed as an argument value for that
    // key.
    UserDefaults defaults(Domain, {QStringLiteral("Tallywick"), QStringLiteral("-autoReformatExtension"), QStringLiteral("gif")});
    RegisterDefaultPreferenceValues(defaults);
    // Nothing is stored or passed for startAtLogIn, so this true can only come from the registered
    // table.
    EXPECT_TRUE(defaults.boolForKey(DefaultsKey::startAtLogIn));
    EXPECT_EQ(defaults.stringForKey(DefaultsKey::autoReformatExtension), QStringLiteral("gif"));
    defaults.setObject(QStringLiteral("tiff"), DefaultsKey::autoReformatExtension);
    EXPECT_EQ(defaults.stringForKey(DefaultsKey::autoReformatExtension), QStringLiteral("gif")); // the argument still wins
    // Only the "tiff" write is stored; the argument's "gif" and the table's values stay out of the
    // file.
    defaults.synchronize();
    const QVariantMap stored = Preferences::copyAllValues(Domain);
    EXPECT_EQ(stored.keys(), QStringList{DefaultsKey::autoReformatExtension});
    // The shared store of this program reads the table too.
    EXPECT_EQ(AppUserDefaults::sharedTallywickDefaults().integerForKey(DefaultsKey::logFontSize), 9);
}

TEST(AppDefaultsTest, ResetStoresTheTableAndClearsWhatHasNoDefault)
{
    Preferences::resetCache();
    UserDefaults defaults(Domain);
    RegisterDefaultPreferenceValues(defaults);
    // Each key here is first given the value "x" and must be gone from the file after the reset.
    const QStringList cleared = {QStringLiteral("checkForUpdates"), QStringLiteral("didPresentUpdateQuestion"),
                                 QStringLiteral("SUEnableAutomaticChecks"), QStringLiteral("SUEnableSystemProfiling"),
                                 QStringLiteral("SUHasLaunchedBefore"), QStringLiteral("SUSendProfileInfo"),
                                 QStringLiteral("favoriteFolderBookmarks"), QStringLiteral("lastSaveDirectory"),
                                 QStringLiteral("lastFileFormatExtension"), DefaultsKey::autoRenameFormat,
                                 DefaultsKey::autoMoveFolder, QString::fromLatin1(DesktopEntryInstallDontAskKey)};
    for (const QString& key : cleared)
        defaults.setObject(QStringLiteral("x"), key);
    // These get non-default values, and after the reset they must read false and 0; someOtherKey
    // is in neither list and must keep "kept".
    defaults.setBool(true, DefaultsKey::hasAskedToStartAtLogIn);
    defaults.setInteger(41, DefaultsKey::autoRenameCount);
    defaults.setObject(QStringLiteral("kept"), QStringLiteral("someOtherKey"));
    // Observers hear every write and removal once, also one that leaves the value as it was.
    const struct {
        QString key;
        QVariant before; // invalid: absent
    } observed[] = {
        {DefaultsKey::showMenuIcon, false},
        {DefaultsKey::startAtLogIn, true},
        {DefaultsKey::autoRenameFormat, QVariant()},
    };
    QStringList heard;
    std::vector<UserDefaults::ObserverId> ids;
    for (const auto& o : observed) {
        defaults.setObject(o.before, o.key);
        // The lambda appends to heard by reference; the ids are kept so the observers can be
        // removed right after the reset.
        ids.push_back(defaults.addObserver(o.key, [&](const QString& k, const QVariant&, const QVariant&) { heard << k; }));
    }
    ResetPreferencesToDefaults(defaults);
    for (auto id : ids)
        defaults.removeObserver(id);

    // Written to disk, so another process reads the same.
    Preferences::resetCache();
    const QVariantMap stored = Preferences::copyAllValues(Domain);
    for (const QString& key : cleared)
        EXPECT_FALSE(stored.contains(key)) << key.toStdString();
    const QVariantMap table = DefaultPreferenceValues();
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        EXPECT_EQ(stored.value(it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(stored.value(DefaultsKey::hasAskedToStartAtLogIn), QVariant(false));
    // The zeroed counter comes back from the file as a qlonglong 0, so the comparison uses that
    // type.
    EXPECT_EQ(stored.value(DefaultsKey::autoRenameCount), QVariant(qlonglong(0)));
    EXPECT_EQ(stored.value(QStringLiteral("someOtherKey")), QVariant(QStringLiteral("kept")));
    for (const auto& o : observed)
        EXPECT_EQ(heard.count(o.key), 1) << o.key.toStdString();
}

} // namespace
