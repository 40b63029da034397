#include "app/AppDefaults.h"

#include "core/AppUserDefaults.h"
#include "core/DefaultPreferenceValues.h"
#include "platform/settings/Preferences.h"
#include "platform/settings/UserDefaults.h"

#include <gtest/gtest.h>

namespace {

const QString Domain = QStringLiteral("com.obrenvale.Tallywick");

TEST(AppDefaultsTest, RegisteredValuesGiveWayAndAreNeverStored)
{
    Preferences::resetCache();
    UserDefaults defaults(Domain, {QStringLiteral("Tallywick"), QStringLiteral("-autoReformatExtension"), QStringLiteral("gif")});
    RegisterDefaultPreferenceValues(defaults);
    EXPECT_TRUE(defaults.boolForKey(DefaultsKey::startAtLogIn));
    EXPECT_EQ(defaults.stringForKey(DefaultsKey::autoReformatExtension), QStringLiteral("gif"));
    defaults.setObject(QStringLiteral("tiff"), DefaultsKey::autoReformatExtension);
    EXPECT_EQ(defaults.stringForKey(DefaultsKey::autoReformatExtension), QStringLiteral("gif")); // the argument still wins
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
    const QStringList cleared = {QStringLiteral("checkForUpdates"), QStringLiteral("didPresentUpdateQuestion"),
                                 QStringLiteral("SUEnableAutomaticChecks"), QStringLiteral("SUEnableSystemProfiling"),
                                 QStringLiteral("SUHasLaunchedBefore"), QStringLiteral("SUSendProfileInfo"),
                                 QStringLiteral("favoriteFolderBookmarks"), QStringLiteral("lastSaveDirectory"),
                                 QStringLiteral("lastFileFormatExtension"), DefaultsKey::autoRenameFormat,
                                 DefaultsKey::autoMoveFolder, QString::fromLatin1(DesktopEntryInstallDontAskKey)};
    for (const QString& key : cleared)
        defaults.setObject(QStringLiteral("x"), key);
    defaults.setBool(true, DefaultsKey::hasAskedToStartAtLogIn);
    defaults.setInteger(41, DefaultsKey::autoRenameCount);
    defaults.setBool(false, DefaultsKey::showMenuIcon);
    defaults.setObject(QStringLiteral("kept"), QStringLiteral("someOtherKey"));

    QStringList heard;
    const auto id = defaults.addObserver(DefaultsKey::showMenuIcon, [&](const QString& k, const QVariant&, const QVariant&) { heard << k; });
    ResetPreferencesToDefaults(defaults);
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
    EXPECT_EQ(stored.value(DefaultsKey::autoRenameCount), QVariant(qlonglong(0)));
    EXPECT_EQ(stored.value(QStringLiteral("someOtherKey")), QVariant(QStringLiteral("kept")));
    EXPECT_EQ(heard, QStringList{DefaultsKey::showMenuIcon});
}

} // namespace
