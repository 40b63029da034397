/*
 * Declares the key names of the shared settings store, the application's own identifiers, and the
 * functions that list, map and register the default table. Each key constant holds the same text
 * as its own name, so keys match no matter which code spells them. The table in
 * DefaultPreferenceValues.cpp uses these constants for its keys. Only the key list keeps table
 * order.
 */
#pragma once

#include <QSet>
#include <QString>
#include <QVariantMap>

// Keys of the shared settings domain.
namespace DefaultsKey {
inline const QString firstRunVers2 = QStringLiteral("firstRunVers2");
inline const QString hasAskedToStartAtLogIn = QStringLiteral("hasAskedToStartAtLogIn");
inline const QString startAtLogIn = QStringLiteral("startAtLogIn");
inline const QString allowAgentToRunInBackground = QStringLiteral("allowAgentToRunInBackground");
inline const QString showMenuIcon = QStringLiteral("showMenuIcon");
inline const QString grayscaleMenuIcon = QStringLiteral("grayscaleMenuIcon");
inline const QString oldColorMenuIcon = QStringLiteral("oldColorMenuIcon");
inline const QString useLenientTimeParser = QStringLiteral("useLenientTimeParser");
inline const QString useLastDirectoryAndExtensionValues = QStringLiteral("useLastDirectoryAndExtensionValues");
inline const QString quitAppAfterLastWindowClosed = QStringLiteral("quitAppAfterLastWindowClosed");
inline const QString hideExtension = QStringLiteral("hideExtension");
inline const QString autoRename = QStringLiteral("autoRename");
// Defaults to 0 in the table and is stored as a 64-bit integer.
inline const QString autoRenameCount = QStringLiteral("autoRenameCount");
// Has no table default, so reading it before it is set finds nothing registered.
inline const QString autoRenameFormat = QStringLiteral("autoRenameFormat");
inline const QString autoReformat = QStringLiteral("autoReformat");
inline const QString autoReformatExtension = QStringLiteral("autoReformatExtension");
inline const QString autoMove = QStringLiteral("autoMove");
// Like autoRenameFormat, this key has no table default.
inline const QString autoMoveFolder = QStringLiteral("autoMoveFolder");
inline const QString openWith = QStringLiteral("openWith");
// Defaults to "com.apple.Preview".
inline const QString openWithBundleIdentifier = QStringLiteral("openWithBundleIdentifier");
inline const QString showTallywickWindow = QStringLiteral("showTallywickWindow");
inline const QString logFontName = QStringLiteral("logFontName");
// Defaults to 9 with the font "Monaco"; stored as a 64-bit integer.
inline const QString logFontSize = QStringLiteral("logFontSize");
inline const QString verboseMode = QStringLiteral("verboseMode");
inline const QString moveConvertedFilesToTrash = QStringLiteral("moveConvertedFilesToTrash");
// Each shortcut key holds a map with "keyCode" and "modFlags". All seven default to the modifiers
// "command,option".
inline const QString keyShortcutShareViaMail = QStringLiteral("keyShortcutShareViaMail");
inline const QString keyShortcutShareViaMessages = QStringLiteral("keyShortcutShareViaMessages");
inline const QString keyShortcutShareViaAirDrop = QStringLiteral("keyShortcutShareViaAirDrop");
inline const QString keyShortcutShareViaFacebook = QStringLiteral("keyShortcutShareViaFacebook");
inline const QString keyShortcutShareViaTwitter = QStringLiteral("keyShortcutShareViaTwitter");
inline const QString keyShortcutShareViaSinaWeibo = QStringLiteral("keyShortcutShareViaSinaWeibo");
inline const QString keyShortcutShareViaFlickr = QStringLiteral("keyShortcutShareViaFlickr");
// Registered twice, as true both times: once in the standard store and once in the shared table.
inline const QString NSApplicationCrashOnExceptions = QStringLiteral("NSApplicationCrashOnExceptions");
} // namespace DefaultsKey

// One of the two identifiers in ExcludedOpenWithBundleIdentifiers.
inline const QString TallywickBundleIdentifier = QStringLiteral("com.obrenvale.Tallywick");
inline const QString TallywickAgentBundleIdentifier = QStringLiteral("com.obrenvale.TallywickAgent");
inline const QString ScreencaptureBundleIdentifier = QStringLiteral("com.apple.screencapture");

// The table of the 31 default values, in table order (keys as a list, values as a map).
QStringList DefaultPreferenceKeys();
// Iterates in key order. The table order is only in DefaultPreferenceKeys.
QVariantMap DefaultPreferenceValues();

// The agent's registration step: the crash flag into the agent's own domain's
// registration, and the table into the shared store.
void RegisterAgentDefaultPreferenceValues();

// Applications whose open-with the agent leaves to the main application.
const QSet<QString>& ExcludedOpenWithBundleIdentifiers();
