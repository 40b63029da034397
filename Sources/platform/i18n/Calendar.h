#pragma once

#include <QDateTime>
#include <QString>

#include <memory>
#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Calendar;
class TimeZone;
class UnicodeString;
U_NAMESPACE_END

// Calendar units of a components request (the platform's unit flags).
enum CalendarUnit : quint64 {
    CalendarUnitEra = 1ULL << 1,
    CalendarUnitYear = 1ULL << 2,
    CalendarUnitMonth = 1ULL << 3,
    CalendarUnitDay = 1ULL << 4,
    CalendarUnitHour = 1ULL << 5,
    CalendarUnitMinute = 1ULL << 6,
    CalendarUnitSecond = 1ULL << 7,
    CalendarUnitWeekday = 1ULL << 9,
};

// The value of a component that was not asked for (or had no date).
inline constexpr qint64 NSDateComponentUndefined = 0x7fffffffffffffffLL;

// Calendar components of one moment. Months and days count from 1, weekday 1 is Sunday,
// the hour is on the 24-hour clock.
struct DateComponents {
    qint64 era = NSDateComponentUndefined;
    qint64 year = NSDateComponentUndefined;
    qint64 month = NSDateComponentUndefined;
    qint64 day = NSDateComponentUndefined;
    qint64 hour = NSDateComponentUndefined;
    qint64 minute = NSDateComponentUndefined;
    qint64 second = NSDateComponentUndefined;
    qint64 weekday = NSDateComponentUndefined;

    bool operator==(const DateComponents&) const = default;
};

// A calendar of a locale in a time zone (ICU). The current calendar is the user's locale's
// default calendar (Gregorian, Buddhist, Japanese, ... or an explicit "@calendar=" keyword)
// in the user's time zone.
class Calendar {
public:
    // Empty identifiers mean the current locale / time zone.
    explicit Calendar(const QString& localeIdentifier = {}, const QString& timeZoneIdentifier = {});
    // Made anew on every call, so a change of LANG / LC_TIME / TZ applies at once.
    static Calendar currentCalendar();

    // The user's locale from LC_ALL, LC_TIME, then LANG, as an ICU identifier ("de_DE");
    // the C / POSIX locale (or none) is "en_US_POSIX".
    static QString currentLocaleIdentifier();
    // The time zone from TZ (an Olson name, with or without a leading ":" or zoneinfo
    // path), else the host's zone.
    static QString currentTimeZoneIdentifier();

    const QString& localeIdentifier() const { return m_locale; }
    const QString& timeZoneIdentifier() const { return m_timeZone; }
    // "gregorian", "buddhist", "japanese", ...
    QString calendarIdentifier() const;

    // The asked-for components of `date`; all undefined for an invalid date.
    DateComponents components(quint64 unitFlags, const QDateTime& date) const;

private:
    QString m_locale;
    QString m_timeZone;
};

// Bridges to ICU shared with the date formatter.
icu::UnicodeString ovToUnicode(const QString& text);
QString ovFromUnicode(const icu::UnicodeString& text);
// The time zone of an identifier; GMT for an unknown one.
std::unique_ptr<icu::TimeZone> ovCreateIcuTimeZone(const QString& identifier);
// A calendar of the locale's default kind in the time zone, or nullptr.
std::unique_ptr<icu::Calendar> ovCreateIcuCalendar(const QString& localeIdentifier, const QString& timeZoneIdentifier);
