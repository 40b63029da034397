/*
 * Normalizes locale identifiers written in several spellings (POSIX names, BCP 47 tags, English
 * language names) into language, script and country through ICU, and reads the user's preferred
 * languages from the environment. icuLocaleID turns any spelling into one canonical ICU
 * identifier, and ovLocaleComponents splits it and fixes the case of each part. The two
 * canonical-identifier functions join those parts with hyphens or with underscores.
 */
#include "platform/i18n/LocaleUtilities.h"

#include <QHash>

#include <unicode/locid.h>
#include <unicode/uloc.h>

namespace {

// Localization folders of old bundles are named after the language in English.
const QHash<QString, QString>& legacyNames()
{
    // Keys are lower case, and the lookup lower-cases its input first.
    static const QHash<QString, QString> names = {
        {QStringLiteral("english"), QStringLiteral("en")},    {QStringLiteral("german"), QStringLiteral("de")},
        {QStringLiteral("french"), QStringLiteral("fr")},     {QStringLiteral("spanish"), QStringLiteral("es")},
        {QStringLiteral("italian"), QStringLiteral("it")},    {QStringLiteral("japanese"), QStringLiteral("ja")},
        {QStringLiteral("dutch"), QStringLiteral("nl")},      {QStringLiteral("portuguese"), QStringLiteral("pt")},
        {QStringLiteral("swedish"), QStringLiteral("sv")},    {QStringLiteral("danish"), QStringLiteral("da")},
        {QStringLiteral("finnish"), QStringLiteral("fi")},    {QStringLiteral("norwegian"), QStringLiteral("nb")},
        {QStringLiteral("korean"), QStringLiteral("ko")},     {QStringLiteral("russian"), QStringLiteral("ru")},
        {QStringLiteral("polish"), QStringLiteral("pl")},     {QStringLiteral("chinese"), QStringLiteral("zh")},
    };
    return names;
}

QString icuPart(int32_t (*get)(const char*, char*, int32_t, UErrorCode*), const QByteArray& id)
{
    char buffer[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    // One byte is held back so the result stays terminated; n is the length of the part, and zero
    // means the identifier has no such part.
    const int32_t n = get(id.constData(), buffer, sizeof buffer - 1, &status);
    if (U_FAILURE(status) || n <= 0)
        return {};
    return QString::fromLatin1(buffer, n);
}

// An ICU locale identifier ("pt_BR") for any of the accepted spellings; empty when none.
QByteArray icuLocaleID(const QString& identifier)
{
    QString text = identifier.trimmed();
    // POSIX spellings carry a character set and a modifier: "de_DE.UTF-8@euro".
    text = text.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    // The base localization and the C and POSIX locales name no language, so they give the empty
    // identifier.
    if (text.isEmpty() || text.compare(QLatin1String("Base"), Qt::CaseInsensitive) == 0
        || text == QLatin1String("C") || text == QLatin1String("POSIX"))
        return {};
    if (const auto it = legacyNames().constFind(text.toLower()); it != legacyNames().cend())
        text = *it;
    // Non-ASCII text is refused before it can reach ICU as Latin-1 bytes.
    for (QChar c : text)
        if (c.unicode() > 0x7F)
            return {};

    // Underscores become hyphens so that "pt_BR" is read as the tag "pt-BR".
    const QByteArray tag = text.toLatin1().replace('_', '-');
    char parsed[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    int32_t parsedLength = 0;
    uloc_forLanguageTag(tag.constData(), parsed, sizeof parsed - 1, &parsedLength, &status);
    QByteArray id;
    // The parsed tag is used only when ICU consumed all of it and produced something; otherwise
    // the text goes to ICU in its underscore form.
    if (U_SUCCESS(status) && parsedLength == tag.size() && parsed[0] != '\0')
        id = parsed;
    else
        id = text.toLatin1().replace('-', '_');

    // Full canonicalisation replaces deprecated codes too ("iw" -> "he"), as the platform does.
    const icu::Locale canonical = icu::Locale::createCanonical(id.constData());
    // A bogus locale means ICU could not read the identifier at all.
    if (canonical.isBogus())
        return {};
    return QByteArray(canonical.getName());
}

} // namespace

OVLocaleComponents ovLocaleComponents(const QString& identifier)
{
    const QByteArray id = icuLocaleID(identifier);
    if (id.isEmpty())
        return {};
    OVLocaleComponents c;
    c.language = icuPart(uloc_getLanguage, id).toLower();
    // More than eight letters cannot be a language subtag, so such a result counts as no locale.
    if (c.language.isEmpty() || c.language.size() > 8)
        return {};
    c.script = icuPart(uloc_getScript, id);
    // Scripts get title case, so "latn" becomes "Latn"; countries are upper case.
    if (!c.script.isEmpty())
        c.script = c.script.left(1).toUpper() + c.script.mid(1).toLower();
    c.country = icuPart(uloc_getCountry, id).toUpper();
    // For example, "zh_TW" has no script, so adding likely subtags gives "zh_Hant_TW" and the
    // script becomes "Hant".
    if (c.language == QLatin1String("zh") && c.script.isEmpty() && !c.country.isEmpty()) {
        // "zh_TW" names the traditional script, as the platform reads it.
        char likely[ULOC_FULLNAME_CAPACITY] = {};
        UErrorCode status = U_ZERO_ERROR;
        uloc_addLikelySubtags(id.constData(), likely, sizeof likely - 1, &status);
        if (U_SUCCESS(status))
            c.script = icuPart(uloc_getScript, QByteArray(likely));
    }
    return c;
}

QString ovCanonicalLanguageIdentifier(const QString& identifier)
{
    const OVLocaleComponents c = ovLocaleComponents(identifier);
    if (c.language.isEmpty())
        return {};
    QString out = c.language;
    if (!c.script.isEmpty())
        out += QLatin1Char('-') + c.script;
    if (!c.country.isEmpty())
        out += QLatin1Char('-') + c.country;
    return out;
}

QString ovCanonicalLocaleIdentifier(const QString& identifier)
{
    const OVLocaleComponents c = ovLocaleComponents(identifier);
    if (c.language.isEmpty())
        return {};
    QString out = c.language;
    if (!c.script.isEmpty())
        out += QLatin1Char('_') + c.script;
    if (!c.country.isEmpty())
        out += QLatin1Char('_') + c.country;
    return out;
}

QStringList ovEnvironmentLanguages()
{
    QStringList out;
    auto addLocale = [&](QString l) {
        // Strips the code set and the modifier, so "de_DE.UTF-8@euro" is added as "de-DE"; a
        // language already in the list is not added again.
        l = l.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
        if (l.isEmpty() || l == QLatin1String("C") || l == QLatin1String("POSIX"))
            return;
        l.replace(QLatin1Char('_'), QLatin1Char('-'));
        if (!out.contains(l))
            out << l;
    };
    // LANGUAGE is a colon-separated priority list, and every entry is added in order.
    const QString language = qEnvironmentVariable("LANGUAGE");
    if (!language.isEmpty())
        for (const QString& l : language.split(QLatin1Char(':'), Qt::SkipEmptyParts))
            addLocale(l);
    // After the LANGUAGE entries, only the first of these three variables that is set is added.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString v = qEnvironmentVariable(var);
        if (!v.isEmpty()) {
            addLocale(v);
            break;
        }
    }
    return out;
}

QString ovCurrentLocaleLanguageCode()
{
    // Gives only the language part, "de" for "de_DE.UTF-8". A set but unreadable value gives empty
    // text without trying the next variable.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(var);
        if (!value.isEmpty())
            return ovLocaleComponents(value).language;
    }
    return {};
}
