#include "app/AppDefaults.h"

#include "core/AppUserDefaults.h"
#include "core/DefaultPreferenceValues.h"
#include "platform/frameworks/SUHost.h"
#include "platform/settings/UserDefaults.h"

void RegisterDefaultPreferenceValues(UserDefaults& defaults)
{
    const QVariantMap table = DefaultPreferenceValues();
    defaults.registerDefaults(table);
    // The shared store's readers in this program (log set-up, open-with, the pipeline's
    // predicates, stored shortcuts) expect the table's values for keys never written.
    AppUserDefaults::sharedTallywickDefaults().registerDefaults(table);
}

void ResetPreferencesToDefaults(UserDefaults& defaults)
{
    const QVariantMap table = DefaultPreferenceValues();
    // Every write acts, also one that leaves a value as it was: "startAtLogIn" = YES puts
    // back a login item the user removed, "showMenuIcon" = YES shows the agent's menu again.
    for (const QString& key : DefaultPreferenceKeys())
        defaults.setObject(table.value(key), key, UserDefaults::Notify::Always);
    const QStringList removed = {
        QStringLiteral("checkForUpdates"),
        QStringLiteral("didPresentUpdateQuestion"),
        SUDefaultsKey::enableAutomaticChecks,
        SUDefaultsKey::enableSystemProfiling,
        SUDefaultsKey::hasLaunchedBefore,
        SUDefaultsKey::sendProfileInfo,
        QStringLiteral("favoriteFolderBookmarks"),
        QStringLiteral("lastSaveDirectory"),
        QStringLiteral("lastFileFormatExtension"),
        DefaultsKey::autoRenameFormat,
        DefaultsKey::autoMoveFolder,
        QString::fromLatin1(DesktopEntryInstallDontAskKey),
    };
    for (const QString& key : removed)
        defaults.removeObjectForKey(key, UserDefaults::Notify::Always);
    defaults.synchronize();
}
