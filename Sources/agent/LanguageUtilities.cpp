/*
 * Picks languages for localized lookups. PreferredLanguageCode walks a fixed chain of sources for
 * the user's language. ovLocalizationForString maps a code to the best localization a given bundle
 * actually has. The two are meant to be chained, as the screenshot controller's table loading
 * does.
 */
#include "agent/LanguageUtilities.h"

#include "platform/apps/Bundle.h"
#include "platform/i18n/LocaleUtilities.h"
#include "platform/settings/Preferences.h"

QString PreferredLanguageCode()
{
    // Only a non-empty string first entry counts; a list whose first item is empty or not a string
    // falls through to the environment, and later entries are never tried.
    const QVariant languages = Preferences::copyAppValue(QStringLiteral("AppleLanguages"), OVGlobalPreferencesDomain);
    if (languages.typeId() == QMetaType::QVariantList || languages.typeId() == QMetaType::QStringList) {
        const QVariantList list = languages.toList();
        if (!list.isEmpty() && list.first().typeId() == QMetaType::QString && !list.first().toString().isEmpty())
            return list.first().toString();
    }
    const QStringList fromEnvironment = ovEnvironmentLanguages();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment.first();
    const QString code = ovCurrentLocaleLanguageCode();
    return code.isEmpty() ? QStringLiteral("en") : code;
}

QString ovLocalizationForString(const Bundle& bundle, const QString& identifier)
{
    const QString wantedLanguageID = ovCanonicalLanguageIdentifier(identifier);
    const OVLocaleComponents wanted = ovLocaleComponents(identifier);

    QString sameLanguageID;      // same canonical language identifier
    QString sameLanguageRegion;  // same language and same region
    QString sameLanguage;        // same language, a region missing on one side
    // Each tier keeps the last matching localization in bundle order, because later matches
    // overwrite earlier ones; only an exact name returns at once.
    for (const QString& localization : bundle.localizations()) {
        if (localization == identifier)
            return localization;
        // The continue keeps a canonical match out of the component tiers, so one localization
        // never fills two tiers.
        if (!wantedLanguageID.isEmpty() && ovCanonicalLanguageIdentifier(localization) == wantedLanguageID) {
            sameLanguageID = localization;
            continue;
        }
        const OVLocaleComponents have = ovLocaleComponents(localization);
        if (wanted.language.isEmpty() || have.language != wanted.language)
            continue;
        // When both sides name a region they must agree: wanted "pt_BR" against "pt_PT" records
        // nothing, while against a bare "pt" it fills sameLanguage (unless the canonical test
        // already took it).
        if (!have.country.isEmpty() && !wanted.country.isEmpty()) {
            if (have.country == wanted.country)
                sameLanguageRegion = localization;
        } else {
            sameLanguage = localization;
        }
    }
    if (!sameLanguageID.isEmpty())
        return sameLanguageID;
    if (!sameLanguageRegion.isEmpty())
        return sameLanguageRegion;
    if (!sameLanguage.isEmpty())
        return sameLanguage;
    // The declared one only: Bundle::developmentLocalization() falls back to "en" itself.
    const QVariant development = bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleDevelopmentRegion"));
    if (development.typeId() == QMetaType::QString && !development.toString().isEmpty())
        return development.toString();
    const QStringList preferred = bundle.preferredLocalizations();
    if (!preferred.isEmpty())
        return preferred.first();
    return QStringLiteral("en");
}
