#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <mutex>
#include <optional>

// A bundle folder: X.app/Contents/{Info.plist, MacOS, Resources/<lang>.lproj/...}.
class Bundle {
public:
    // nullptr when there is no folder at the path.
    static std::shared_ptr<Bundle> bundleWithPath(const QString& path);
    // The running program's bundle: the .app folder above Contents/MacOS/<executable>.
    // Programs outside a bundle tree (tests) get their executable's folder, unless
    // setMainBundlePath() names one.
    static Bundle& mainBundle();
    static void setMainBundlePath(const QString& path);
    // The bundle with that identifier among those the program knows: the main bundle and
    // the bundles directly inside its Helpers, Resources and Resources/CoreServices folders.
    // nullptr when none has it.
    static std::shared_ptr<Bundle> bundleWithIdentifier(const QString& identifier);

    const QString& bundlePath() const { return m_path; }
    QString contentsPath() const;
    QString resourcePath() const;
    QString executablePath() const;
    QString bundleIdentifier() const;
    const QVariantMap& infoDictionary() const { return m_info; }
    QVariant objectForInfoDictionaryKey(const QString& key) const;

    // Names of the <name>.lproj folders of the resources, sorted (listed once).
    QStringList localizations() const;
    // CFBundleDevelopmentRegion, else "en".
    QString developmentLocalization() const;
    // The localizations used for lookups, best first: the user's languages matched against
    // localizations(), then the development localization.
    QStringList preferredLocalizations() const;

    // Path of a resource, looked up in the preferred localizations, then unlocalized;
    // `localization` names one explicitly. Empty when missing.
    QString pathForResource(const QString& name, const QString& extension, const QString& subdirectory = {},
                            const QString& localization = {}) const;

    // The value for `key` in the table (default "Localizable") of the best localization
    // that has the table; else `value`, or `key` when `value` is empty.
    QString localizedStringForKey(const QString& key, const QString& value = {}, const QString& table = {}) const;
    // The whole table of one localization (cached).
    QMap<QString, QString> stringsTable(const QString& table, const QString& localization) const;

    explicit Bundle(const QString& path);

private:
    QString m_path;
    QVariantMap m_info;
    mutable std::mutex m_cacheMutex;
    mutable QMap<QString, QMap<QString, QString>> m_tables;
    mutable std::optional<QStringList> m_localizations;
};

// The user's preferred languages, best first (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), as
// language identifiers such as "de", "pt-BR", "zh-Hans"; never empty ("en" at worst).
QStringList ovPreferredLanguages();

// A user-visible text: the main bundle's default table, the English text as key, empty default.
QString OVLocalizedString(const QString& english);
