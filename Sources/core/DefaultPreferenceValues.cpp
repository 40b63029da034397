/*
 * Builds one static table of default settings and hands it out as an ordered key list or as a
 * key-to-value map. Both walks read the same table, so the keys and the values always match.
 * Registration puts the crash flag into the standard store, then puts the whole table into the
 * shared store. The table also holds that crash flag.
 */
#include "core/DefaultPreferenceValues.h"

#include "core/AppUserDefaults.h"
#include "platform/settings/UserDefaults.h"

#include <QStringList>

namespace {

// The key code is wrapped as qlonglong so it reads back as a 64-bit integer. The modifier text is
// the same for every shortcut.
QVariantMap shortcut(qint64 keyCode)
{
    return {{QStringLiteral("keyCode"), QVariant(qlonglong(keyCode))},
            {QStringLiteral("modFlags"), QStringLiteral("command,option")}};
}

struct Entry {
    QString key;
    QVariant value;
};

const QList<Entry>& table()
{
    using namespace DefaultsKey;
    // Built once, on the first call; later calls return the same object. Its order is the order
    // DefaultPreferenceKeys gives. Integers are wrapped as qlonglong so they do not become int.
    // autoRenameFormat and autoMoveFolder have no entry here, so no default is registered for
    // them.
    static const QList<Entry> entries = {
        {firstRunVers2, true},
        {hasAskedToStartAtLogIn, false},
        {startAtLogIn, true},
        {allowAgentToRunInBackground, true},
        {showMenuIcon, true},
        {grayscaleMenuIcon, false},
        {oldColorMenuIcon, false},
        {useLenientTimeParser, false},
        {useLastDirectoryAndExtensionValues, false},
        {quitAppAfterLastWindowClosed, true},
        {hideExtension, true},
        {autoRename, false},
        {autoRenameCount, QVariant(qlonglong(0))},
        {autoReformat, false},
        {autoReformatExtension, QStringLiteral("jpg")},
        {autoMove, false},
        {openWith, false},
        {openWithBundleIdentifier, QStringLiteral("com.apple.Preview")},
        {showTallywickWindow, true},
        {logFontName, QStringLiteral("Monaco")},
        {logFontSize, QVariant(qlonglong(9))},
        {verboseMode, false},
        {moveConvertedFilesToTrash, false},
        {keyShortcutShareViaMail, shortcut(46)},
        {keyShortcutShareViaMessages, shortcut(14)},
        {keyShortcutShareViaAirDrop, shortcut(0)},
        {keyShortcutShareViaFacebook, shortcut(3)},
        {keyShortcutShareViaTwitter, shortcut(17)},
        {keyShortcutShareViaSinaWeibo, shortcut(13)},
        {keyShortcutShareViaFlickr, shortcut(15)},
        {NSApplicationCrashOnExceptions, true},
    };
    return entries;
}

} // namespace

QStringList DefaultPreferenceKeys()
{
    QStringList keys;
    for (const Entry& e : table())
        keys << e.key;
    return keys;
}

QVariantMap DefaultPreferenceValues()
{
    // A QVariantMap is sorted by key, not by table order. If a key appeared twice, its later value
    // would win.
    QVariantMap values;
    for (const Entry& e : table())
        values.insert(e.key, e.value);
    return values;
}

void RegisterAgentDefaultPreferenceValues()
{
    // The crash flag is registered here in the standard store, and again in the shared store
    // through the table below.
    UserDefaults::standardUserDefaults().registerDefaults(
        {{DefaultsKey::NSApplicationCrashOnExceptions, true}});
    AppUserDefaults::sharedTallywickDefaults().registerDefaults(DefaultPreferenceValues());
}

const QSet<QString>& ExcludedOpenWithBundleIdentifiers()
{
    // Built once; the same set is returned on every call.
    static const QSet<QString> identifiers = {TallywickBundleIdentifier, QStringLiteral("com.apple.TextEdit")};
    return identifiers;
}
