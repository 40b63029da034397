#pragma once

#include <QDateTime>
#include <QString>

#include <memory>

// The platform's date and time styles (their numeric values are the platform's).
enum class DateFormatterStyle {
    None = 0,
    Short = 1,
    Medium = 2,
    Long = 3,
    Full = 4,
};

// Formats and parses dates in a locale's styles or an explicit pattern (ICU). It starts with
// the user's current locale, its default calendar and the current time zone (Calendar), no
// styles and no pattern, so it formats to the empty text until told otherwise.
// Not safe for concurrent use of one object; make one per thread.
class DateFormatter {
public:
    DateFormatter();
    ~DateFormatter();
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    void setLocaleIdentifier(const QString& identifier);
    const QString& localeIdentifier() const { return m_locale; }
    void setTimeZoneIdentifier(const QString& identifier);
    const QString& timeZoneIdentifier() const { return m_timeZone; }

    // Setting a style replaces an explicit pattern; setting a pattern replaces the styles.
    void setDateStyle(DateFormatterStyle style);
    DateFormatterStyle dateStyle() const { return m_dateStyle; }
    void setTimeStyle(DateFormatterStyle style);
    DateFormatterStyle timeStyle() const { return m_timeStyle; }
    void setDateFormat(const QString& pattern);
    // The pattern in use: the explicit one, or the locale's pattern for the styles.
    QString dateFormat() const;

    // Lenient parsing accepts near misses (the platform's heuristics). Off by default.
    void setLenient(bool lenient);
    bool isLenient() const { return m_lenient; }

    QString stringFromDate(const QDateTime& date) const;
    // Invalid when the text does not parse as a whole.
    QDateTime dateFromString(const QString& text) const;

    // One-off formatting in the current locale and time zone.
    static QString localizedStringFromDate(const QDateTime& date, DateFormatterStyle dateStyle,
                                           DateFormatterStyle timeStyle);

private:
    struct Impl;
    Impl* formatter() const;

    QString m_locale;
    QString m_timeZone;
    DateFormatterStyle m_dateStyle = DateFormatterStyle::None;
    DateFormatterStyle m_timeStyle = DateFormatterStyle::None;
    QString m_pattern;
    bool m_hasPattern = false;
    bool m_lenient = false;
    mutable std::unique_ptr<Impl> m_impl;
};
