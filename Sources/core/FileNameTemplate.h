#pragma once

#include "platform/i18n/Calendar.h"

#include <QDateTime>
#include <QSizeF>
#include <QString>
#include <QStringList>

// The file-name template: components joined by ":", each a token or literal text.
namespace FileNameTemplate {

// The 26 tokens, in the order of the token table.
const QStringList& allTokens();
const QStringList& counterTokens();
const QStringList& dimensionTokens();

// The components of a template text; a missing (null) template has none.
QStringList componentsOfTemplate(const QString& templateText);
bool usesCounter(const QStringList& components);
bool usesDimensions(const QStringList& components);

// The counter value that follows `stored`: stored + 1, or 1 when that would be 0 or less
// or would pass the largest 64-bit integer.
qint64 nextCounterValue(qint64 stored);

// The calendar components the number tokens use: year, month, day, hour, minute, second.
inline constexpr quint64 DateComponentUnits = CalendarUnitYear | CalendarUnitMonth | CalendarUnitDay
    | CalendarUnitHour | CalendarUnitMinute | CalendarUnitSecond;

// The base name the components give. Style tokens format `creationDate` in the current
// locale and time zone, number tokens use `dateComponents`; an invalid date or an undefined
// component gives empty text for its token. Every ":" and "/" of the result becomes "-".
QString expand(const QStringList& components, const QDateTime& creationDate, const QSizeF& imageDimensions,
               const DateComponents& dateComponents, qint64 count);

} // namespace FileNameTemplate
