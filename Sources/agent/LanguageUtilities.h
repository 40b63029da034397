#pragma once

#include <QString>

class Bundle;

// The user's preferred language: the first entry of "AppleLanguages" in the global
// preferences domain, else the first language the environment names (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG), else the current locale's language code, else "en".
QString PreferredLanguageCode();

// The name of the bundle's localization that serves a language or locale identifier best:
// an exact name, else the same canonical language, else the same language and region, else
// the same language with a region missing on one side; else the development localization,
// the first preferred localization, or "en".
QString ovLocalizationForString(const Bundle& bundle, const QString& languageOrLocale);

// Domain of the global preferences, whose "AppleLanguages" lists the user's languages.
inline const QString OVGlobalPreferencesDomain = QStringLiteral("NSGlobalDomain");
