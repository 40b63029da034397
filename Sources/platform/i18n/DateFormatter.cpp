/*
 * Formats and parses dates through an ICU DateFormat that is built lazily from the formatter's
 * settings. Every setter stores its value and drops the built format. formatter() rebuilds it on
 * next use from either the explicit pattern or the two styles, then gives it the locale's
 * calendar, the time zone and the lenient flag. A rejected pattern, or both styles None, leaves
 * the format null, and the queries then give empty or invalid results.
 */
#include "platform/i18n/DateFormatter.h"

#include "platform/i18n/Calendar.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace {

icu::DateFormat::EStyle icuStyle(DateFormatterStyle style)
{
    switch (style) {
    case DateFormatterStyle::Short:
        return icu::DateFormat::kShort;
    case DateFormatterStyle::Medium:
        return icu::DateFormat::kMedium;
    case DateFormatterStyle::Long:
        return icu::DateFormat::kLong;
    case DateFormatterStyle::Full:
        return icu::DateFormat::kFull;
    case DateFormatterStyle::None:
        break;
    }
    // kNone makes createDateTimeInstance leave out that half, either the date or the time.
    return icu::DateFormat::kNone;
}

} // namespace

struct DateFormatter::Impl {
    // nullptr when neither a style nor a pattern is set: such a formatter gives empty text.
    std::unique_ptr<icu::DateFormat> format;
};

DateFormatter::DateFormatter()
    : m_locale(Calendar::currentLocaleIdentifier()), m_timeZone(Calendar::currentTimeZoneIdentifier())
{
}

DateFormatter::~DateFormatter() = default;

void DateFormatter::setLocaleIdentifier(const QString& identifier)
{
    m_locale = identifier.isEmpty() ? Calendar::currentLocaleIdentifier() : identifier;
    m_impl.reset();
}

void DateFormatter::setTimeZoneIdentifier(const QString& identifier)
{
    m_timeZone = identifier.isEmpty() ? Calendar::currentTimeZoneIdentifier() : identifier;
    m_impl.reset();
}

void DateFormatter::setDateStyle(DateFormatterStyle style)
{
    m_dateStyle = style;
    m_hasPattern = false;
    m_impl.reset();
}

void DateFormatter::setTimeStyle(DateFormatterStyle style)
{
    m_timeStyle = style;
    m_hasPattern = false;
    m_impl.reset();
}

void DateFormatter::setDateFormat(const QString& pattern)
{
    m_pattern = pattern;
    m_hasPattern = true;
    m_dateStyle = m_timeStyle = DateFormatterStyle::None;
    m_impl.reset();
}

void DateFormatter::setLenient(bool lenient)
{
    m_lenient = lenient;
    m_impl.reset();
}

DateFormatter::Impl* DateFormatter::formatter() const
{
    if (m_impl)
        return m_impl.get();
    // The Impl is stored before the build, so a failed build is cached as a null format and is not
    // retried until a setter resets it.
    m_impl = std::make_unique<Impl>();
    const icu::Locale locale(m_locale.toLatin1().constData());
    std::unique_ptr<icu::DateFormat> format;
    if (m_hasPattern) {
        UErrorCode status = U_ZERO_ERROR;
        auto simple = std::make_unique<icu::SimpleDateFormat>(ovToUnicode(m_pattern), locale, status);
        // A pattern ICU rejects leaves the format null instead of keeping a half-built formatter.
        if (U_SUCCESS(status))
            format = std::move(simple);
    } else if (m_dateStyle != DateFormatterStyle::None || m_timeStyle != DateFormatterStyle::None) {
        format.reset(icu::DateFormat::createDateTimeInstance(icuStyle(m_dateStyle), icuStyle(m_timeStyle), locale));
    }
    if (format) {
        // adoptCalendar takes ownership, hence release(); when no calendar could be made, the
        // format keeps its own.
        if (std::unique_ptr<icu::Calendar> cal = ovCreateIcuCalendar(m_locale, m_timeZone))
            format->adoptCalendar(cal.release());
        format->adoptTimeZone(ovCreateIcuTimeZone(m_timeZone).release());
        format->setLenient(m_lenient);
    }
    m_impl->format = std::move(format);
    return m_impl.get();
}

QString DateFormatter::dateFormat() const
{
    if (m_hasPattern)
        return m_pattern;
    // Only a SimpleDateFormat can report a pattern; a null format or any other kind gives empty
    // text.
    auto* simple = dynamic_cast<icu::SimpleDateFormat*>(formatter()->format.get());
    if (!simple)
        return {};
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    return ovFromUnicode(pattern);
}

QString DateFormatter::stringFromDate(const QDateTime& date) const
{
    icu::DateFormat* format = formatter()->format.get();
    // Gives an empty but non-null string.
    if (!format || !date.isValid())
        return QString(QLatin1String(""));
    icu::UnicodeString text;
    format->format(UDate(date.toMSecsSinceEpoch()), text);
    return ovFromUnicode(text);
}

QDateTime DateFormatter::dateFromString(const QString& text) const
{
    icu::DateFormat* format = formatter()->format.get();
    if (!format)
        return {};
    const icu::UnicodeString source = ovToUnicode(text);
    icu::ParsePosition position(0);
    const UDate parsed = format->parse(source, position);
    // The parse has to consume the whole text: any trailing characters, or an error position, make
    // the result invalid.
    if (position.getErrorIndex() >= 0 || position.getIndex() != source.length())
        return {};
    // UDate counts milliseconds since the epoch in UTC, so the result is expressed in UTC whatever
    // the formatter's zone is.
    return QDateTime::fromMSecsSinceEpoch(qint64(parsed), Qt::UTC);
}

QString DateFormatter::localizedStringFromDate(const QDateTime& date, DateFormatterStyle dateStyle,
                                               DateFormatterStyle timeStyle)
{
    // A fresh formatter reads the current locale and time zone again on every call.
    DateFormatter formatter;
    formatter.setDateStyle(dateStyle);
    formatter.setTimeStyle(timeStyle);
    return formatter.stringFromDate(date);
}
