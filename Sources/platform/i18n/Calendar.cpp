/*
 * Derives locale and time-zone identifiers from the process environment and computes calendar
 * fields through ICU. A Calendar stores only its two identifiers, and each query builds a fresh
 * ICU calendar through ovCreateIcuCalendar, so nothing is cached between calls. The bridge
 * functions pass QString and ICU strings to each other as UTF-16 code units, and the date
 * formatter uses them too.
 */
#include "platform/i18n/Calendar.h"

#include <unicode/calendar.h>
#include <unicode/timezone.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <memory>

namespace {

QString environmentLocale()
{
    // The first variable that is set and non-empty wins, in this order of precedence; an empty
    // value counts as unset.
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return QString::fromLocal8Bit(value);
    }
    return {};
}

} // namespace

icu::UnicodeString ovToUnicode(const QString& text)
{
    // Both string types hold UTF-16 code units, so the buffer is handed over as is, with its
    // length in code units.
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

QString ovFromUnicode(const icu::UnicodeString& text)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(text.getBuffer()), text.length());
}

std::unique_ptr<icu::TimeZone> ovCreateIcuTimeZone(const QString& identifier)
{
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(ovToUnicode(identifier)));
}

std::unique_ptr<icu::Calendar> ovCreateIcuCalendar(const QString& localeIdentifier, const QString& timeZoneIdentifier)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(localeIdentifier.toLatin1().constData());
    std::unique_ptr<icu::Calendar> cal(
        icu::Calendar::createInstance(ovCreateIcuTimeZone(timeZoneIdentifier).release(), locale, status));
    if (U_FAILURE(status))
        return nullptr;
    return cal;
}

Calendar::Calendar(const QString& localeIdentifier, const QString& timeZoneIdentifier)
    : m_locale(localeIdentifier.isEmpty() ? currentLocaleIdentifier() : localeIdentifier)
    , m_timeZone(timeZoneIdentifier.isEmpty() ? currentTimeZoneIdentifier() : timeZoneIdentifier)
{
}

Calendar Calendar::currentCalendar()
{
    return Calendar();
}

QString Calendar::currentLocaleIdentifier()
{
    QString posix = environmentLocale();
    if (posix.isEmpty() || posix == QLatin1String("C") || posix == QLatin1String("POSIX")
        || posix.startsWith(QLatin1String("C.")))
        return QStringLiteral("en_US_POSIX");
    // "de_DE.UTF-8@euro": the code set names no part of the locale; modifiers other than
    // a script ("sr_RS@latin") are dropped.
    QString modifier;
    // For "sr_RS.UTF-8@latin" the modifier is split off first, giving "sr_RS.UTF-8" and "latin".
    // The code set is then cut, leaving "sr_RS", and "@script=Latn" is appended.
    const qsizetype at = posix.indexOf(QLatin1Char('@'));
    if (at >= 0) {
        modifier = posix.mid(at + 1);
        posix.truncate(at);
    }
    const qsizetype dot = posix.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        posix.truncate(dot);
    if (modifier.compare(QLatin1String("latin"), Qt::CaseInsensitive) == 0)
        posix += QStringLiteral("@script=Latn");
    else if (modifier.compare(QLatin1String("cyrillic"), Qt::CaseInsensitive) == 0)
        posix += QStringLiteral("@script=Cyrl");

    char canonical[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray raw = posix.toLatin1();
    // One byte is held back from the zeroed buffer, so the result stays NUL-terminated even when
    // ICU fills the space it is given.
    uloc_canonicalize(raw.constData(), canonical, sizeof canonical - 1, &status);
    if (U_FAILURE(status) || !*canonical)
        return QStringLiteral("en_US_POSIX");
    return QString::fromLatin1(canonical);
}

QString Calendar::currentTimeZoneIdentifier()
{
    const char* tz = std::getenv("TZ");
    if (tz && *tz) {
        QString id = QString::fromLocal8Bit(tz);
        if (id.startsWith(QLatin1Char(':')))
            id.remove(0, 1);
        // For "/usr/share/zoneinfo/Europe/Berlin" only what follows the nine characters of
        // "zoneinfo/" is kept, here "Europe/Berlin".
        const qsizetype zoneinfo = id.indexOf(QLatin1String("zoneinfo/"));
        if (zoneinfo >= 0)
            id = id.mid(zoneinfo + 9);
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(ovToUnicode(id)));
        icu::UnicodeString found;
        zone->getID(found);
        // ICU answers a name it does not know with the "Etc/Unknown" zone; only in that case is
        // host detection tried.
        if (found != icu::UnicodeString(u"Etc/Unknown"))
            return ovFromUnicode(found);
    }
    std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString found;
    host->getID(found);
    if (found == icu::UnicodeString(u"Etc/Unknown"))
        return QStringLiteral("UTC");
    return ovFromUnicode(found);
}

QString Calendar::calendarIdentifier() const
{
    const std::unique_ptr<icu::Calendar> cal = ovCreateIcuCalendar(m_locale, m_timeZone);
    if (!cal)
        return QStringLiteral("gregorian");
    return QString::fromLatin1(cal->getType());
}

DateComponents Calendar::components(quint64 unitFlags, const QDateTime& date) const
{
    DateComponents result;
    if (!date.isValid())
        return result;
    const std::unique_ptr<icu::Calendar> cal = ovCreateIcuCalendar(m_locale, m_timeZone);
    if (!cal)
        return result;
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(UDate(date.toMSecsSinceEpoch()), status);
    if (U_FAILURE(status))
        return result;
    // Each field is read with its own status, so a field that fails is reported as undefined
    // without discarding the others.
    auto field = [&](UCalendarDateFields f) -> qint64 {
        UErrorCode s = U_ZERO_ERROR;
        const int32_t v = cal->get(f, s);
        return U_FAILURE(s) ? NSDateComponentUndefined : qint64(v);
    };
    if (unitFlags & CalendarUnitEra)
        result.era = field(UCAL_ERA);
    if (unitFlags & CalendarUnitYear)
        result.year = field(UCAL_YEAR);
    if (unitFlags & CalendarUnitMonth) {
        const qint64 m = field(UCAL_MONTH);
        // ICU months count from 0, so ICU's 0 becomes January 1. An undefined month stays the
        // sentinel rather than the sentinel plus one.
        result.month = m == NSDateComponentUndefined ? m : m + 1;
    }
    if (unitFlags & CalendarUnitDay)
        result.day = field(UCAL_DATE);
    if (unitFlags & CalendarUnitHour)
        result.hour = field(UCAL_HOUR_OF_DAY);
    if (unitFlags & CalendarUnitMinute)
        result.minute = field(UCAL_MINUTE);
    if (unitFlags & CalendarUnitSecond)
        result.second = field(UCAL_SECOND);
    if (unitFlags & CalendarUnitWeekday)
        result.weekday = field(UCAL_DAY_OF_WEEK);
    return result;
}
