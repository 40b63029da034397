/*
 * Models a bundle folder. The constructor reads Contents/Info.plist once into a map that the
 * identifier and executable lookups read, and paths fall back to the folder itself when Contents
 * or Resources is absent. Localized lookups go through preferredLocalizations, which orders the
 * .lproj folders by the user's languages, and then stringsTable, which parses each table once and
 * caches it under a mutex. The main bundle is a process-wide object, built lazily from the running
 * executable's location or replaced by setMainBundlePath.
 */
#include "platform/apps/Bundle.h"

#include "platform/base/PropertyList.h"
#include "platform/i18n/LocaleUtilities.h"
#include "platform/i18n/StringsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

std::mutex g_mainMutex;
std::unique_ptr<Bundle> g_main;

QString defaultMainBundlePath()
{
    // Falls back to the /proc link when Qt reports no application path.
    const QString exe = QCoreApplication::applicationFilePath().isEmpty()
        ? QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()
        : QCoreApplication::applicationFilePath();
    const QDir macos = QFileInfo(exe).absoluteDir();
    // An executable at X.app/Contents/MacOS/x yields X.app; anywhere else, the executable's own
    // folder stands for the bundle.
    if (macos.dirName() == QLatin1String("MacOS")) {
        QDir contents = macos;
        if (contents.cdUp() && contents.dirName() == QLatin1String("Contents")) {
            QDir bundle = contents;
            if (bundle.cdUp())
                return bundle.absolutePath();
        }
    }
    return macos.absolutePath();
}

} // namespace

Bundle::Bundle(const QString& path)
    : m_path(QDir::cleanPath(QFileInfo(path).absoluteFilePath()))
{
    QFile info(contentsPath() + QStringLiteral("/Info.plist"));
    // Without a readable Info.plist the map stays empty, so the identifier, executable and
    // development region all read as unset.
    if (info.open(QIODevice::ReadOnly))
        m_info = PropertyList::fromData(info.readAll()).toMap();
}

std::shared_ptr<Bundle> Bundle::bundleWithPath(const QString& path)
{
    // Only an existing folder makes a bundle; an Info.plist is not required.
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return nullptr;
    return std::make_shared<Bundle>(path);
}

Bundle& Bundle::mainBundle()
{
    std::lock_guard lock(g_mainMutex);
    // Built on first use under the mutex, so concurrent first calls still make only one object.
    if (!g_main)
        g_main = std::make_unique<Bundle>(defaultMainBundlePath());
    return *g_main;
}

void Bundle::setMainBundlePath(const QString& path)
{
    std::lock_guard lock(g_mainMutex);
    // Replaces the main bundle, so later lookups read the new path.
    g_main = std::make_unique<Bundle>(path);
}

std::shared_ptr<Bundle> Bundle::bundleWithIdentifier(const QString& identifier)
{
    if (identifier.isEmpty())
        return nullptr;
    const Bundle& main = mainBundle();
    // Each call returns a fresh Bundle object, even for the main bundle.
    if (main.bundleIdentifier() == identifier)
        return std::make_shared<Bundle>(main.bundlePath());
    const QStringList folders = {main.contentsPath() + QStringLiteral("/Helpers"), main.resourcePath(),
                                 main.resourcePath() + QStringLiteral("/CoreServices")};
    for (const QString& folder : folders) {
        // Folders are searched in this order and names alphabetically within each; the first
        // matching identifier wins.
        const QStringList names = QDir(folder).entryList({QStringLiteral("*.app")}, QDir::Dirs, QDir::Name);
        for (const QString& name : names) {
            auto bundle = std::make_shared<Bundle>(folder + QLatin1Char('/') + name);
            if (bundle->bundleIdentifier() == identifier)
                return bundle;
        }
    }
    return nullptr;
}

QString Bundle::contentsPath() const
{
    const QString contents = m_path + QStringLiteral("/Contents");
    // A flat folder without Contents serves as its own contents folder, and resourcePath falls
    // back the same way.
    return QFileInfo(contents).isDir() ? contents : m_path;
}

QString Bundle::resourcePath() const
{
    const QString resources = contentsPath() + QStringLiteral("/Resources");
    return QFileInfo(resources).isDir() ? resources : contentsPath();
}

QString Bundle::executablePath() const
{
    const QString name = m_info.value(QStringLiteral("CFBundleExecutable")).toString();
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    return contentsPath() + QStringLiteral("/MacOS/") + name;
}

QString Bundle::bundleIdentifier() const
{
    const QVariant v = m_info.value(QStringLiteral("CFBundleIdentifier"));
    // A value that is not text reads as no identifier.
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

QVariant Bundle::objectForInfoDictionaryKey(const QString& key) const
{
    return m_info.value(key);
}

QStringList Bundle::localizations() const
{
    // The folders are the installation's: listed once, as each table is read once (every
    // localized text asks for them).
    {
        // The lock is not held while listing, so two first callers may both list the folders and
        // store the same result.
        std::lock_guard lock(m_cacheMutex);
        if (m_localizations)
            return *m_localizations;
    }
    QStringList out;
    const QStringList dirs = QDir(resourcePath()).entryList({QStringLiteral("*.lproj")}, QDir::Dirs, QDir::Name);
    for (const QString& d : dirs)
        out << d.chopped(6);
    std::lock_guard lock(m_cacheMutex);
    m_localizations = out;
    return out;
}

QString Bundle::developmentLocalization() const
{
    const QString region = m_info.value(QStringLiteral("CFBundleDevelopmentRegion")).toString();
    return region.isEmpty() ? QStringLiteral("en") : region;
}

QStringList Bundle::preferredLocalizations() const
{
    const QStringList available = localizations();
    QStringList out;
    auto add = [&](const QString& l) {
        if (available.contains(l) && !out.contains(l))
            out << l;
    };
    // For "pt-BR" this tries "pt-BR", "pt_BR" and "pt", keeping each existing folder once; the
    // development region follows, then "English" when that region is "en".
    for (const QString& lang : ovPreferredLanguages()) {
        add(lang);
        add(QString(lang).replace(QLatin1Char('-'), QLatin1Char('_')));
        add(lang.section(QLatin1Char('-'), 0, 0));
    }
    add(developmentLocalization());
    if (developmentLocalization() == QLatin1String("en"))
        add(QStringLiteral("English"));
    // Base is used only when nothing else matched.
    if (out.isEmpty() && !available.isEmpty() && available.contains(QStringLiteral("Base")))
        out << QStringLiteral("Base");
    return out;
}

QString Bundle::pathForResource(const QString& name, const QString& extension, const QString& subdirectory,
                                const QString& localization) const
{
    const QString file = extension.isEmpty() ? name : name + QLatin1Char('.') + extension;
    QString base = resourcePath();
    if (!subdirectory.isEmpty())
        base += QLatin1Char('/') + subdirectory;
    // An explicit localization is the only folder tried, and it skips the unlocalized fallback.
    const QStringList locs = localization.isEmpty() ? preferredLocalizations() : QStringList{localization};
    for (const QString& l : locs) {
        const QString p = base + QLatin1Char('/') + l + QStringLiteral(".lproj/") + file;
        if (QFileInfo::exists(p))
            return p;
    }
    if (localization.isEmpty()) {
        const QString p = base + QLatin1Char('/') + file;
        if (QFileInfo::exists(p))
            return p;
    }
    return {};
}

QMap<QString, QString> Bundle::stringsTable(const QString& table, const QString& localization) const
{
    const QString name = table.isEmpty() ? QStringLiteral("Localizable") : table;
    // Tables are keyed by localization and name, e.g. "de/Localizable"; a missing file is cached
    // too, as an empty table.
    const QString cacheKey = localization + QLatin1Char('/') + name;
    {
        std::lock_guard lock(m_cacheMutex);
        auto it = m_tables.constFind(cacheKey);
        if (it != m_tables.cend())
            return *it;
    }
    const QString path = resourcePath() + QLatin1Char('/') + localization + QStringLiteral(".lproj/") + name + QStringLiteral(".strings");
    // Read errors are not reported; a malformed table yields the pairs read before the fault.
    QMap<QString, QString> t = QFileInfo::exists(path) ? StringsFile::read(path) : QMap<QString, QString>();
    std::lock_guard lock(m_cacheMutex);
    m_tables.insert(cacheKey, t);
    return t;
}

QString Bundle::localizedStringForKey(const QString& key, const QString& value, const QString& table) const
{
    for (const QString& l : preferredLocalizations()) {
        const QMap<QString, QString> t = stringsTable(table, l);
        auto it = t.constFind(key);
        if (it != t.cend())
            return *it;
    }
    // When no table holds the key, the given value is returned, or the key itself if the value is
    // empty.
    return value.isEmpty() ? key : value;
}

QStringList ovPreferredLanguages()
{
    QStringList languages = ovEnvironmentLanguages();
    // With no language in the environment, English is assumed.
    if (languages.isEmpty())
        languages << QStringLiteral("en");
    return languages;
}

QString OVLocalizedString(const QString& english)
{
    // The English text serves as both its own key and its fallback.
    return Bundle::mainBundle().localizedStringForKey(english, QString(), QString());
}
