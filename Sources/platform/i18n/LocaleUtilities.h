#pragma once

#include <QString>
#include <QStringList>

// Locale identifiers in the platform's canonical forms (ICU underneath).
struct OVLocaleComponents {
    QString language;  // "pt"; empty when the identifier names no language
    QString script;    // "Hant"; empty when none
    QString country;   // "BR"; empty when none
};

// The components of an identifier written as a language tag ("pt-BR"), a locale identifier
// ("pt_BR"), or an old localization folder name ("English", "German"). "Base" and texts
// that name no language give empty components. Chinese with a region and no script gets
// the region's script ("zh_TW" -> zh, Hant, TW).
OVLocaleComponents ovLocaleComponents(const QString& identifier);

// "pt-BR", "zh-Hant-TW", "en"; empty when the identifier names no language.
QString ovCanonicalLanguageIdentifier(const QString& identifier);
// "pt_BR", "zh_Hant_TW", "en"; empty when the identifier names no language.
QString ovCanonicalLocaleIdentifier(const QString& identifier);

// The languages the environment names, best first (each entry of LANGUAGE, then the first set
// of LC_ALL, LC_MESSAGES, LANG), as language identifiers such as "de", "pt-BR"; the C and POSIX
// locales name none, so the list may be empty.
QStringList ovEnvironmentLanguages();

// The language code of the user's current locale (from LC_ALL, LC_MESSAGES, LANG); empty
// for the C and POSIX locales.
QString ovCurrentLocaleLanguageCode();
