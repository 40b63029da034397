/*
 * Table-driven checks of the locale helpers. Each input maps to a hyphen-separated language
 * identifier and an underscore-separated locale identifier: case is normalised, encoding suffixes
 * and @ modifiers are dropped, English names become codes, iw becomes he, Chinese regions gain a
 * script, and unknown names give empty strings. A second test reads the language from LC_ALL.
 */
#include "platform/i18n/LocaleUtilities.h"

#include <gtest/gtest.h>

namespace {

TEST(Locale, IdentifiersAreCanonicalised)
{
    struct Case {
        const char* identifier;
        const char* language;  // canonical language identifier
        const char* locale;    // canonical locale identifier
    };
    const Case cases[] = {
        {"en", "en", "en"},
        {"EN_us", "en-US", "en_US"},
        {"pt-BR", "pt-BR", "pt_BR"},
        {"pt_BR", "pt-BR", "pt_BR"},
        {"de_DE.UTF-8", "de-DE", "de_DE"},
        {"sr@latin", "sr", "sr"},
        {"zh-Hans", "zh-Hans", "zh_Hans"},
        {"zh_TW", "zh-Hant-TW", "zh_Hant_TW"},
        {"zh-CN", "zh-Hans-CN", "zh_Hans_CN"},
        {"zh", "zh", "zh"},
        {"English", "en", "en"},
        {"Japanese", "ja", "ja"},
        {"iw", "he", "he"},
        {"Base", "", ""},
        {"C", "", ""},
        {"", "", ""},
        {"日本語", "", ""},
    };
    for (const Case& c : cases) {
        // Tags any failure in the loop with the input that caused it.
        SCOPED_TRACE(c.identifier);
        const QString id = QString::fromUtf8(c.identifier);
        EXPECT_EQ(ovCanonicalLanguageIdentifier(id), QString::fromUtf8(c.language));
        EXPECT_EQ(ovCanonicalLocaleIdentifier(id), QString::fromUtf8(c.locale));
    }
    // A full tag splits into language, script and country.
    const OVLocaleComponents c = ovLocaleComponents(QStringLiteral("sr-Latn-RS"));
    EXPECT_EQ(c.language, QStringLiteral("sr"));
    EXPECT_EQ(c.script, QStringLiteral("Latn"));
    EXPECT_EQ(c.country, QStringLiteral("RS"));
}

TEST(Locale, TheCurrentLanguageComesFromTheLocaleVariables)
{
    // Both variables are saved and put back, so later tests see the environment they started with.
    const QByteArray all = qgetenv("LC_ALL"), lang = qgetenv("LANG");
    qputenv("LC_ALL", "fr_CA.UTF-8");
    EXPECT_EQ(ovCurrentLocaleLanguageCode(), QStringLiteral("fr"));
    // POSIX gives no language, as C does in the table above.
    qputenv("LC_ALL", "POSIX");
    EXPECT_EQ(ovCurrentLocaleLanguageCode(), QString());
    qputenv("LC_ALL", all);
    qputenv("LANG", lang);
}

} // namespace
